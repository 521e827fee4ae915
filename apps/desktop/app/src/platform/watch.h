// File-change notification for the file watcher: watchers of single folders (not their
// subfolders) that send a one-byte code into one channel shared by all of them whenever an
// entry is created or modified there. On this system the notifications come from inotify;
// tests hand the watcher loop a double that feeds codes itself. Knows no toolkit.
// Thread-safety: a channel is sent to from any thread and read by one; a watcher's
// notifications arrive on a thread of its own, which it stops and joins when destroyed.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

#include "velto/clock.h"
#include "velto/result.h"

namespace velto_app::platform {

// Unbounded and never closed: its reader keeps it alive for as long as it reads. Its reader
// waits on the channel's clock (its own, unless one is given), which each send interrupts.
class CodeChannel {
 public:
  CodeChannel() : own_clock_(std::make_unique<velto::Clock>()), clock_(*own_clock_) {}
  explicit CodeChannel(velto::Clock& clock) : clock_(clock) {}
  void send(uint8_t code);
  // The next code, waiting without a limit; none once a stop is requested.
  std::optional<uint8_t> receive(std::stop_token stop);
  // The next code if one comes before the deadline (on the channel's clock); none on
  // time-out or a stop.
  std::optional<uint8_t> receive_until(std::stop_token stop, std::chrono::steady_clock::time_point deadline);

 private:
  std::optional<uint8_t> next(std::stop_token stop, std::optional<velto::Clock::time_point> deadline);
  std::optional<uint8_t> take();

  std::unique_ptr<velto::Clock> own_clock_;
  velto::Clock& clock_;
  std::mutex mutex_;
  std::deque<uint8_t> codes_;
};

// One folder's watcher; its code goes into the channel it was made with.
class FolderWatcher {
 public:
  virtual ~FolderWatcher() = default;
  // Starts watching the folder, non-recursively. The error is the system's text.
  virtual velto::Status watch(const std::filesystem::path& folder) = 0;
};

class WatchFactory {
 public:
  virtual ~WatchFactory() = default;
  // The error is the system's text. The channel must outlive the watcher.
  virtual velto::Result<std::unique_ptr<FolderWatcher>> create(CodeChannel& channel, uint8_t code) = 0;
};

// inotify: creations, modifications, finished writes and entries renamed into the folder
// count (writers put a temporary name in place by a rename); deletions, renames out and
// attribute changes do not, nor do the facility's own overflow and error reports.
WatchFactory& inotify_watch_factory();

}  // namespace velto_app::platform
