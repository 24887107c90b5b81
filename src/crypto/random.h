// Random bytes from the system, with a tick-count fallback when the system source is missing
// or fails.
#pragma once

#include <cstdint>

namespace tavro {

// Always returns 0.
std::int32_t GetRandomBytes(std::uint8_t* buffer, std::uint32_t count);

// Forgets the bound entry point so that the next call looks it up again (tests only).
void ResetRandomSource();

}  // namespace tavro
