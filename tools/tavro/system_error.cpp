// SPDX-License-Identifier: BSD-2-Clause
#include "system_error.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <filesystem>

#include "errors/error_codes.h"
#include "exchange/lock_and_retry.h"

#ifdef _WIN32
#include <windows.h>
#else
#include "platform/linux/named_lock.h"
#endif

namespace tavro::tool {
namespace {

// The codes a failed system call leaves: the report transfers and the exchange lock.
constexpr std::array<std::int32_t, 11> kSystemCodes{
    kErrorNotOpen,    kErrorReadReport,    kErrorWriteReport,  kErrorReadTimedOut,
    kErrorReadWait,   kErrorWriteTimedOut, kErrorWriteWait,    kErrorFlush,
    kErrorReadLength, kErrorWriteLength,   kErrorExchangeLock,
};

// Pairs a Windows error number with its English text, for the fallback table below.
struct WindowsText {
  std::int32_t number;
  const char* text;
};

// The Windows numbers the library meets and the simulated machine plays, for where the
// system cannot be asked.
constexpr WindowsText kWindowsTexts[] = {
    {2, "the system cannot find the file specified"},
    {5, "access is denied"},
    {6, "the handle is invalid"},
    {8, "not enough memory resources are available to process this command"},
    {31, "a device attached to the system is not functioning"},
    {87, "the parameter is incorrect"},
    {121, "the semaphore timeout period has expired"},
    {126, "the specified module could not be found"},
    {127, "the specified procedure could not be found"},
    {183, "cannot create a file when that file already exists"},
    {288, "attempt to release mutex not owned by caller"},
    {995,
     "the I/O operation has been aborted because of either a thread exit or an application "
     "request"},
    {997, "overlapped I/O operation is in progress"},
    {1167, "the device is not connected"},
};

// Lower-case first letter, no line ending or full stop: it follows "system error N: ".
std::string Tidy(std::string text) {
  // Strips any mix of trailing newlines, carriage returns, full stops and spaces. For example,
  // "Access is denied.\r\n" becomes "access is denied".
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == '.' || text.back() == ' ')) {
    text.pop_back();
  }
  if (!text.empty()) {
    // The char is cast to unsigned char before tolower, because a negative value would be
    // undefined for tolower.
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

// On Windows, FormatMessageA is asked for US-English text first. If it returns nothing, or off
// Windows, the fixed table is searched, and then "unknown system error N" is returned.
std::string WindowsTextOf(std::int32_t number) {
#ifdef _WIN32
  std::array<char, 512> text{};
  const DWORD length =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                     static_cast<DWORD>(number), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                     text.data(), static_cast<DWORD>(text.size()), nullptr);
  if (length > 0) return Tidy(std::string(text.data(), length));
#endif
  for (const WindowsText& known : kWindowsTexts) {
    if (known.number == number) return known.text;
  }
  return "unknown system error " + std::to_string(number);
}

std::string PosixTextOf(std::int32_t number) {
#ifdef _WIN32
  // A Windows build has no errno texts to offer, so every number there is unknown.
  return "unknown system error " + std::to_string(number);
#else
  std::array<char, 256> text{};
  // The GNU strerror_r may hand back a text of its own instead of filling the buffer.
  const char* result = strerror_r(number, text.data(), text.size());
  return Tidy(result != nullptr ? result : text.data());
#endif
}

}  // namespace

// True when at least one code is in kSystemCodes. An empty span gives false.
bool CodesComeFromSystem(std::span<const std::int32_t> codes) {
  return std::any_of(codes.begin(), codes.end(), [](std::int32_t code) {
    return std::find(kSystemCodes.begin(), kSystemCodes.end(), code) != kSystemCodes.end();
  });
}

// Chooses the reader by numbering, not by the build platform, so Windows numbers can be read on
// Linux too.
std::string SystemErrorText(std::int32_t number, SystemNumbering numbering) {
  return numbering == SystemNumbering::kWindows ? WindowsTextOf(number) : PosixTextOf(number);
}

// Only a non-Windows build with POSIX numbering asks for the lock file's path. When that lookup
// fails, and in every other case, the lock is named by kExchangeLockName instead. The (void) keeps
// Windows builds free of an unused-parameter warning.
std::string ExchangeLockPlace(SystemNumbering numbering) {
#ifndef _WIN32
  if (numbering == SystemNumbering::kPosix) {
    std::array<char, os::kMaxNamedLockPath> path{};
    if (os::NamedLockPath(kExchangeLockName, path)) return path.data();
  }
#endif
  (void)numbering;
  return std::string("the named lock ") + kExchangeLockName;
}

// Windows numbering yields one line. POSIX numbering yields two: one naming the file, and then
// advice that depends on whether the tmpfiles.d entry exists.
std::vector<std::string> ExchangeLockAdvice(SystemNumbering numbering) {
  std::vector<std::string> lines;
  if (numbering == SystemNumbering::kWindows) {
    lines.push_back("the machine-wide exchange lock (" + ExchangeLockPlace(numbering) +
                    ") could not be opened or taken by this account; nothing was sent");
    return lines;
  }
  const std::string file = ExchangeLockPlace(numbering);
  lines.push_back("the lock file " + file +
                  " could not be opened or taken by this account; nothing was sent");
  // The error_code overload makes a failing check report false instead of throwing. That case is
  // then advised as a missing entry.
  std::error_code ignored;
  if (std::filesystem::exists(kLockTmpfilesEntry, ignored)) {
    lines.push_back(std::string("the entry ") + kLockTmpfilesEntry +
                    " is installed but the file was not made from it: as root, run "
                    "'systemd-tmpfiles --create tavromgr.conf'");
  } else {
    lines.push_back(std::string("the tmpfiles.d entry that creates it for every account is "
                                "missing: install the package (it puts it in ") +
                    kLockTmpfilesEntry + "), or as root run 'systemd-tmpfiles --create' on it");
  }
  return lines;
}

}  // namespace tavro::tool
