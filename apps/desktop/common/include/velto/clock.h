// The time that background waits run on, and their one wait: until a deadline on this clock,
// a stop, an interrupt or a ready descriptor. Each owner of a wait (a watcher, a relay, a
// supervisor, a request) holds a clock of its own, so an interrupt wakes only its wait; a
// test hands in a clock of its own that moves only when the test moves it.
// Thread-safety: now() and interrupt() from any thread; one thread waits at a time.
#pragma once

#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>

namespace velto {

class Clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  // What ended a wait, in the order they are looked at.
  enum class Woke { Stopped, Ready, Interrupted, Deadline };

  Clock();
  virtual ~Clock();
  Clock(const Clock&) = delete;
  Clock& operator=(const Clock&) = delete;

  // The monotonic clock, unless a test's clock says otherwise.
  virtual time_point now();

  // Waits until `stop` is requested, one of `fds` is readable (its revents set), interrupt()
  // was called (since the last wait that ended by an interrupt), or now() reaches `deadline`
  // (none: no limit).
  Woke wait_until(std::stop_token stop, std::optional<time_point> deadline, std::span<pollfd> fds = {});
  Woke wait_for(std::stop_token stop, std::chrono::milliseconds length) { return wait_until(stop, now() + length); }

  // Ends the wait under way, or the next one.
  void interrupt();

 protected:
  // How long one look may block before the time is read again: the time left, rounded up.
  // A clock that moves only when told answers none and calls wake() when it moves.
  virtual std::optional<std::chrono::milliseconds> look_limit(time_point deadline);
  // Called before each look blocks: the interrupts taken so far.
  virtual void looking(std::optional<time_point> /*deadline*/, uint64_t /*interrupts*/) {}
  // Called when a wait ends.
  virtual void ended(Woke /*why*/) {}
  // Makes the waiting thread look at the time, the stop and the interrupts again.
  void wake();

 private:
  int wake_fd_;
  std::atomic<uint64_t> interrupts_{0};
  uint64_t taken_ = 0;  // the waiting thread's alone
};

}  // namespace velto
