// SPDX-License-Identifier: BSD-2-Clause
#include "errors/error_stack.h"

#include <algorithm>

#include "platform/os.h"

namespace tavro {
namespace {
ErrorStackRecord g_stack{};
std::int32_t g_savedOsError = 0;

void CaptureOsError() { g_savedOsError = os::Os().lastError(); }
}  // namespace

std::int32_t PushError(std::int32_t code) {
  if (code == 0) return ClearErrors();
  auto& e = g_stack.entries;
  // When full, every entry moves one place toward the front, the oldest is dropped and the new
  // code goes last, so count stays at 128.
  if (g_stack.count >= kErrorStackCapacity) {
    std::copy(e.begin() + 1, e.end(), e.begin());
    e[kErrorStackCapacity - 1] = code;
  } else {
    e[static_cast<std::size_t>(g_stack.count++)] = code;
  }
  CaptureOsError();
  return g_stack.count;
}

std::int32_t ClearErrors() {
  if (g_stack.count != 0) {
    g_stack.count = 0;
    g_stack.entries.fill(0);
  }
  CaptureOsError();
  return 0;
}

const ErrorStackRecord& ErrorStack() { return g_stack; }

std::int32_t SavedOsError() { return g_savedOsError; }

// Reports entries[0], the oldest code still held, which after more than 128 pushes is no longer
// the first one pushed.
std::int32_t ErrorStackResult(std::int32_t operationResult) {
  return operationResult == 0 ? 0 : g_stack.entries[0];
}

}  // namespace tavro
