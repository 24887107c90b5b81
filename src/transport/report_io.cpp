#include "transport/report_io.h"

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

// The report size on the wire: L + 1, in 16 bits (it cannot wrap for a payload that fits).
std::uint16_t ReportSize(std::uint16_t length) { return static_cast<std::uint16_t>(length + 1); }

// A payload beyond the transfer buffer is never sent or read: it counts as a transfer whose
// byte count is not L + 1.
bool FitsTheBuffer(std::uint16_t length) { return length <= kTransferBufferSize - 1; }

enum class Direction { kWrite, kRead };

// The wait after a transfer was started; the start itself decides nothing.
std::int32_t AwaitTransfer(Direction direction, os::Handle file, std::uint32_t* transferred,
                           os::IoRecord* io, std::uint16_t timeout) {
  const os::Ops& os = os::Os();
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
  os::Os().startWrite(file, buffer, count, io);
  return AwaitTransfer(Direction::kWrite, file, transferred, io, timeout);
}

std::int32_t OverlappedRead(os::Handle file, std::uint8_t* buffer, std::uint32_t count,
                            std::uint32_t* transferred, os::IoRecord* io, std::uint16_t timeout) {
  os::Os().startRead(file, buffer, count, io);
  return AwaitTransfer(Direction::kRead, file, transferred, io, timeout);
}

std::int32_t WriteReport(std::int32_t slot, std::uint16_t length, const std::uint8_t* request,
                         std::uint16_t timeout) {
  TransportSlot& s = MutableSlotAt(slot);
  std::uint16_t reportSize = ReportSize(length);
  if (!FitsTheBuffer(length)) {
    PushError(23);
    return 4;
  }
  TransferBuffer buffer{};  // byte 0: report ID 0
  if (length > 0) std::memcpy(buffer.data() + 1, request, length);
  std::uint32_t written = 0;
  if (OverlappedWrite(s.file, buffer.data(), reportSize, &written, &s.io, timeout) != 0) {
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
  std::uint16_t reportSize = ReportSize(length);
  if (!FitsTheBuffer(length)) {
    PushError(21);
    return 4;
  }
  TransferBuffer buffer{};
  std::uint32_t read = 0;
  if (OverlappedRead(s.file, buffer.data(), reportSize, &read, &s.io, timeout) != 0) {
    PushError(20);
    return 3;
  }
  if (read != reportSize) {
    PushError(21);
    return 4;
  }
  // The report ID in byte 0 is dropped unexamined.
  if (length > 0) std::memcpy(answer, buffer.data() + 1, length);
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
