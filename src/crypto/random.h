// Random bytes from the system, with a tick-count fallback when the system source is missing.
#pragma once

#include <cstdint>

namespace tavro {

// Always returns 0. The system entry point is looked up once per OS generation.
std::int32_t GetRandomBytes(std::uint8_t* buffer, std::uint32_t count);

}  // namespace tavro
