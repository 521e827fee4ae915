/*
 * Turns inotify events into one-byte codes on a channel. The factory opens an inotify descriptor
 * and an eventfd for each watcher and starts its thread, which sends the code once per counted
 * event; folders are added afterwards through watch. Senders and the channel's reader share a
 * queue under a mutex, and the reader sleeps on a clock that each send interrupts.
 */
#include "platform/watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

namespace velto_app::platform {

using velto::fail;

// The code is queued before the interrupt, so a woken reader finds it, and the lock is released
// first so that the reader need not wait for it.
void CodeChannel::send(uint8_t code) {
  {
    std::lock_guard lock(mutex_);
    codes_.push_back(code);
  }
  clock_.interrupt();
}

std::optional<uint8_t> CodeChannel::take() {
  std::lock_guard lock(mutex_);
  if (codes_.empty()) return std::nullopt;
  uint8_t code = codes_.front();
  codes_.pop_front();
  return code;
}

std::optional<uint8_t> CodeChannel::next(std::stop_token stop, std::optional<velto::Clock::time_point> deadline) {
  for (;;) {
    // An interrupt only means "look again": the loop returns to the queue and waits once more if
    // it is empty.
    if (auto code = take()) return code;
    // After a stop or the deadline, a code that is already there is still taken.
    if (clock_.wait_until(stop, deadline) != velto::Clock::Woke::Interrupted) return take();
  }
}

std::optional<uint8_t> CodeChannel::receive(std::stop_token stop) { return next(stop, std::nullopt); }

std::optional<uint8_t> CodeChannel::receive_until(std::stop_token stop, std::chrono::steady_clock::time_point deadline) {
  return next(stop, deadline);
}

namespace {

constexpr uint32_t kCounted = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO;

std::string system_text(int err) { return std::strerror(err); }

class InotifyWatcher : public FolderWatcher {
 public:
  InotifyWatcher(int inotify_fd, int wake_fd) : fd_(inotify_fd), wake_(wake_fd) {}
  // The thread is joined before the descriptors are closed, since it polls both and their numbers
  // could be reused. If the thread did not start, only the closing is left.
  ~InotifyWatcher() override {
    if (reader_.joinable()) {
      const uint64_t one = 1;
      (void)::write(wake_, &one, sizeof one);
      reader_.join();
    }
    ::close(fd_);
    ::close(wake_);
  }

  velto::Status start(CodeChannel& channel, uint8_t code) {
    try {
      reader_ = std::thread([this, &channel, code] { read_loop(channel, code); });
    } catch (const std::system_error& e) {
      return fail(std::string(e.what()));
    }
    return {};
  }

  velto::Status watch(const std::filesystem::path& folder) override {
    // IN_ONLYDIR makes a path that is not a folder fail. A second call with another folder adds it
    // beside the first.
    if (::inotify_add_watch(fd_, folder.c_str(), kCounted | IN_ONLYDIR) < 0) return fail(system_text(errno));
    return {};
  }

 private:
  void read_loop(CodeChannel& channel, uint8_t code) {
    // Aligned because event headers are read in place. A record needs at most 16 + 255 + 1 = 272
    // bytes, so one fits at any time.
    alignas(inotify_event) std::array<char, 16 * 1024> buf;
    std::array<pollfd, 2> fds{pollfd{fd_, POLLIN, 0}, pollfd{wake_, POLLIN, 0}};
    for (;;) {
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // The wake is checked first, so destruction does not wait for pending events to be read.
      if (fds[1].revents != 0) return;
      if ((fds[0].revents & POLLIN) == 0) continue;
      ssize_t n = ::read(fd_, buf.data(), buf.size());
      if (n <= 0) continue;  // EAGAIN or EINTR: poll again
      for (ssize_t at = 0; at < n;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buf.data() + at);
        if ((ev->mask & kCounted) != 0) channel.send(code);
        // Records vary in length: a 16-byte header with len 16 puts the next one 32 bytes on.
        at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      }
    }
  }

  int fd_;
  int wake_;
  std::thread reader_;
};

class InotifyFactory : public WatchFactory {
 public:
  velto::Result<std::unique_ptr<FolderWatcher>> create(CodeChannel& channel, uint8_t code) override {
    int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return fail(system_text(errno));
    int wake = ::eventfd(0, EFD_CLOEXEC);
    if (wake < 0) {
      // close may change errno, so the cause is saved first.
      int err = errno;
      ::close(fd);
      return fail(system_text(err));
    }
    auto w = std::make_unique<InotifyWatcher>(fd, wake);
    // On failure w is destroyed here, which closes both descriptors.
    if (auto r = w->start(channel, code); !r) return fail(r.error());
    return std::unique_ptr<FolderWatcher>(std::move(w));
  }
};

}  // namespace

WatchFactory& inotify_watch_factory() {
  static InotifyFactory factory;
  return factory;
}

}  // namespace velto_app::platform
