#include "transport/report_io.h"

#include <array>
#include <cstring>

#include "interface/error_stack.h"
#include "transport/device_walk.h"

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

// What a transfer's outcome leaves: 0 completed (whatever its byte count), 1 timed out, 2 any
// other failure, with the wait's code pushed. A completed write clears the stack.
std::int32_t Settle(Direction direction, hid::Outcome outcome) {
  switch (outcome) {
    case hid::Outcome::kDone:
    case hid::Outcome::kShort:
      if (direction == Direction::kWrite) ClearErrors();
      return 0;
    case hid::Outcome::kTimedOut:
      PushError(direction == Direction::kWrite ? 26 : 24);
      return 1;
    case hid::Outcome::kWaitFailed:
    case hid::Outcome::kFailed:
    case hid::Outcome::kDeviceGone:
      break;
  }
  PushError(direction == Direction::kWrite ? 27 : 25);
  return 2;
}

}  // namespace

std::int32_t OverlappedWrite(hid::Device& device, const std::uint8_t* buffer, std::uint32_t count,
                             std::uint32_t* transferred, std::uint16_t timeout) {
  return Settle(Direction::kWrite,
                hid::Hid().write(device, buffer, count, transferred, WaitTime(timeout)));
}

std::int32_t OverlappedRead(hid::Device& device, std::span<std::uint8_t> buffer,
                            std::uint32_t count, std::uint32_t* transferred,
                            std::uint16_t timeout) {
  return Settle(Direction::kRead,
                hid::Hid().read(device, buffer, count, transferred, WaitTime(timeout)));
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
  if (OverlappedWrite(s, buffer.data(), reportSize, &written, timeout) != 0) {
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
  if (OverlappedRead(s, buffer, reportSize, &read, timeout) != 0) {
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
  TransportSlot& s = MutableSlotAt(slot);
  if (s.openMark != 1) {
    PushError(6);
    return 2;
  }
  if (hid::Hid().flush(s) != hid::Outcome::kDone) {
    PushError(28);
    return 3;
  }
  if (WriteReport(slot, length, request, timeout) != 0) return 4;
  if (ReadReport(slot, length, answer, timeout) != 0) return 5;
  ClearErrors();
  return 0;
}

bool DeviceGone() { return hid::Hid().deviceGone(); }

}  // namespace tavro
