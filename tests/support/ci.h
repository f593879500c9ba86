// Whether the tests run as the project's CI (CI set in the environment, as CI services set it).
// A test that cannot run where it is started is skipped on a developer's machine but fails
// there, so that a green CI run means every test really ran.
#pragma once

#include <cstdlib>
#include <string_view>

namespace orvanta::testing {

inline bool UnderCi() {
    const char* ci = std::getenv("CI");
    if (ci == nullptr) return false;
    const std::string_view value = ci;
    return !value.empty() && value != "0" && value != "false";
}

}  // namespace orvanta::testing

// Skips the test where it cannot run, except under CI, where a test that does not run fails.
#define ORVANTA_SKIP_OUTSIDE_CI(reason)                                                      \
    do {                                                                                     \
        if (::orvanta::testing::UnderCi()) FAIL() << (reason) << " (CI must run this test)"; \
        GTEST_SKIP() << (reason);                                                            \
    } while (false)
