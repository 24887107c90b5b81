// SPDX-License-Identifier: BSD-2-Clause
// What the harnesses promise about each input, checked in release builds too.
#pragma once

#include <cstdio>
#include <cstdlib>

// A broken promise: say which, then abort so that the fuzzer keeps the input.
#define CHECK(condition)                                                           \
  do {                                                                             \
    if (!(condition)) {                                                            \
      std::fprintf(stderr, "check failed at line %d: %s\n", __LINE__, #condition); \
      std::abort();                                                                \
    }                                                                              \
  } while (0)
