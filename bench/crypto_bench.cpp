// SPDX-License-Identifier: BSD-2-Clause
// Our primitives beside the reference library; prints ours/reference for each pair.
#include <benchmark/benchmark.h>
#include <openssl/des.h>
#include <openssl/md5.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "crypto/des.h"
#include "crypto/md5.h"
#include "exchange/frame_codec.h"
#include "exchange/frame_fields.h"
#include "exchange/status_words.h"
#include "protocol/token_commands.h"
#include "ratio_reporter.h"
#include "table_des.h"

namespace {

// 528 bytes is 66 whole 8-byte DES blocks, which the reference loops rely on because they step by
// 8 up to the end of the frame.
constexpr std::size_t kFrameBytes = 528;  // the enciphered part of one frame

// Byte i is (0x3B * i + 5) truncated to 8 bits, so i = 0 gives 5 and i = 5 gives 300 - 256 = 44.
// Every benchmark gets the same 16 bytes, and the reference splits them into K1 (bytes 0-7) and K2
// (bytes 8-15).
std::array<std::uint8_t, 16> Key() {
  std::array<std::uint8_t, 16> key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0x3B * i + 5);
  return key;
}

// A fixed, non-constant pattern: byte i is (i * 7 + 1) mod 256, so i = 40 gives 281 - 256 = 25.
std::vector<std::uint8_t> Bytes(std::size_t size) {
  std::vector<std::uint8_t> data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return data;
}

// The cipher work of one frame exchange: the request enciphered and the answer deciphered,
// each call setting up its key schedules, as the frame codec does.
void OursTriDesFrame(benchmark::State& state) {
  const auto key = Key();
  auto frame = Bytes(kFrameBytes);
  for (auto _ : state) {
    tavro::TriDesEncryptBlocks(static_cast<std::int32_t>(frame.size()), key.data(), frame.data());
    tavro::TriDesDecryptBlocks(static_cast<std::int32_t>(frame.size()), key.data(), frame.data());
    benchmark::DoNotOptimize(frame.data());
    benchmark::ClobberMemory();
  }
  // Each iteration counts both directions, 2 * 528 = 1056 bytes, the same figure every frame
  // benchmark reports, so their throughputs compare directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 2 * kFrameBytes));
}

// The same work through the table-driven cipher the library used before.
void TableTriDesFrame(benchmark::State& state) {
  const auto key = Key();
  auto frame = Bytes(kFrameBytes);
  for (auto _ : state) {
    tavro::reference::TableTriDesEncryptBlocks(static_cast<std::int32_t>(frame.size()), key.data(),
                                               frame.data());
    tavro::reference::TableTriDesDecryptBlocks(static_cast<std::int32_t>(frame.size()), key.data(),
                                               frame.data());
    benchmark::DoNotOptimize(frame.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 2 * kFrameBytes));
}

// All the cryptography of one exchange through the frame codec itself: a request sealed (fields,
// CRC, enciphered) and a good answer checked (deciphered, CRC, fields, data copied out).
void OursSealAndCheckFramePair(benchmark::State& state) {
  tavro::DeviceKey key;
  const auto k = Key();
  std::copy(k.begin(), k.end(), key.begin());
  constexpr std::array<std::uint8_t, tavro::kFrameNonceSize> kNonce{0x11, 0x22, 0x33, 0x44};
  constexpr std::uint8_t kTag = 42;
  std::array<std::uint8_t, 32> output{};
  tavro::CommandRecord record = tavro::MakeCommand(tavro::kCmdReadIdentity);
  record.tag = kTag;
  record.output = output.data();
  record.outputLength = static_cast<std::uint16_t>(output.size());

  // The answer is built, CRC-sealed and enciphered once, outside the timed loop. Its tag, nonce,
  // success status and data length of 32 match the record, so the check can finish with
  // kExchangeDone.
  tavro::Frame sealedAnswer{};
  sealedAnswer[0] = kTag;
  tavro::PutLe16(sealedAnswer, tavro::kAnsStatus, tavro::kStatusSuccess);
  tavro::PutLe16(sealedAnswer, tavro::kAnsDataLength, static_cast<std::uint16_t>(output.size()));
  std::copy(kNonce.begin(), kNonce.end(), sealedAnswer.begin() + tavro::kFrameNonce);
  // The CRC is sealed over the plain frame before it is enciphered. The check deciphers first and
  // then tests the CRC.
  tavro::SealFrameCrc(sealedAnswer);
  tavro::EncipherFrame(sealedAnswer, key);

  tavro::Frame request{};
  tavro::Frame answer{};
  for (auto _ : state) {
    tavro::SealRequest(record, kNonce, key, request);
    // A fresh copy each iteration means every check starts from the same enciphered bytes,
    // whatever the previous check left in `answer`.
    answer = sealedAnswer;
    // If the check fails, the run stops with an error instead of timing a shorter failure path.
    if (tavro::CheckAnswer(record, kNonce, key, answer).result != tavro::kExchangeDone)
      state.SkipWithError("the answer does not check");
    benchmark::DoNotOptimize(request.data());
    benchmark::DoNotOptimize(output.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 2 * kFrameBytes));
}

void ReferenceTriDesFrame(benchmark::State& state) {
  const auto key = Key();
  auto frame = Bytes(kFrameBytes);
  for (auto _ : state) {
    // The key schedules are built inside the loop, so the reference also pays for key set-up on
    // every frame, as ours does. DES_set_key_unchecked skips the parity and weak-key checks.
    DES_cblock k1;
    DES_cblock k2;
    std::memcpy(k1, key.data(), 8);
    std::memcpy(k2, key.data() + 8, 8);
    DES_key_schedule s1;
    DES_key_schedule s2;
    DES_set_key_unchecked(&k1, &s1);
    DES_set_key_unchecked(&k2, &s2);
    for (std::size_t off = 0; off < frame.size(); off += 8) {
      auto* block = reinterpret_cast<DES_cblock*>(frame.data() + off);
      // Two-key triple DES in ECB mode uses the schedules K1, K2, K1 on each block on its own.
      // Deciphering with the same schedules brings the frame back to its starting bytes on every
      // iteration.
      DES_ecb3_encrypt(block, block, &s1, &s2, &s1, DES_ENCRYPT);
    }
    for (std::size_t off = 0; off < frame.size(); off += 8) {
      auto* block = reinterpret_cast<DES_cblock*>(frame.data() + off);
      DES_ecb3_encrypt(block, block, &s1, &s2, &s1, DES_DECRYPT);
    }
    benchmark::DoNotOptimize(frame.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 2 * kFrameBytes));
}

void OursMd5(benchmark::State& state) {
  // range(0) is the Arg registered below: 32, 64 or 4096 bytes.
  const auto message = Bytes(static_cast<std::size_t>(state.range(0)));
  std::array<std::uint8_t, 16> digest{};
  for (auto _ : state) {
    // A new context on each iteration makes every digest cover the whole message once.
    tavro::Md5Context context;
    tavro::Md5Start(context);
    tavro::Md5Update(context, message.data(), static_cast<std::uint32_t>(message.size()));
    tavro::Md5Finish(context, digest.data());
    benchmark::DoNotOptimize(digest.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * message.size()));
}

void ReferenceMd5(benchmark::State& state) {
  const auto message = Bytes(static_cast<std::size_t>(state.range(0)));
  std::array<std::uint8_t, 16> digest{};
  for (auto _ : state) {
    MD5(message.data(), message.size(), digest.data());
    benchmark::DoNotOptimize(digest.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * message.size()));
}

BENCHMARK(OursTriDesFrame);
BENCHMARK(TableTriDesFrame);
BENCHMARK(OursSealAndCheckFramePair);
BENCHMARK(ReferenceTriDesFrame);
// With MD5 padding, 32 bytes needs one 64-byte block and 64 bytes needs two. 4096 bytes needs 65
// blocks and shows the bulk rate.
BENCHMARK(OursMd5)->Arg(32)->Arg(64)->Arg(4096);
BENCHMARK(ReferenceMd5)->Arg(32)->Arg(64)->Arg(4096);

}  // namespace

int main(int argc, char** argv) {
  RatioReporter reporter;
  // An unrecognised argument ends the program with 1 before any ratio is printed.
  if (!RunBenchmarks(&argc, argv, reporter)) return 1;
  // Names must match the registered names exactly, and Arg runs carry a "/arg" suffix. PrintRatio
  // prints nothing when either side did not run, for example when a filter left it out.
  reporter.PrintRatio("OursTriDesFrame", "ReferenceTriDesFrame");            // goal: at most 0.5
  reporter.PrintRatio("OursSealAndCheckFramePair", "ReferenceTriDesFrame");  // goal: at most 0.8
  reporter.PrintRatio("OursTriDesFrame", "TableTriDesFrame");
  reporter.PrintRatio("TableTriDesFrame", "ReferenceTriDesFrame");
  reporter.PrintRatio("OursMd5/32", "ReferenceMd5/32");
  reporter.PrintRatio("OursMd5/64", "ReferenceMd5/64");
  reporter.PrintRatio("OursMd5/4096", "ReferenceMd5/4096");
  // Shutdown comes after the ratios, since they read times the reporter collected during the run.
  benchmark::Shutdown();
  return 0;
}
