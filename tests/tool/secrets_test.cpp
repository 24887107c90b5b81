// Secrets handed to the tool (an option, an environment variable, a prompt) leave no copy
// behind: every heap block given back while the tool runs is searched, and none may still
// hold the secret. The secret is longer than any string keeps inside itself, so every copy of
// it lives on the heap.
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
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
  int status;                            // 1: the token refused the secret, 0: it took it
  const char* secret;
  std::vector<std::string> steps;        // after --sim DIR
  const char* environment = nullptr;     // set to the secret for the run
  std::string input = "";                // standard input for the run
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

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
}

INSTANTIATE_TEST_SUITE_P(
    All, ToolSecrets,
    ::testing::Values(
        Case{"PinOption", 1, kSecret, {"login", "--super", "--pin", kSecret}},
        Case{"PinOptionWithEquals", 1, kSecret, {"login", "--super", std::string("--pin=") + kSecret}},
        Case{"PinFromEnvironment", 1, kSecret, {"login", "--super"}, "TAVRO_SUPER_PIN"},
        Case{"PinFromPrompt", 1, kSecret, {"login", "--super"}, nullptr, std::string(kSecret) + "\n"},
        Case{"CredentialOption", 1, kCredential, {"login", "--credential", kCredential}},
        Case{"CredentialFromEnvironment", 1, kCredential, {"login"}, "TAVRO_CREDENTIAL"},
        Case{"NewSuperPin", 0, kSecret,
             {"login", "--super", "--pin", kFactoryPin, "set-super-pin", "--new-pin", kSecret}},
        Case{"NewUserPinFromPrompt", 0, kSecret,
             {"login", "--super", "--pin", kFactoryPin, "set-user-pin"}, nullptr,
             std::string(kSecret) + "\n"},
        Case{"CipherKey", 0, kSecret,
             {"login", "--super", "--pin", kFactoryPin, "cipher", "set-key", "--key", kSecret}}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
