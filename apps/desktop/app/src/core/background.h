// The desktop's periodic background threads: each sleeps, runs one pass to its end, reads
// its period again and sleeps again, so passes never overlap and a changed setting counts
// from the next wait. Waits end early when the thread is asked to stop.
#pragma once

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>
#include <thread>

#include "core/app_state.h"
#include "velto/result.h"

namespace velto_app {

struct PeriodicThread {
  std::string name;
  std::chrono::milliseconds first_wait;
  std::function<std::chrono::milliseconds()> next_wait;  // read after every pass
  std::function<void()> pass;                            // reports its own failures
};

// Fails with "failed to spawn thread" when the system refuses a thread.
velto::Result<std::jthread> start_periodic(PeriodicThread spec);
// A thread that runs one long loop of its own (the file watcher).
velto::Result<std::jthread> start_loop(std::function<void(std::stop_token)> loop);

// The work of each background thread. A member left empty means that its thread does not
// start (see background_passes.cpp).
struct BackgroundPasses {
  std::function<void(std::stop_token, AppHandle&)> file_watcher;
  std::function<void(AppHandle&)> execute_approved_actions;
  std::function<void(AppHandle&)> refresh_notifications;
  std::function<void(AppHandle&)> periodic_sync;
};
BackgroundPasses background_passes();

// First waits and fixed periods of the three periodic threads.
inline constexpr std::chrono::seconds kExecutorFirstWait{5};
inline constexpr std::chrono::seconds kExecutorPeriod{5};
inline constexpr std::chrono::seconds kNotifPollFirstWait{8};
inline constexpr std::chrono::seconds kPeriodicSyncFirstWait{120};

}  // namespace velto_app
