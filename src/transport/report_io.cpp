#include "transport/report_io.h"

#include <array>
#include <cstring>

#include "errors/error_codes.h"
#include "errors/error_stack.h"
#include "transport/device_walk.h"
#include "platform/hid_abi.h"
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
TransferResult AwaitTransfer(Direction direction, os::Handle file, std::uint32_t* transferred,
                           os::IoRecord* io, std::uint16_t timeout) {
  const os::Ops& os = os::Os();
  std::uint32_t wait = os.waitIo(io, WaitTime(timeout));
  if (wait == os::kWaitSignalled) {
    *transferred = os.bytesTransferred(io);
    if (direction == Direction::kWrite) ClearErrors();
    return kTransferDone;
  }
  os.cancelIo(file, io);
  bool timedOut = wait == os::kWaitTimedOut;
  if (direction == Direction::kWrite)
    PushError(timedOut ? kErrorWriteTimedOut : kErrorWriteWait);
  else
    PushError(timedOut ? kErrorReadTimedOut : kErrorReadWait);
  return timedOut ? kTransferTimedOut : kTransferWaitFailed;
}

}  // namespace

TransferResult OverlappedWrite(os::Handle file, const std::uint8_t* buffer, std::uint32_t count,
                             std::uint32_t* transferred, os::IoRecord* io, std::uint16_t timeout) {
  os::Os().startWrite(file, buffer, count, io);
  return AwaitTransfer(Direction::kWrite, file, transferred, io, timeout);
}

TransferResult OverlappedRead(os::Handle file, std::uint8_t* buffer, std::uint32_t count,
                            std::uint32_t* transferred, os::IoRecord* io, std::uint16_t timeout) {
  os::Os().startRead(file, buffer, count, io);
  return AwaitTransfer(Direction::kRead, file, transferred, io, timeout);
}

ReportResult WriteReport(std::int32_t slot, std::uint16_t length, const std::uint8_t* request,
                         std::uint16_t timeout) {
  TransportSlot& s = MutableSlotAt(slot);
  std::uint16_t reportSize = ReportSize(length);
  if (!FitsTheBuffer(length)) {
    PushError(kErrorWriteLength);
    return kReportWrongLength;
  }
  TransferBuffer buffer{};  // byte 0: report ID 0
  if (length > 0) std::memcpy(buffer.data() + 1, request, length);
  std::uint32_t written = 0;
  if (OverlappedWrite(s.file, buffer.data(), reportSize, &written, &s.io, timeout) != kTransferDone) {
    PushError(kErrorWriteReport);
    return kReportTransferFailed;
  }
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
  if (OverlappedRead(s.file, buffer.data(), reportSize, &read, &s.io, timeout) != kTransferDone) {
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

ReportExchangeResult ExchangeReports(std::int32_t slot, const std::uint8_t* request, std::uint8_t* answer,
                             std::uint16_t length, std::uint16_t timeout) {
  if (slot < 0 || slot >= kMaxDevices) {
    PushError(kErrorBadArgument);
    return kReportsBadSlot;
  }
  const TransportSlot& s = SlotAt(slot);
  if (s.openMark != 1) {
    PushError(kErrorNotOpen);
    return kReportsSlotNotOpen;
  }
  // An unbound table is never called into: that counts as a failed flush.
  if (!HidServices().bound || !HidService<HidD_FlushQueueFn>(kHidD_FlushQueue)(s.file)) {
    PushError(kErrorFlush);
    return kReportsFlushFailed;
  }
  if (WriteReport(slot, length, request, timeout) != kReportDone) return kReportsWriteFailed;
  if (ReadReport(slot, length, answer, timeout) != kReportDone) return kReportsReadFailed;
  ClearErrors();
  return kReportsExchanged;
}

}  // namespace tavro
