/*
 * Polls a predicate on the calling thread against a steady-clock deadline and reports the outcome
 * as a gtest result.
 */
#include "velto_testing/wait_until.h"

#include <thread>

namespace velto_testing {

::testing::AssertionResult wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout,
                                      std::string_view what, std::chrono::milliseconds period) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (done()) return ::testing::AssertionSuccess();
    // Checked after the predicate, so a timeout of zero still gets one look.
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(period);
  }
  return ::testing::AssertionFailure() << "not within " << timeout.count() << " ms: " << what;
}

}  // namespace velto_testing
