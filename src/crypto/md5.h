// SPDX-License-Identifier: BSD-2-Clause
// MD5 as published in RFC 1321.
#pragma once

#include <array>
#include <cstdint>

namespace tavro {

struct Md5Context {
  std::array<std::uint32_t, 2> count;  // bytes fed so far, low word first
  std::array<std::uint32_t, 4> state;
  std::array<std::uint8_t, 64> buffer;
};

void Md5Start(Md5Context& context);
void Md5Update(Md5Context& context, const std::uint8_t* data, std::uint32_t count);
void Md5Finish(Md5Context& context, std::uint8_t* digest16);

}  // namespace tavro
