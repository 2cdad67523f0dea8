#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

// A property that a fuzz target checks: when it does not hold, the input is a finding, reported
// as a crash so that libFuzzer keeps it and the replay test fails.
#define FUZZ_CHECK(condition, what)                                              \
  do {                                                                           \
    if (!(condition)) {                                                          \
      std::fprintf(stderr, "fuzz property failed: %s (%s)\n", what, #condition); \
      std::abort();                                                              \
    }                                                                            \
  } while (false)
