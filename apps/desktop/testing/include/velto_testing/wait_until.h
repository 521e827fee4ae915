// The tests' one wait for something another thread or process brings about: it looks again
// and again until the predicate holds or the time limit passes, and a failure says what was
// awaited. The time limit is far above what the step takes. Any thread.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string_view>

namespace velto_testing {

// Success as soon as `done()` is true (looked at first at once, then every `period`);
// otherwise a failure naming `what` and the limit.
::testing::AssertionResult wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout,
                                      std::string_view what,
                                      std::chrono::milliseconds period = std::chrono::milliseconds(10));

}  // namespace velto_testing
