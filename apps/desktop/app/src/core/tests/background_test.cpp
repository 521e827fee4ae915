#include "core/background.h"

#include "velto/wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace {

using namespace velto_app;
using namespace std::chrono_literals;

template <class F>
bool eventually(F done, std::chrono::milliseconds limit = 5s) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

TEST(Background, WaitEndsWhenStopped) {
  std::stop_source stop;
  stop.request_stop();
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
                                  if (inside.fetch_add(1) != 0) ++overlapping;
                                  std::this_thread::sleep_for(1ms);
                                  --inside;
                                  ++passes;
                                }});
  ASSERT_TRUE(thread);
  ASSERT_TRUE(eventually([&] { return passes.load() >= 3; }));
  thread->request_stop();
  thread->join();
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
  ASSERT_TRUE(eventually([&] { return passes.load() >= 2; }));
  // A thread in a day-long wait still stops at once.
  auto slow = start_periodic({"slow", std::chrono::hours(24), [] { return std::chrono::milliseconds(std::chrono::hours(24)); }, [] {}});
  ASSERT_TRUE(slow);
  std::atomic<bool> joined{false};
  std::jthread stopper([&] {
    slow->request_stop();
    slow->join();
    joined = true;
  });
  EXPECT_TRUE(eventually([&] { return joined.load(); }));
}

}  // namespace
