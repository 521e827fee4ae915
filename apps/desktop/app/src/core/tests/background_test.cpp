/*
 * Checks the stoppable wait and the periodic threads built by start_periodic: passes do not
 * overlap, the period is read again for each pass, a throwing pass does not end the thread, and a
 * stop cuts a long wait short. Counters are atomic because the test thread reads them while passes
 * run.
 */
#include "core/background.h"

#include "velto/wait.h"
#include "velto_testing/wait_until.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace {

using namespace velto_app;
using namespace std::chrono_literals;

TEST(Background, WaitEndsWhenStopped) {
  std::stop_source stop;
  stop.request_stop();
  // False means stopped, true means the time ran out; a stop requested beforehand must end the
  // hour's wait.
  EXPECT_FALSE(velto::wait_or_stop(stop.get_token(), std::chrono::hours(1)));
  std::stop_source running;
  EXPECT_TRUE(velto::wait_or_stop(running.get_token(), 1ms));
}

TEST(Background, PeriodicPassesReadTheirPeriodAfterEachPass) {
  std::atomic<int> passes{0}, period_reads{0}, overlapping{0}, inside{0};
  auto thread = start_periodic({"test", 10ms,
                                [&] {
                                  ++period_reads;
                                  return std::chrono::milliseconds(5);
                                },
                                [&] {
                                  // fetch_add gives the count before this pass entered, so
                                  // anything but 0 means another pass is still inside. The sleep
                                  // widens the window for catching that.
                                  if (inside.fetch_add(1) != 0) ++overlapping;
                                  std::this_thread::sleep_for(1ms);
                                  --inside;
                                  ++passes;
                                }});
  ASSERT_TRUE(thread);
  ASSERT_TRUE(velto_testing::wait_until([&] { return passes.load() >= 3; }, 5s, "three passes", 2ms));
  thread->request_stop();
  thread->join();
  // Read after the join, when the counts can no longer change; equality means the last pass had
  // its period read too.
  EXPECT_EQ(period_reads.load(), passes.load());
  EXPECT_EQ(overlapping.load(), 0);
}

TEST(Background, AFailingPassDoesNotStopTheThreadAndStopIsPrompt) {
  std::atomic<int> passes{0};
  auto thread = start_periodic({"failing", 1ms, [] { return std::chrono::milliseconds(1); },
                                [&] {
                                  ++passes;
                                  throw std::runtime_error("pass failed");
                                }});
  ASSERT_TRUE(thread);
  // The second pass is the proof: it can run only if the thread outlived the first exception.
  ASSERT_TRUE(velto_testing::wait_until([&] { return passes.load() >= 2; }, 5s, "two passes", 2ms));
  // A thread in a day-long wait still stops at once.
  auto slow = start_periodic({"slow", std::chrono::hours(24), [] { return std::chrono::milliseconds(std::chrono::hours(24)); }, [] {}});
  ASSERT_TRUE(slow);
  std::atomic<bool> joined{false};
  // Stopping and joining happen on a second thread so that the test thread can watch with a
  // five-second limit.
  std::jthread stopper([&] {
    slow->request_stop();
    slow->join();
    joined = true;
  });
  EXPECT_TRUE(velto_testing::wait_until([&] { return joined.load(); }, 5s, "the thread joined", 2ms));
}

}  // namespace
