// One request report out and one answer report in, each wait bounded.
#pragma once

#include <cstdint>
#include <span>

#include "hid/hid_backend.h"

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
// One transfer through the HID backend, bounded by the time-out (0: 2000 ms). 0 completed
// (*transferred holds its byte count); 1 timed out (26 / 24); 2 it failed otherwise: the wait
// failed, the system refused the transfer or the device is gone (27 / 25).
std::int32_t OverlappedWrite(hid::Device& device, const std::uint8_t* buffer, std::uint32_t count,
                             std::uint32_t* transferred, std::uint16_t timeout);
// `buffer` may be longer than `count`: a longer report than expected then shows as such.
std::int32_t OverlappedRead(hid::Device& device, std::span<std::uint8_t> buffer,
                            std::uint32_t count, std::uint32_t* transferred,
                            std::uint16_t timeout);

// Whether the latest failed exchange found its device gone (unplugged): not worth retrying.
bool DeviceGone();

}  // namespace tavro
