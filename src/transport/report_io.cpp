// SPDX-License-Identifier: BSD-2-Clause
#include "transport/report_io.h"

#include <array>
#include <cstring>

#include "errors/error_codes.h"
#include "errors/error_stack.h"
#include "transport/transport_slots.h"

namespace tavro {
namespace {

using TransferBuffer = std::array<std::uint8_t, kTransferBufferSize>;

// A time-out of 0 selects the default wait; any other value is used as given in milliseconds, so 0
// gives 2000 and 500 gives 500.
std::uint32_t WaitTime(std::uint16_t timeout) { return timeout == 0 ? kDefaultTimeout : timeout; }

// The report size on the wire: L + 1, in 16 bits (it cannot wrap for a payload that fits).
std::uint16_t ReportSize(std::uint16_t length) { return static_cast<std::uint16_t>(length + 1); }

// A payload beyond the transfer buffer is never sent or read: it counts as a transfer whose
// byte count is not L + 1.
bool FitsTheBuffer(std::uint16_t length) { return length <= kTransferBufferSize - 1; }

// Chooses which pair of error codes Settle pushes, and whether a completed transfer clears the
// error stack.
enum class Direction { kWrite, kRead };

// What a transfer's outcome leaves, with the wait's code pushed on failure. Whatever its byte
// count, a completed write clears the stack.
TransferResult Settle(Direction direction, hid::Outcome outcome) {
  // A short transfer still counts as done here. WriteReport and ReadReport find it afterwards by
  // comparing the byte count with L + 1.
  switch (outcome) {
    case hid::Outcome::kDone:
    case hid::Outcome::kShort:
      if (direction == Direction::kWrite) ClearErrors();
      return kTransferDone;
    case hid::Outcome::kTimedOut:
      PushError(direction == Direction::kWrite ? kErrorWriteTimedOut : kErrorReadTimedOut);
      return kTransferTimedOut;
    // These three outcomes fall out of the switch to the single wait-failed push below, so the
    // caller cannot tell them apart by code.
    case hid::Outcome::kWaitFailed:
    case hid::Outcome::kFailed:
    case hid::Outcome::kDeviceGone: break;
  }
  PushError(direction == Direction::kWrite ? kErrorWriteWait : kErrorReadWait);
  return kTransferWaitFailed;
}

}  // namespace

TransferResult TimedWrite(hid::Device& device, const std::uint8_t* buffer, std::uint32_t count,
                          std::uint32_t* transferred, std::uint16_t timeout) {
  return Settle(Direction::kWrite,
                hid::Hid().write(device, buffer, count, transferred, WaitTime(timeout)));
}

// The whole span reaches the backend, not just `count` bytes, so an oversized report is read in
// full and its count exceeds L + 1.
TransferResult TimedRead(hid::Device& device, std::span<std::uint8_t> buffer, std::uint32_t count,
                         std::uint32_t* transferred, std::uint16_t timeout) {
  return Settle(Direction::kRead,
                hid::Hid().read(device, buffer, count, transferred, WaitTime(timeout)));
}

// Sends L + 1 bytes: report ID 0, then the request. For L = 528 that is 529 bytes, with bytes 1 to
// 528 copied from `request`.
ReportResult WriteReport(std::int32_t slot, std::uint16_t length, const std::uint8_t* request,
                         std::uint16_t timeout) {
  TransportSlot& s = MutableSlotAt(slot);
  std::uint16_t reportSize = ReportSize(length);
  // This check comes before any transfer, so an oversized payload never touches the device. L =
  // 1280 needs 1281 bytes and is refused here.
  if (!FitsTheBuffer(length)) {
    PushError(kErrorWriteLength);
    return kReportWrongLength;
  }
  // Value-initialised, so byte 0 is the report ID 0 and every byte after the payload is zero.
  TransferBuffer buffer{};  // byte 0: report ID 0
  if (length > 0) std::memcpy(buffer.data() + 1, request, length);
  std::uint32_t written = 0;
  // On failure the stack holds Settle's timed-out or wait code, with kErrorWriteReport pushed on
  // top of it.
  if (TimedWrite(s, buffer.data(), reportSize, &written, timeout) != kTransferDone) {
    PushError(kErrorWriteReport);
    return kReportTransferFailed;
  }
  // Settle has already cleared the stack for a completed write, so a wrong count leaves only
  // kErrorWriteLength.
  if (written != reportSize) {
    PushError(kErrorWriteLength);
    return kReportWrongLength;
  }
  ClearErrors();
  return kReportDone;
}

ReportResult ReadReport(std::int32_t slot, std::uint16_t length, std::uint8_t* answer,
                        std::uint16_t timeout) {
  TransportSlot& s = MutableSlotAt(slot);
  std::uint16_t reportSize = ReportSize(length);
  if (!FitsTheBuffer(length)) {
    PushError(kErrorReadLength);
    return kReportWrongLength;
  }
  TransferBuffer buffer{};
  std::uint32_t read = 0;
  // Passing the full buffer lets a report longer than expected show up as a count above L + 1,
  // instead of being cut to fit.
  if (TimedRead(s, buffer, reportSize, &read, timeout) != kTransferDone) {
    PushError(kErrorReadReport);
    return kReportTransferFailed;
  }
  if (read != reportSize) {
    PushError(kErrorReadLength);
    return kReportWrongLength;
  }
  // The report ID in byte 0 is dropped unexamined.
  if (length > 0) std::memcpy(answer, buffer.data() + 1, length);
  ClearErrors();
  return kReportDone;
}

ReportExchangeResult ExchangeReports(std::int32_t slot, const std::uint8_t* request,
                                     std::uint8_t* answer, std::uint16_t length,
                                     std::uint16_t timeout) {
  // SlotAt and MutableSlotAt do not check the index, so the range check must come before the slot
  // is taken.
  if (slot < 0 || slot >= kMaxDevices) {
    PushError(kErrorBadArgument);
    return kReportsBadSlot;
  }
  TransportSlot& s = MutableSlotAt(slot);
  // Only a slot that a walk opened carries mark 1. A zeroed slot from a new OS generation is
  // refused here.
  if (s.openMark != 1) {
    PushError(kErrorNotOpen);
    return kReportsSlotNotOpen;
  }
  // Flushing drops queued input reports, so the read that follows picks up the answer to this
  // request rather than an older report.
  if (hid::Hid().flush(s) != hid::Outcome::kDone) {
    PushError(kErrorFlush);
    return kReportsFlushFailed;
  }
  // Request and answer have the same length L. WriteReport and ReadReport push their own codes, so
  // none is added here.
  if (WriteReport(slot, length, request, timeout) != kReportDone) return kReportsWriteFailed;
  if (ReadReport(slot, length, answer, timeout) != kReportDone) return kReportsReadFailed;
  ClearErrors();
  return kReportsExchanged;
}

bool DeviceGone() { return hid::Hid().deviceGone(); }

}  // namespace tavro
