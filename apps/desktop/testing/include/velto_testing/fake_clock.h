// A clock for tests: it stands still until the test moves it (or, made to jump, each wait
// with a deadline passes at once), and it tells the test when the thread that waits on it
// has done all it was due to do. Thread-safety: any thread; one thread waits on it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "velto/clock.h"

namespace velto_testing {

class FakeClock final : public velto::Clock {
 public:
  struct Options {
    // Each wait with a deadline moves the time to it at once, and then runs `after_jump`
    // with the number of jumps so far (the test playing the other side meanwhile).
    bool jumps = false;
    std::function<void(int jumps)> after_jump;
  };
  FakeClock() : FakeClock(Options{}) {}
  explicit FakeClock(Options options);

  time_point now() override;
  void advance(std::chrono::milliseconds by);

  // Waits (at most 20 s) until the waiting thread has taken `interrupts` interrupts in all
  // and blocks in a look begun after this call, twice over, so whatever the first look
  // started is over: all it was due to do for the changes made and the time reached is done.
  bool settled(uint64_t interrupts = 0);
  // Moves the time to the deadline of each wait until `n` waits in all have ended at their
  // deadline; false when 20 s go by without a wait to move on.
  bool run_until_deadlines(size_t n);
  // The interrupts the waiting thread had taken at its last look.
  uint64_t interrupts();
  // The times at which waits ended at their deadline, in order.
  std::vector<time_point> deadlines_reached();

 private:
  std::optional<std::chrono::milliseconds> look_limit(time_point deadline) override;
  void looking(std::optional<time_point> deadline, uint64_t interrupts) override;
  void ended(Woke why) override;
  // Under the lock: the next nudge, which the waiter sees at its next look.
  uint64_t nudge();
  bool looked_since(uint64_t nudge_sent) const { return looking_ && seen_ >= nudge_sent; }

  Options options_;
  std::mutex mutex_;
  std::condition_variable changed_;
  time_point now_ = time_point() + std::chrono::hours(1);
  uint64_t nudges_ = 0, seen_ = 0, interrupts_ = 0;
  int jumps_ = 0;
  bool looking_ = false;
  std::optional<time_point> deadline_;
  std::vector<time_point> reached_;
};

}  // namespace velto_testing
