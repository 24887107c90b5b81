// SPDX-License-Identifier: BSD-2-Clause
// Missing memory is refused with code 2 before anything is sent.
#include <functional>

#include "token_bench.h"

namespace tavro::test {
namespace {

// Every case uses the token found and logged in at the start of the test.
class NullPointers : public TokenBench {};

// For each call with one null pointer: the record is cleared, the request count is taken, the call
// is made, and no request may have been added. Some exports return their own 1 and others return
// 2, but code 2 is always first on the record.
TEST_F(NullPointers, AreRefusedWithoutSendingAnything) {
  const std::int32_t h = PlugAndFind();
  ASSERT_EQ(LogIn(h), 0);
  std::int32_t count = 0;
  std::array<std::int32_t, 32> handles{};
  std::uint32_t u = 0;
  std::array<std::uint32_t, 8> eight{};
  std::array<std::uint8_t, 32> caps{};
  const struct {
    const char* name;
    std::function<std::int32_t()> call;
    std::int32_t result;  // with an empty error record before the call
  } cases[] = {
      {"FindAll handles", [&] { return TavroFindAll(nullptr, &count); }, 1},
      {"FindAll count", [&] { return TavroFindAll(handles.data(), nullptr); }, 1},
      {"Find appId", [&] { return TavroFind(nullptr, handles.data(), &count); }, 2},
      {"Find handles", [&] { return TavroFind("", nullptr, &count); }, 2},
      {"GetDevCaps caps", [&] { return TavroGetDevCaps(h, &u, nullptr, eight.data(), &u); }, 1},
      {"GetDevCaps high",
       [&] { return TavroGetDevCaps(h, &u, caps.data(), eight.data(), nullptr); }, 1},
      {"GetUid", [&] { return TavroGetUid(h, nullptr); }, 2},
      {"CheckSuperPin", [&] { return TavroCheckSuperPin(h, nullptr); }, 1},
      {"SetSuperPin", [&] { return TavroSetSuperPin(h, nullptr); }, 1},
      {"SetUserPin pin", [&] { return TavroSetUserPin(h, nullptr, &u, &u, &u, &u); }, 1},
      {"SetUserPin word", [&] { return TavroSetUserPin(h, "1", &u, &u, nullptr, &u); }, 1},
      {"SetAppID", [&] { return TavroSetAppID(h, nullptr); }, 1},
      {"GetAppID", [&] { return TavroGetAppID(h, nullptr); }, 1},
      {"ReadFile", [&] { return TavroReadFile(h, 0, 0, 8, nullptr); }, 2},
      {"WriteFile", [&] { return TavroWriteFile(h, 0, 0, 8, nullptr); }, 2},
      {"ReadMem", [&] { return TavroReadMem(h, 0, 8, nullptr); }, 2},
      {"WriteMem", [&] { return TavroWriteMem(h, 0, 8, nullptr); }, 2},
      {"TriDESSetKey", [&] { return TavroTriDESSetKey(h, nullptr); }, 1},
      {"TriDesEncrypt", [&] { return TavroTriDesEncrypt(h, 8, nullptr); }, 2},
      {"TriDesDecrypt", [&] { return TavroTriDesDecrypt(h, 8, nullptr); }, 2},
  };
  for (const auto& c : cases) {
    ClearErrorRecord(h);
    // Requests() counts the commands sent so far, so an unchanged count proves the call sent
    // nothing.
    const std::size_t before = Requests();
    EXPECT_EQ(c.call(), c.result) << c.name;
    EXPECT_EQ(Requests(), before) << c.name;
    EXPECT_EQ(TavroCheckExist(0), 2) << c.name;  // code 2 is on the record, first
  }
  // Nothing was needed for zero bytes, so nothing is refused.
  ClearErrorRecord(h);
  // With a zero count no memory is touched, so a null buffer is accepted and the result is 0.
  EXPECT_EQ(TavroReadFile(h, 0, 0, 0, nullptr), 0);
  EXPECT_EQ(TavroTriDesEncrypt(h, 0, nullptr), 0);
}

}  // namespace
}  // namespace tavro::test
