// SPDX-License-Identifier: BSD-2-Clause
// Random bytes from the system (its second source where the first fails), with a tick-count
// fallback when both are missing or fail.
#pragma once

#include <cstdint>

namespace tavro {

// Always returns 0. The system entry points are looked up once per OS generation.
std::int32_t GetRandomBytes(std::uint8_t* buffer, std::uint32_t count);

}  // namespace tavro
