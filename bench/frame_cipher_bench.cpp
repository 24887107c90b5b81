// SPDX-License-Identifier: BSD-2-Clause
// The cipher work of one frame exchange (key set-up, 66 blocks enciphered, 66 deciphered),
// bitsliced beside table-driven, in the same binary. Plain (no benchmark library) so that it
// also builds for 32-bit Windows and runs under Wine:
//   wine build/win32/bench/bench_frame_cipher.exe
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "crypto/des.h"
#include "table_des.h"

namespace {

using Cipher = std::int32_t (*)(std::int32_t, const std::uint8_t*, std::uint8_t*);

constexpr std::int32_t kFrameBytes = 528;
constexpr int kFramesPerSample = 400;
constexpr int kSamples = 15;

// Median time of one frame's work, in microseconds.
double FrameMicroseconds(Cipher encrypt, Cipher decrypt) {
  std::array<std::uint8_t, 16> key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0x3B * i + 5);
  std::array<std::uint8_t, kFrameBytes> frame{};
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i * 7 + 1);

  std::vector<double> samples;
  for (int s = 0; s < kSamples; ++s) {
    const auto start = std::chrono::steady_clock::now();
    for (int f = 0; f < kFramesPerSample; ++f) {
      encrypt(kFrameBytes, key.data(), frame.data());
      decrypt(kFrameBytes, key.data(), frame.data());
    }
    const std::chrono::duration<double, std::micro> spent =
        std::chrono::steady_clock::now() - start;
    samples.push_back(spent.count() / kFramesPerSample);
  }
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

}  // namespace

int main() {
  // Interleaved rounds, so that a change in machine load falls on both.
  std::vector<double> ratios;
  double ours = 0;
  double table = 0;
  for (int round = 0; round < 3; ++round) {
    ours = FrameMicroseconds(tavro::TriDesEncryptBlocks, tavro::TriDesDecryptBlocks);
    table = FrameMicroseconds(tavro::reference::TableTriDesEncryptBlocks,
                              tavro::reference::TableTriDesDecryptBlocks);
    ratios.push_back(ours / table);
    std::printf("frame cipher work: bitsliced %.1f us, table-driven %.1f us\n", ours, table);
  }
  std::sort(ratios.begin(), ratios.end());
  std::printf("ratio bitsliced / table-driven = %.2f (median of %zu rounds, %zu-bit build)\n",
              ratios[ratios.size() / 2], ratios.size(), sizeof(void*) * 8);
  return 0;
}
