/*
 * Checks velto::wait_or_stop, which returns true after the full duration and false when a stop
 * cuts it short.
 */
#include "velto/wait.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(WaitOrStop, AStopAlreadyAskedForEndsItAtOnce) {
  std::stop_source stop;
  stop.request_stop();
  const auto start = Clock::now();
  // With a wait of one hour, a stop that went unnoticed could not pass the time check.
  EXPECT_FALSE(velto::wait_or_stop(stop.get_token(), 1h));
  EXPECT_LT(Clock::now() - start, 1s);
}

TEST(WaitOrStop, RunsItsWholeDurationWithoutAStop) {
  std::stop_source stop;
  const auto start = Clock::now();
  EXPECT_TRUE(velto::wait_or_stop(stop.get_token(), 30ms));
  EXPECT_GE(Clock::now() - start, 30ms);
}

TEST(WaitOrStop, AStopFromAnotherThreadEndsItEarly) {
  std::stop_source stop;
  const auto start = Clock::now();
  // Declared after `stop`, so it is joined before the stop source it refers to is destroyed.
  std::jthread stopper([&] {
    std::this_thread::sleep_for(20ms);
    stop.request_stop();
  });
  EXPECT_FALSE(velto::wait_or_stop(stop.get_token(), 1h));
  EXPECT_LT(Clock::now() - start, 10s);
}

}  // namespace
