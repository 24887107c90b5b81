// SPDX-License-Identifier: BSD-2-Clause
// One request report out and one answer report in, each wait bounded.
#pragma once

#include <cstdint>
#include <span>

#include "hid/hid_backend.h"

namespace tavro {

inline constexpr std::uint32_t kTransferBufferSize = 1280;
inline constexpr std::uint16_t kDefaultTimeout = 2000;

enum ReportExchangeResult : std::int32_t {
  kReportsExchanged = 0,
  kReportsBadSlot = 1,      // slot index outside 0..31 (kErrorBadArgument)
  kReportsSlotNotOpen = 2,  // kErrorNotOpen
  kReportsFlushFailed = 3,  // kErrorFlush
  kReportsWriteFailed = 4,
  kReportsReadFailed = 5,
};

enum ReportResult : std::int32_t {
  kReportDone = 0,
  kReportTransferFailed = 3,  // then kErrorWriteReport / kErrorReadReport
  kReportWrongLength = 4,     // kErrorWriteLength / kErrorReadLength
};

enum TransferResult : std::int32_t {
  kTransferDone = 0,
  kTransferTimedOut = 1,    // kErrorWriteTimedOut / kErrorReadTimedOut
  kTransferWaitFailed = 2,  // kErrorWriteWait / kErrorReadWait
};

ReportExchangeResult ExchangeReports(std::int32_t slot, const std::uint8_t* request,
                                     std::uint8_t* answer, std::uint16_t length,
                                     std::uint16_t timeout);
ReportResult WriteReport(std::int32_t slot, std::uint16_t length, const std::uint8_t* request,
                         std::uint16_t timeout);
ReportResult ReadReport(std::int32_t slot, std::uint16_t length, std::uint8_t* answer,
                        std::uint16_t timeout);
// One transfer through the HID backend, bounded by the time-out (0: 2000 ms). Done: it
// completed (*transferred holds its byte count); timed out; wait failed: the wait failed, the
// system refused the transfer or the device is gone.
TransferResult TimedWrite(hid::Device& device, const std::uint8_t* buffer, std::uint32_t count,
                          std::uint32_t* transferred, std::uint16_t timeout);
// `buffer` may be longer than `count`: a longer report than expected then shows as such.
TransferResult TimedRead(hid::Device& device, std::span<std::uint8_t> buffer, std::uint32_t count,
                         std::uint32_t* transferred, std::uint16_t timeout);

// Whether the latest failed exchange found its device gone (unplugged): not worth retrying.
bool DeviceGone();

}  // namespace tavro
