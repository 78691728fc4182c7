// A test that cannot run here because something it needs is missing (an X server, the XTest
// extension, OpenGL, a built tool) skips itself. Where everything must run (TOLVAR_REQUIRE_ALL=1,
// which scripts/test.sh sets once its set-up has installed what the tests need) the skip is a
// failure instead, so that a missing package does not pass as a skipped test.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

inline bool Need_Everything() {
  const char* require = std::getenv("TOLVAR_REQUIRE_ALL");
  return require && std::strcmp(require, "1") == 0;
}

// Ends the test as skipped, or as failed where everything must run: SKIP_MISSING("no Xvfb").
// `why` may stream further values: SKIP_MISSING("no tool at " << path).
#define SKIP_MISSING(why)                                                                     \
  do {                                                                                        \
    if (Need_Everything()) GTEST_FAIL() << why << " (everything must run: TOLVAR_REQUIRE_ALL=1)"; \
    GTEST_SKIP() << why;                                                                      \
  } while (0)
