// The file watcher thread: watches events/ and requests/ under the base directory and the
// user's Library/Messages, gathers the codes their changes send into batches, and reacts to
// each batch once: declare requests for requests/, else an iMessage refresh (for Messages,
// when enabled) and one ingest pass. Everything runs on the watcher's own thread, so two
// batches are never handled at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>

#include "platform/watch.h"
#include "core/app_state.h"
#include "velto/clock.h"

namespace velto_app {

// The sources' codes.
inline constexpr uint8_t kEventsCode = 0;
inline constexpr uint8_t kMessagesCode = 1;
inline constexpr uint8_t kRequestsCode = 2;

struct FileWatcherOptions {
  // A batch closes after this long without a new code...
  std::chrono::milliseconds quiet{2500};
  // ...or this long after its first, so a steady stream cannot put the pass off for ever.
  std::chrono::milliseconds cap{10000};
  velto_app::platform::WatchFactory* watches = nullptr;  // none: inotify
  velto::Clock* clock = nullptr;  // the batches' time; none: a monotonic clock of the watcher's own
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
