// SPDX-License-Identifier: BSD-2-Clause
// Calls from several threads at once run one after the other and each sees its own result.
#include <atomic>
#include <thread>

#include "token_bench.h"

namespace tavro::test {
namespace {

class Threads : public TokenBench {};

TEST_F(Threads, ConcurrentCallsEachGetTheirOwnResult) {
  Plug(1);
  Plug(2);
  const auto handles = FindAll();
  ASSERT_EQ(handles.size(), 2u);
  ASSERT_EQ(TavroCheckSuperPin(handles[0], sim::kFactorySuperPin), 0);
  ASSERT_EQ(TavroTriDESSetKey(handles[0], "shared key"), 0);

  constexpr int kRounds = 25;
  std::atomic<int> failures{0};
  auto expect = [&failures](bool ok) {
    if (!ok) ++failures;
  };
  std::vector<std::thread> threads;
  // Each thread owns one file and checks what it wrote; one thread only ever fails.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      const std::int32_t h = handles[t % 2];
      std::vector<std::uint8_t> data(600), back(600);
      for (int round = 0; round < kRounds; ++round) {
        for (std::size_t i = 0; i < data.size(); ++i)
          data[i] = static_cast<std::uint8_t>(t + round + i);
        expect(TavroWriteFile(h, t, 0, 600, data.data()) == 0);
        expect(TavroReadFile(h, t, 0, 600, back.data()) == 0);
        expect(back == data);
        char uid[33];
        expect(TavroGetUid(h, uid) == 0);
        expect(TavroLed(h, round) == 0);
      }
    });
  }
  threads.emplace_back([&] {
    for (int round = 0; round < kRounds * 4; ++round) {
      expect(TavroCheckExist(handles[1] + 1) == 4);  // 4 then 5: never another call's code
      char text[33];
      expect(TavroGetAppID(handles[1] + 1, text) == 1);
    }
  });
  threads.emplace_back([&] {
    std::vector<std::uint8_t> block(64, 9);
    for (int round = 0; round < kRounds; ++round) {
      expect(TavroTriDesEncrypt(handles[0], 64, block.data()) == 0);
      expect(TavroTriDesDecrypt(handles[0], 64, block.data()) == 0);
      expect(block == std::vector<std::uint8_t>(64, 9));
    }
  });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace tavro::test
