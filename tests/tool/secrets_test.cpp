// SPDX-License-Identifier: BSD-2-Clause
// Secrets handed to the tool (an option, an environment variable, a prompt) leave no copy
// behind: every heap block given back while the tool runs is searched, and none may still
// hold the secret. The secret is longer than any string keeps inside itself, so every copy of
// it lives on the heap. A prompted secret is not left in stdio's input buffer either, and a
// secret option no longer shows in the process's arguments once the line is parsed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <new>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "../support/temp_dir.h"
#include "crypto/wipe.h"
#include "tool_run.h"

namespace {

// What freed blocks are searched for while the tool runs, and how many still held it.
std::string_view g_secret;
bool g_watching = false;
int g_unwiped = 0;

void Inspect(const void* block, std::size_t size) {
  if (!g_watching || g_secret.empty()) return;
  if (memmem(block, size, g_secret.data(), g_secret.size()) != nullptr) ++g_unwiped;
}

// Each block carries its size in front of it, so that it can be searched whole when freed.
constexpr std::size_t kHeader = alignof(std::max_align_t);

void* Allocate(std::size_t size) {
  auto* base = static_cast<unsigned char*>(std::malloc(size + kHeader));
  if (base == nullptr) return nullptr;
  *reinterpret_cast<std::size_t*>(base) = size;
  return base + kHeader;
}

void Release(void* block) noexcept {
  if (block == nullptr) return;
  unsigned char* base = static_cast<unsigned char*>(block) - kHeader;
  Inspect(block, *reinterpret_cast<std::size_t*>(base));
  std::free(base);
}

}  // namespace

void* operator new(std::size_t size) {
  if (void* block = Allocate(size)) return block;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* block) noexcept { Release(block); }
void operator delete[](void* block) noexcept { Release(block); }
void operator delete(void* block, std::size_t) noexcept { Release(block); }
void operator delete[](void* block, std::size_t) noexcept { Release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { Release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { Release(block); }

namespace {

constexpr char kSecret[] = "Sesame-0123456789-abcdefghij-KLMNOPQRSTUV";
constexpr char kCredential[] = "0badc0de:00c0ffee:12345678:9abcdef0";
constexpr char kFactoryPin[] = "12345678";

// Standard input reads `text` for the length of one run.
class StdinFrom {
 public:
  explicit StdinFrom(const std::string& text) {
    int ends[2];
    if (pipe(ends) != 0) return;
    if (write(ends[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) return;
    close(ends[1]);
    saved_ = dup(STDIN_FILENO);
    dup2(ends[0], STDIN_FILENO);
    close(ends[0]);
    std::clearerr(stdin);
  }
  ~StdinFrom() {
    if (saved_ < 0) return;
    dup2(saved_, STDIN_FILENO);
    close(saved_);
    std::clearerr(stdin);
  }

 private:
  int saved_ = -1;
};

struct Case {
  const char* name;
  int status;  // 1: the token refused the secret, 0: it took it
  const char* secret;
  std::vector<std::string> steps;     // after --sim DIR
  const char* environment = nullptr;  // set to the secret for the run
  std::string input = "";             // standard input for the run
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// What stdio holds of standard input (the C library's buffer, which outlives every read).
bool StdioInputHolds(std::string_view text) {
  const char* base = stdin->_IO_buf_base;
  const char* end = stdin->_IO_buf_end;
  if (base == nullptr || end <= base) return false;
  return memmem(base, static_cast<std::size_t>(end - base), text.data(), text.size()) != nullptr;
}

class ToolSecrets : public ::testing::TestWithParam<Case> {};

TEST_P(ToolSecrets, LeaveNoCopyInFreedMemory) {
  const Case& c = GetParam();
  tavro::testing::TempDir store("tavro-secrets");
  std::vector<std::string> args{"--sim", store.Path().string()};
  args.insert(args.end(), c.steps.begin(), c.steps.end());
  if (c.environment != nullptr) setenv(c.environment, c.secret, 1);
  int status = -1;
  {
    StdinFrom input(c.input);
    g_secret = c.secret;
    g_unwiped = 0;
    g_watching = true;
    status = tavro::tool::RunTool(args);
    g_watching = false;
  }
  if (c.environment != nullptr) unsetenv(c.environment);
  for (std::string& arg : args) tavro::SecureWipe(arg.data(), arg.size());
  EXPECT_EQ(status, c.status);
  EXPECT_EQ(g_unwiped, 0) << "freed blocks still holding the secret";
  EXPECT_FALSE(StdioInputHolds(c.secret)) << "stdio's input buffer still holds the secret";
}

INSTANTIATE_TEST_SUITE_P(
    All, ToolSecrets,
    ::testing::Values(
        Case{"PinOption", 1, kSecret, {"login", "--super", "--pin", kSecret}},
        Case{"PinOptionWithEquals",
             1,
             kSecret,
             {"login", "--super", std::string("--pin=") + kSecret}},
        Case{"PinFromEnvironment", 1, kSecret, {"login", "--super"}, "TAVRO_SUPER_PIN"},
        Case{"PinFromPrompt",
             1,
             kSecret,
             {"login", "--super"},
             nullptr,
             std::string(kSecret) + "\n"},
        Case{"CredentialOption", 1, kCredential, {"login", "--credential", kCredential}},
        Case{"CredentialFromEnvironment", 1, kCredential, {"login"}, "TAVRO_CREDENTIAL"},
        Case{"NewSuperPin",
             0,
             kSecret,
             {"login", "--super", "--pin", kFactoryPin, "set-super-pin", "--new-pin", kSecret}},
        Case{"NewUserPinFromPrompt",
             0,
             kSecret,
             {"login", "--super", "--pin", kFactoryPin, "set-user-pin"},
             nullptr,
             std::string(kSecret) + "\n"},
        Case{"CipherKey",
             0,
             kSecret,
             {"login", "--super", "--pin", kFactoryPin, "cipher", "set-key", "--key", kSecret}}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// The tool as its own process, stopped at the prompt for the new user PIN (reading its
// standard input, a pipe kept open): by then the line was parsed and the token logged in
// with the super PIN given as an option, and the process's arguments, which every account
// can read, must no longer hold that PIN.
class ShownArguments : public ::testing::TestWithParam<std::vector<std::string>> {};

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// True once the process waits in a read of its standard input.
bool WaitsForInput(pid_t pid) {
  const std::string reading = std::to_string(SYS_read) + " 0x0 ";
  for (int i = 0; i < 1000; ++i) {
    if (ReadWhole("/proc/" + std::to_string(pid) + "/syscall").rfind(reading, 0) == 0) return true;
    if (waitpid(pid, nullptr, WNOHANG) != 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST_P(ShownArguments, HoldNoSecretOptionOnceParsed) {
  tavro::testing::TempDir store("tavro-shown-args");
  std::vector<std::string> args{"tavro", "--sim", store.Path().string(), "login", "--super"};
  for (const std::string& arg : GetParam()) args.push_back(arg);
  args.push_back("set-user-pin");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int input[2];
  ASSERT_EQ(pipe(input), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(input[0], STDIN_FILENO);
    const int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, STDOUT_FILENO);
    dup2(quiet, STDERR_FILENO);
    close(input[0]);
    close(input[1]);
    execv(TAVRO_TOOL, argv.data());
    _exit(127);
  }
  close(input[0]);
  const bool waiting = WaitsForInput(pid);
  const std::string shown = ReadWhole("/proc/" + std::to_string(pid) + "/cmdline");
  const std::string newPin = "new-user-pin\n";
  EXPECT_EQ(write(input[1], newPin.data(), newPin.size()), static_cast<ssize_t>(newPin.size()));
  close(input[1]);
  int status = -1;
  waitpid(pid, &status, 0);

  ASSERT_TRUE(waiting) << "the tool never waited for the new PIN";
  EXPECT_EQ(shown.find(kFactoryPin), std::string::npos) << "arguments shown: " << shown;
  EXPECT_NE(shown.find(std::string("set-user-pin") + '\0'), std::string::npos)
      << "the other arguments should stay as they were: " << shown;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

INSTANTIATE_TEST_SUITE_P(All, ShownArguments,
                         ::testing::Values(std::vector<std::string>{"--pin", kFactoryPin},
                                           std::vector<std::string>{std::string("--pin=") +
                                                                    kFactoryPin}));

}  // namespace
