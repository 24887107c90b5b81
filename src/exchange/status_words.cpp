// SPDX-License-Identifier: BSD-2-Clause
#include "exchange/status_words.h"

#include <array>

#include "errors/error_codes.h"
#include "errors/error_stack.h"

namespace tavro {
namespace {
// One row: a token status word and the error code it becomes.
struct StatusMapping {
  std::uint16_t statusWord;
  ErrorCode code;
};

// The first matching row wins, and 0x01FC shares its code with 0x8100.
constexpr auto kMappings = std::to_array<StatusMapping>({
    {0x8000, kErrorStatus8000}, {0x8010, kErrorStatus8010}, {0x8020, kErrorStatus8020},
    {0x8030, kErrorStatus8030}, {0x8040, kErrorStatus8040}, {0x8050, kErrorStatus8050},
    {0x8060, kErrorStatus8060}, {0x8100, kErrorStatus8100}, {0x01FC, kErrorStatus8100},
    {0x8200, kErrorStatus8200}, {0x8201, kErrorStatus8201}, {0x8300, kErrorStatus8300},
    {0x8500, kErrorStatus8500}, {0x8600, kErrorStatus8600}, {0x8700, kErrorStatus8700},
    {0x8800, kErrorStatus8800}, {0x8900, kErrorStatus8900}, {0x8A00, kErrorStatus8A00},
    {0x8B00, kErrorStatus8B00}, {0x8C00, kErrorStatus8C00},
});
}  // namespace

// Linear search: 0x8201 gives kErrorStatus8201, while any word missing from the table, success
// included, gives kErrorUnknownStatus.
std::int32_t StatusWordCode(std::uint16_t statusWord) {
  for (const auto& m : kMappings)
    if (m.statusWord == statusWord) return m.code;
  return kErrorUnknownStatus;
}

// Exactly one code is pushed for any status word.
void MapStatusWord(std::uint16_t statusWord) { PushError(StatusWordCode(statusWord)); }

}  // namespace tavro
