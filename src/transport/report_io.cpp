#include "transport/report_io.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "interface/error_stack.h"
#include "transport/device_walk.h"
#include "transport/hid_abi.h"
#include "transport/hid_binding.h"

namespace tavro {
namespace {

using TransferBuffer = std::array<std::uint8_t, kTransferBufferSize>;

std::uint32_t WaitTime(std::uint16_t timeout) { return timeout == 0 ? kDefaultTimeout : timeout; }

// The report size on the wire (L + 1 in 16 bits), and what of it fits the transfer buffer.
std::uint16_t ReportSize(std::uint16_t length) { return static_cast<std::uint16_t>(length + 1); }
std::uint32_t TransferCount(std::uint16_t reportSize) {
  return std::min<std::uint32_t>(reportSize, kTransferBufferSize);
}
std::size_t PayloadCopy(std::uint16_t length) {
  return std::min<std::size_t>(length, kTransferBufferSize - 1);
}

enum class Direction { kWrite, kRead };

std::int32_t Overlapped(Direction direction, os::Handle file, std::uint8_t* buffer,
                        std::uint32_t count, std::uint32_t* transferred, os::IoRecord* io,
                        std::uint16_t timeout) {
  const os::Ops& os = os::Os();
  if (direction == Direction::kWrite)
    os.startWrite(file, buffer, count, io);
  else
    os.startRead(file, buffer, count, io);
  std::uint32_t wait = os.waitIo(io, WaitTime(timeout));
  if (wait == os::kWaitSignalled) {
    *transferred = os.bytesTransferred(io);
    if (direction == Direction::kWrite) ClearErrors();
    return 0;
  }
  os.cancelIo(file, io);
  bool timedOut = wait == os::kWaitTimedOut;
  if (direction == Direction::kWrite)
    PushError(timedOut ? 26 : 27);
  else
    PushError(timedOut ? 24 : 25);
  return timedOut ? 1 : 2;
}

}  // namespace

std::int32_t OverlappedWrite(os::Handle file, const std::uint8_t* buffer, std::uint32_t count,
                             std::uint32_t* transferred, os::IoRecord* io, std::uint16_t timeout) {
  // The system only reads a write's buffer.
  return Overlapped(Direction::kWrite, file, const_cast<std::uint8_t*>(buffer), count, transferred,
                    io, timeout);
}

std::int32_t OverlappedRead(os::Handle file, std::uint8_t* buffer, std::uint32_t count,
                            std::uint32_t* transferred, os::IoRecord* io, std::uint16_t timeout) {
  return Overlapped(Direction::kRead, file, buffer, count, transferred, io, timeout);
}

std::int32_t WriteReport(std::int32_t slot, std::uint16_t length, const std::uint8_t* request,
                         std::uint16_t timeout) {
  TransportSlot& s = MutableSlotAt(slot);
  TransferBuffer buffer{};  // byte 0: report ID 0
  if (length > 0) std::memcpy(buffer.data() + 1, request, PayloadCopy(length));
  std::uint16_t reportSize = ReportSize(length);
  std::uint32_t written = 0;
  if (OverlappedWrite(s.file, buffer.data(), TransferCount(reportSize), &written, &s.io, timeout) != 0) {
    PushError(22);
    return 3;
  }
  if (written != reportSize) {
    PushError(23);
    return 4;
  }
  ClearErrors();
  return 0;
}

std::int32_t ReadReport(std::int32_t slot, std::uint16_t length, std::uint8_t* answer,
                        std::uint16_t timeout) {
  TransportSlot& s = MutableSlotAt(slot);
  TransferBuffer buffer{};
  std::uint16_t reportSize = ReportSize(length);
  std::uint32_t read = 0;
  if (OverlappedRead(s.file, buffer.data(), TransferCount(reportSize), &read, &s.io, timeout) != 0) {
    PushError(20);
    return 3;
  }
  if (read != reportSize) {
    PushError(21);
    return 4;
  }
  // The report ID in byte 0 is dropped unexamined.
  std::memcpy(answer, buffer.data() + 1, PayloadCopy(length));
  ClearErrors();
  return 0;
}

std::int32_t ExchangeReports(std::int32_t slot, const std::uint8_t* request, std::uint8_t* answer,
                             std::uint16_t length, std::uint16_t timeout) {
  if (slot < 0 || slot >= kMaxDevices) {
    PushError(2);
    return 1;
  }
  const TransportSlot& s = SlotAt(slot);
  if (s.openMark != 1) {
    PushError(6);
    return 2;
  }
  // An unbound table is never called into: that counts as a failed flush.
  if (!HidServices().bound || !HidService<HidD_FlushQueueFn>(kHidD_FlushQueue)(s.file)) {
    PushError(28);
    return 3;
  }
  if (WriteReport(slot, length, request, timeout) != 0) return 4;
  if (ReadReport(slot, length, answer, timeout) != 0) return 5;
  ClearErrors();
  return 0;
}

}  // namespace tavro
