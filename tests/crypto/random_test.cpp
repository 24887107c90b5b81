// SPDX-License-Identifier: BSD-2-Clause
#include "crypto/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/os.h"
#include "platform/windows_ops.h"

#if defined(__linux__)
#include <errno.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#endif

namespace tavro {
namespace {

// A scripted machine: the tick count returns `ticks` in turn (then keeps the last value).
struct Script {
  std::vector<std::uint32_t> ticks;
  std::size_t tickReads = 0;
  int sleeps = 0;
  std::uint32_t lastSleep = 0;
  int loads = 0;
  os::Module module = 0;  // what loadSystemModule answers for ADVAPI32.DLL
  int entryCalls = 0;
  std::uint32_t entryCount = 0;
  bool entryFails = false;  // the entry point zeroes the buffer and reports failure
  // The second source, BCryptGenRandom of BCRYPT.DLL.
  int secondLoads = 0;
  os::Module secondModule = 0;
  int secondCalls = 0;
  bool secondFails = false;
  bool secondArgumentsRight = true;  // no algorithm handle, the system's preferred generator
};
Script g_script;

constexpr os::Module kSecondModule = 0x5678;

std::uint8_t TAVRO_STDCALL FakeSystemRandom(void* buffer, std::uint32_t count) {
  ++g_script.entryCalls;
  g_script.entryCount = count;
  std::memset(buffer, g_script.entryFails ? 0x00 : 0xA5, count);
  return g_script.entryFails ? 0 : 1;
}

std::int32_t TAVRO_STDCALL FakeGenRandom(void* algorithm, std::uint8_t* buffer, std::uint32_t count,
                                         std::uint32_t flags) {
  ++g_script.secondCalls;
  if (algorithm != nullptr || flags != 2) g_script.secondArgumentsRight = false;
  std::memset(buffer, g_script.secondFails ? 0x00 : 0x3C, count);
  return g_script.secondFails ? static_cast<std::int32_t>(0xC0000001u) : 0;
}

bool FailingOwnSource(std::uint8_t* buffer, std::uint32_t count) {
  ++g_script.entryCalls;
  std::memset(buffer, 0, count);
  return false;
}

class RandomSource : public ::testing::Test {
 protected:
  void SetUp() override {
    g_script = Script{};
    ops_ = os::NativeOs();
    ops_.systemRandom = os::RandomFromSystemLibraries;  // bound by name, as on Windows
    windows_ = os::WindowsOps{};
    windows_.loadSystemModule = [](const char* name) {
      if (std::strcmp(name, "BCRYPT.DLL") == 0) {
        ++g_script.secondLoads;
        return g_script.secondModule;
      }
      ++g_script.loads;
      EXPECT_STREQ(name, "ADVAPI32.DLL");
      return g_script.module;
    };
    windows_.findEntry = [](os::Module module, const char* name) -> os::EntryPoint {
      if (module == kSecondModule) {
        EXPECT_STREQ(name, "BCryptGenRandom");
        return reinterpret_cast<os::EntryPoint>(&FakeGenRandom);
      }
      EXPECT_EQ(module, g_script.module);
      EXPECT_STREQ(name, "SystemFunction036");
      return reinterpret_cast<os::EntryPoint>(&FakeSystemRandom);
    };
    ops_.tickCount = [] {
      std::size_t i = std::min(g_script.tickReads++, g_script.ticks.size() - 1);
      return g_script.ticks[i];
    };
    ops_.sleepMs = [](std::uint32_t ms) {
      ++g_script.sleeps;
      g_script.lastSleep = ms;
    };
    os::InstallWindowsOs(&windows_);
    os::InstallOs(&ops_);
  }
  void TearDown() override {
    os::InstallOs(nullptr);
    os::InstallWindowsOs(nullptr);
  }

  os::Ops ops_{};
  os::WindowsOps windows_{};
};

TEST_F(RandomSource, FallbackWaitsForTheNextTickAndDividesTheFirst) {
  struct Case {
    std::uint32_t t0;
    int repeats;  // further reads that still return t0
    std::array<std::uint8_t, 5> bytes;
  };
  const Case kCases[] = {
      {0x89ABCDEFu, 2, {0xEF, 0xE6, 0xE3, 0x22, 0xC9}},
      {0xFFFFFFFFu, 1, {0xFF, 0xFF, 0x55, 0x3F, 0x33}},  // the next tick wraps to 0
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.t0);
    g_script = Script{};
    g_script.ticks.assign(1 + c.repeats, c.t0);
    g_script.ticks.push_back(c.t0 + 1);
    std::array<std::uint8_t, 6> buffer;
    buffer.fill(0x5A);

    EXPECT_EQ(GetRandomBytes(buffer.data(), 5), 0);
    EXPECT_TRUE(std::equal(c.bytes.begin(), c.bytes.end(), buffer.begin()));
    EXPECT_EQ(buffer[5], 0x5A);
    EXPECT_EQ(g_script.sleeps, c.repeats);
    EXPECT_EQ(g_script.lastSleep, 1u);
    EXPECT_EQ(g_script.tickReads, static_cast<std::size_t>(c.repeats) + 2);
  }
}

TEST_F(RandomSource, CountZeroStillWaitsForTheTickAndWritesNothing) {
  g_script.ticks = {500, 500, 500, 500, 501};
  std::uint8_t byte = 0x5A;
  EXPECT_EQ(GetRandomBytes(&byte, 0), 0);
  EXPECT_EQ(byte, 0x5A);
  EXPECT_EQ(g_script.sleeps, 3);
  EXPECT_EQ(g_script.tickReads, 5u);
}

TEST_F(RandomSource, MissingEntryPointIsLookedUpAgainOnEveryCall) {
  g_script.ticks = {7, 8};
  std::array<std::uint8_t, 4> buffer{};
  GetRandomBytes(buffer.data(), buffer.size());
  g_script.tickReads = 0;
  GetRandomBytes(buffer.data(), buffer.size());
  EXPECT_EQ(g_script.loads, 2);
  EXPECT_EQ(g_script.entryCalls, 0);
  EXPECT_EQ(g_script.secondLoads, 2);
}

TEST_F(RandomSource, BoundEntryPointFillsTheBufferAndStaysBound) {
  g_script.module = 0x1234;
  g_script.ticks = {7, 8};
  std::array<std::uint8_t, 9> buffer{};
  EXPECT_EQ(GetRandomBytes(buffer.data(), 9), 0);
  EXPECT_EQ(GetRandomBytes(buffer.data(), 9), 0);
  EXPECT_EQ(g_script.loads, 1);
  EXPECT_EQ(g_script.entryCalls, 2);
  EXPECT_EQ(g_script.entryCount, 9u);
  EXPECT_EQ(g_script.tickReads, 0u);
  EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](auto b) { return b == 0xA5; }));
  EXPECT_EQ(g_script.secondLoads, 0) << "the second source was loaded while the first worked";
}

// When the first source is missing or fails, the second fills the buffer; only when both
// fail does the tick count.
TEST_F(RandomSource, TheSecondSystemSourceStandsInForAFailingFirst) {
  const std::array<std::uint8_t, 5> kFallback{0xEF, 0xE6, 0xE3, 0x22, 0xC9};  // t0 0x89ABCDEF
  const std::array<std::uint8_t, 5> kSecond{0x3C, 0x3C, 0x3C, 0x3C, 0x3C};
  struct Case {
    const char* name;
    os::Module first;
    bool firstFails;
    os::Module second;
    bool secondFails;
    std::array<std::uint8_t, 5> bytes;
  };
  const Case kCases[] = {
      {"first fails, second works", 0x1234, true, kSecondModule, false, kSecond},
      {"first missing, second works", 0, false, kSecondModule, false, kSecond},
      {"both fail", 0x1234, true, kSecondModule, true, kFallback},
      {"first fails, second missing", 0x1234, true, 0, false, kFallback},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    g_script = Script{};
    g_script.module = c.first;
    g_script.entryFails = c.firstFails;
    g_script.secondModule = c.second;
    g_script.secondFails = c.secondFails;
    g_script.ticks = {0x89ABCDEFu, 0x89ABCDF0u};
    os::InstallOs(&ops_);  // a new generation: both entry points are looked up again
    std::array<std::uint8_t, 5> buffer{};
    EXPECT_EQ(GetRandomBytes(buffer.data(), 5), 0);
    EXPECT_EQ(buffer, c.bytes);
    EXPECT_EQ(g_script.secondCalls, c.second != 0 ? 1 : 0);
    EXPECT_TRUE(g_script.secondArgumentsRight);
    EXPECT_EQ(g_script.tickReads, c.bytes == kFallback ? 2u : 0u);
  }
}

// A source that exists but fails leaves nothing usable: the fallback fills the buffer, as
// when there is no source at all, whether the source is an entry point bound by name or the
// system's own call.
TEST_F(RandomSource, AFailingSystemSourceFallsBackToTheTickCount) {
  const std::array<std::uint8_t, 5> kFallback{0xEF, 0xE6, 0xE3, 0x22, 0xC9};  // t0 0x89ABCDEF
  const struct {
    const char* name;
    bool (*ownSource)(std::uint8_t*, std::uint32_t);
  } kCases[] = {{"EntryPoint", &os::RandomFromAdvapi}, {"OwnCall", &FailingOwnSource}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    g_script = Script{};
    g_script.module = 0x1234;
    g_script.entryFails = true;
    g_script.ticks = {0x89ABCDEFu, 0x89ABCDF0u};
    ops_.systemRandom = c.ownSource;
    os::InstallOs(&ops_);  // a new generation: the entry point is looked up again
    std::array<std::uint8_t, 5> buffer{};
    EXPECT_EQ(GetRandomBytes(buffer.data(), 5), 0);
    EXPECT_EQ(g_script.entryCalls, 1);
    EXPECT_EQ(buffer, kFallback);
    EXPECT_EQ(g_script.tickReads, 2u);
  }
}

// The platform's own source: getrandom on Linux, the system library on Windows. The tick
// count is watched so that the fallback cannot pass for it.
int g_nativeTickReads = 0;

TEST(RandomSourceNative, SystemEntryPointIsBoundAndFillsBuffers) {
  os::Ops watched = os::NativeOs();
  watched.tickCount = [] {
    ++g_nativeTickReads;
    return os::NativeOs().tickCount();
  };
  os::InstallOs(&watched);
  std::array<std::uint8_t, 32> first{};
  std::array<std::uint8_t, 32> second{};
  EXPECT_EQ(GetRandomBytes(first.data(), first.size()), 0);
  EXPECT_EQ(GetRandomBytes(second.data(), second.size()), 0);
  os::InstallOs(nullptr);

  EXPECT_EQ(g_nativeTickReads, 0);
  const std::array<std::uint8_t, 32> zero{};
  EXPECT_NE(first, zero);
  EXPECT_NE(second, zero);
  EXPECT_NE(first, second);
}

#if defined(__linux__)
// From here on every getrandom of this process fails (ENOSYS), as on a kernel without it.
bool RefuseGetrandom() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_getrandom, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// In a child, so that the filter stays there. Its exit status says what it saw.
enum ChildVerdict {
  kAsExpected = 0,
  kNoFilter = 2,
  kWrongSourceVerdict = 3,  // the system source said it worked when it could not, or not
  kWrongFill = 4,           // the tick count was used when it should not have been, or not
  kNoLimit = 5,
};

// With getrandom refused, /dev/urandom stands in; with no descriptor to open it on either,
// the system source reports failure and the tick count fills the buffer.
TEST(RandomSourceNative, AFailingGetrandomFallsBackToTheDeviceNodeThenTheTickCount) {
  for (const bool descriptors : {true, false}) {
    SCOPED_TRACE(descriptors ? "device node open" : "no descriptors");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (!RefuseGetrandom()) _exit(kNoFilter);
      const rlimit none{0, 0};
      if (!descriptors && setrlimit(RLIMIT_NOFILE, &none) != 0) _exit(kNoLimit);
      std::array<std::uint8_t, 16> bytes{};
      if (os::NativeOs().systemRandom(bytes.data(), bytes.size()) != descriptors)
        _exit(kWrongSourceVerdict);
      const std::array<std::uint8_t, 16> zero{};
      if (descriptors && bytes == zero) _exit(kWrongFill);
      os::Ops watched = os::NativeOs();
      watched.tickCount = [] {
        ++g_nativeTickReads;
        return os::NativeOs().tickCount();
      };
      os::InstallOs(&watched);
      GetRandomBytes(bytes.data(), bytes.size());
      _exit((g_nativeTickReads >= 2) != descriptors ? kAsExpected : kWrongFill);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kNoFilter)
      GTEST_SKIP() << "no system-call filter can be installed here";
    EXPECT_EQ(WEXITSTATUS(status), kAsExpected);
  }
}
#endif

#if defined(_WIN32)
// With SystemFunction036 out of reach, the system's BCryptGenRandom fills the buffer, not the
// tick count.
TEST(RandomSourceNative, BCryptGenRandomStandsInForAMissingFirstSource) {
  os::WindowsOps withoutFirst = os::NativeWindowsOs();
  withoutFirst.loadSystemModule = [](const char* name) -> os::Module {
    return std::strcmp(name, "ADVAPI32.DLL") == 0 ? 0
                                                  : os::NativeWindowsOs().loadSystemModule(name);
  };
  os::Ops watched = os::NativeOs();
  watched.tickCount = [] {
    ++g_nativeTickReads;
    return os::NativeOs().tickCount();
  };
  g_nativeTickReads = 0;
  os::InstallWindowsOs(&withoutFirst);
  os::InstallOs(&watched);
  std::array<std::uint8_t, 32> first{};
  std::array<std::uint8_t, 32> second{};
  GetRandomBytes(first.data(), first.size());
  GetRandomBytes(second.data(), second.size());
  os::InstallOs(nullptr);
  os::InstallWindowsOs(nullptr);
  EXPECT_EQ(g_nativeTickReads, 0);
  EXPECT_NE(first, second);
}
#endif

}  // namespace
}  // namespace tavro
