// SPDX-License-Identifier: BSD-2-Clause
// The error stack as a vector, oldest first, for comparing it whole in one expectation.
#pragma once

#include <cstdint>
#include <vector>

#include "errors/error_stack.h"

namespace tavro::testing {

inline std::vector<std::int32_t> ErrorCodes() {
  const ErrorStackRecord& stack = ErrorStack();
  return {stack.entries.begin(), stack.entries.begin() + stack.count};
}

}  // namespace tavro::testing
