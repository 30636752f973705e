#pragma once
// A test that can't run on this machine (a tool or the built stand-in engine is missing) skips with the
// reason on a developer's run, and fails where every test must run: with VOSTREL_REQUIRE_ALL_TESTS=1 (set
// by scripts/test) or CI=true.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace vostrel::testing {

inline bool every_test_must_run() {
  auto set = [](const char* name, std::string_view yes) {
    const char* value = std::getenv(name);
    return value != nullptr && std::string_view(value) == yes;
  };
  return set("VOSTREL_REQUIRE_ALL_TESTS", "1") || set("CI", "true");
}

}  // namespace vostrel::testing

// Ends the current test (or its SetUp) here: a skip, or a failure where every test must run.
#define VOSTREL_CANT_RUN_HERE(reason)                                                                      \
  do {                                                                                                     \
    if (::vostrel::testing::every_test_must_run())                                                         \
      FAIL() << "can't run here, and every test must run (VOSTREL_REQUIRE_ALL_TESTS or CI): " << (reason); \
    GTEST_SKIP() << (reason);                                                                              \
  } while (false)
