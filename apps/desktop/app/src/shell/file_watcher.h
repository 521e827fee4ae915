// The file watcher thread: watches events/ and requests/ under the base directory and the
// user's Library/Messages, gathers the codes their changes send into batches, and reacts to
// each batch once: declare requests for requests/, else an iMessage refresh (for Messages,
// when enabled) and one ingest pass. Everything runs on the watcher's own thread, so two
// batches are never handled at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>

#include "platform/watch.h"
#include "core/app_state.h"

namespace velto_app {

// The sources' codes.
inline constexpr uint8_t kEventsCode = 0;
inline constexpr uint8_t kMessagesCode = 1;
inline constexpr uint8_t kRequestsCode = 2;

// The time the batches are measured by: the monotonic clock unless a test hands in its own.
struct BatchClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  // The channel's next code, before the deadline when there is one; none on a time-out or a stop.
  std::function<std::optional<uint8_t>(std::stop_token, velto_app::platform::CodeChannel&,
                                       std::optional<std::chrono::steady_clock::time_point>)>
      receive;
};

struct FileWatcherOptions {
  // A batch closes after this long without a new code...
  std::chrono::milliseconds quiet{2500};
  // ...or this long after its first, so a steady stream cannot put the pass off for ever.
  std::chrono::milliseconds cap{10000};
  velto_app::platform::WatchFactory* watches = nullptr;  // none: inotify
  BatchClock clock;  // empty: the monotonic clock
  // The reactions; empty ones are the real steps.
  std::function<void(AppHandle&)> declare_requests;
  std::function<void()> refresh_imessage;
  std::function<void(AppHandle&)> ingest;
};

// Runs until the stop is requested; returns early only when events/ cannot get a watcher.
void run_file_watcher(std::stop_token stop, AppHandle& app, const FileWatcherOptions& options);

// The desktop's file watcher thread body, at the real timings.
void start_file_watcher(std::stop_token stop, AppHandle& app);

}  // namespace velto_app
