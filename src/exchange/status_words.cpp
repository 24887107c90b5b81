#include "exchange/status_words.h"

#include <array>

#include "interface/error_stack.h"

namespace tavro {
namespace {
struct StatusMapping {
  std::uint16_t statusWord;
  std::int32_t code;
};

constexpr auto kMappings = std::to_array<StatusMapping>({
    {0x8000, 500}, {0x8010, 501}, {0x8020, 502}, {0x8030, 503}, {0x8040, 504},
    {0x8050, 505}, {0x8060, 506}, {0x8100, 507}, {0x01FC, 507}, {0x8200, 509},
    {0x8201, 510}, {0x8300, 511}, {0x8500, 513}, {0x8600, 514}, {0x8700, 515},
    {0x8800, 516}, {0x8900, 517}, {0x8A00, 518}, {0x8B00, 519}, {0x8C00, 520},
});
constexpr std::int32_t kUnknownStatusCode = 521;
}  // namespace

std::int32_t StatusWordCode(std::uint16_t statusWord) {
  for (const auto& m : kMappings)
    if (m.statusWord == statusWord) return m.code;
  return kUnknownStatusCode;
}

void MapStatusWord(std::uint16_t statusWord) { PushError(StatusWordCode(statusWord)); }

}  // namespace tavro
