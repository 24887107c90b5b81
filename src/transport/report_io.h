// One request report out and one answer report in, each wait bounded.
#pragma once

#include <cstdint>

#include "platform/os.h"

namespace tavro {

inline constexpr std::uint32_t kTransferBufferSize = 1280;
inline constexpr std::uint16_t kDefaultTimeout = 2000;

// 0 done; 1 slot index outside 0..31 (2); 2 slot not open (6); 3 flush failed (28);
// 4 the write failed; 5 the read failed.
std::int32_t ExchangeReports(std::int32_t slot, const std::uint8_t* request, std::uint8_t* answer,
                             std::uint16_t length, std::uint16_t timeout);
// 0 written; 3 the overlapped write failed (then 22); 4 wrong byte count (23).
std::int32_t WriteReport(std::int32_t slot, std::uint16_t length, const std::uint8_t* request,
                         std::uint16_t timeout);
// 0 read; 3 the overlapped read failed (then 20); 4 wrong byte count (21).
std::int32_t ReadReport(std::int32_t slot, std::uint16_t length, std::uint8_t* answer,
                        std::uint16_t timeout);
// 0 completed; 1 timed out (26 / 24); 2 the wait failed otherwise (27 / 25).
std::int32_t OverlappedWrite(os::Handle file, const std::uint8_t* buffer, std::uint32_t count,
                             std::uint32_t* transferred, os::IoRecord* io, std::uint16_t timeout);
std::int32_t OverlappedRead(os::Handle file, std::uint8_t* buffer, std::uint32_t count,
                            std::uint32_t* transferred, os::IoRecord* io, std::uint16_t timeout);

}  // namespace tavro
