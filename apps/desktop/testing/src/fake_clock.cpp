/*
 * A clock for tests whose time stands still until the test moves it or, with the jumps option,
 * until a waiter asks how long it may wait. The waiter reports through looking() and ended(); the
 * test side moves the time, counts a nudge, wakes the waiter and waits on changed_ for its report.
 * The mutex is released before wake() and after_jump run.
 */
#include "velto_testing/fake_clock.h"

namespace velto_testing {

using namespace std::chrono_literals;

FakeClock::FakeClock(Options options) : options_(std::move(options)) {}

FakeClock::time_point FakeClock::now() {
  std::lock_guard lock(mutex_);
  return now_;
}

void FakeClock::advance(std::chrono::milliseconds by) {
  {
    std::lock_guard lock(mutex_);
    now_ += by;
    nudge();
  }
  wake();
}

// Callers hold mutex_, so the count changes together with the time it announces.
uint64_t FakeClock::nudge() { return ++nudges_; }

bool FakeClock::settled(uint64_t interrupts) {
  for (int round = 0; round < 2; ++round) {
    std::unique_lock lock(mutex_);
    const uint64_t sent = nudge();
    lock.unlock();
    wake();
    lock.lock();
    if (!changed_.wait_for(lock, 20s, [&] { return looked_since(sent) && interrupts_ >= interrupts; })) return false;
  }
  return true;
}

bool FakeClock::run_until_deadlines(size_t n) {
  for (;;) {
    std::unique_lock lock(mutex_);
    // Taken anew each round: if moving the time raised the count from 4 to 5, the next round needs
    // a look that saw 5 and cannot reuse the old deadline.
    const uint64_t sent = nudges_;
    if (!changed_.wait_for(lock, 20s, [&] { return reached_.size() >= n || (looked_since(sent) && deadline_); }))
      return false;
    if (reached_.size() >= n) return true;
    now_ = *deadline_;
    nudge();
    lock.unlock();
    wake();
  }
}

uint64_t FakeClock::interrupts() {
  std::lock_guard lock(mutex_);
  return interrupts_;
}

std::vector<FakeClock::time_point> FakeClock::deadlines_reached() {
  std::lock_guard lock(mutex_);
  return reached_;
}

std::optional<std::chrono::milliseconds> FakeClock::look_limit(time_point deadline) {
  if (!options_.jumps) return std::nullopt;  // until the test moves the time
  int jumps;
  {
    std::lock_guard lock(mutex_);
    // Time never runs backwards: at 10 s, a deadline of 8 s leaves it at 10 s.
    now_ = std::max(now_, deadline);
    jumps = ++jumps_;
  }
  if (options_.after_jump) options_.after_jump(jumps);
  return 0ms;
}

void FakeClock::looking(std::optional<time_point> deadline, uint64_t interrupts) {
  {
    std::lock_guard lock(mutex_);
    looking_ = true;
    seen_ = nudges_;
    interrupts_ = interrupts;
    deadline_ = deadline;
  }
  changed_.notify_all();
}

void FakeClock::ended(Woke why) {
  {
    std::lock_guard lock(mutex_);
    looking_ = false;
    deadline_.reset();
    if (why == Woke::Deadline) reached_.push_back(now_);
  }
  changed_.notify_all();
}

}  // namespace velto_testing
