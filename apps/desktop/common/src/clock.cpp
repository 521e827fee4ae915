/*
 * Lets a thread sleep in poll on the caller's descriptors until one is ready, a deadline passes, a
 * stop is requested or the wait is interrupted. Each poll also covers an eventfd that wake writes
 * to. interrupt raises a counter before it wakes, so wait_until can tell an interruption from a
 * bare wake, which only makes it look again.
 */
#include "velto/clock.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace velto {

Clock::Clock() : wake_fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

Clock::~Clock() {
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

Clock::time_point Clock::now() { return std::chrono::steady_clock::now(); }

// Rounded up, so 1.2 ms left gives 2 ms and the poll does not end just short of the deadline; a
// deadline already past gives 0.
std::optional<std::chrono::milliseconds> Clock::look_limit(time_point deadline) {
  return std::max(std::chrono::milliseconds(0), std::chrono::ceil<std::chrono::milliseconds>(deadline - now()));
}

void Clock::wake() {
  uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
}

void Clock::interrupt() {
  interrupts_.fetch_add(1);
  wake();
}

Clock::Woke Clock::wait_until(std::stop_token stop, std::optional<time_point> deadline, std::span<pollfd> fds) {
  std::stop_callback on_stop(stop, [this] { wake(); });
  // The clock's own descriptor last; poll leaves a negative one of the caller's out.
  std::vector<pollfd> all(fds.begin(), fds.end());
  all.push_back({wake_fd_, POLLIN, 0});
  const auto end = [&](Woke why) {
    ended(why);
    return why;
  };
  for (;;) {
    // Drained before the looks, so a wake from now on is seen by the poll below.
    uint64_t wakes = 0;
    (void)!::read(wake_fd_, &wakes, sizeof wakes);
    if (stop.stop_requested()) return end(Woke::Stopped);
    // taken_ is the count last reported: an interrupt that came between two waits ends the next
    // one, and several at once end only one.
    if (const uint64_t given = interrupts_.load(); given != taken_) {
      taken_ = given;
      return end(Woke::Interrupted);
    }
    std::optional<std::chrono::milliseconds> limit;
    if (deadline) {
      if (now() >= *deadline) return end(Woke::Deadline);
      limit = look_limit(*deadline);
    }
    looking(deadline, taken_);
    for (auto& p : all) p.revents = 0;
    // A longer limit is cut to 1 << 30 ms; the loop then finds the deadline still ahead and polls
    // again.
    const int rc = ::poll(all.data(), all.size(), limit ? static_cast<int>(std::min<int64_t>(limit->count(), 1 << 30)) : -1);
    if (rc < 0 && errno != EINTR) return end(Woke::Stopped);
    if (stop.stop_requested()) return end(Woke::Stopped);
    for (size_t i = 0; i + 1 < all.size(); ++i) fds[i].revents = all[i].revents;
    if (std::any_of(all.begin(), all.end() - 1, [](const pollfd& p) { return p.revents != 0; }))
      return end(Woke::Ready);
  }
}

}  // namespace velto
