// The setup step: what the desktop application does once its event loop has started (and
// what the headless command harness does without a window): the data folder, the store and
// the three managed states, the resident programs, the tray, the deep-link listener and the
// background threads. Runs once, on the main thread, before any command is handled. What no
// answer waits for (the installed files and the store's repairs over every row) runs after
// the page's first snapshot, or at the end of the step when there is no page.
#pragma once

#include <functional>
#include <thread>
#include <vector>

#include "core/app_state.h"
#include "core/background.h"
#include "velto/result.h"

namespace velto_app {

// What only the window provides; empty members are skipped (the headless harness).
struct SetupHooks {
  std::function<velto::Status(AppHandle&)> create_tray;
  std::function<void(AppHandle&)> attach_deep_links;
  bool start_threads = true;
  // The desktop registers the browser's host (bin/ launcher and every browser's manifest) at
  // each start; the command harness leaves the user's browsers alone.
  bool register_browser_host = true;
  BackgroundPasses passes = background_passes();
  // The window's: the work that waits for the page's first snapshot is left to
  // run_after_first_snapshot. Otherwise it runs at the end of run_setup.
  bool defer_until_first_snapshot = false;
  // Called once that work is done, on the thread that did it (tests wait for it).
  std::function<void()> after_first_snapshot_work;
};

// The running background threads; they stop and are joined when this goes away.
struct ShellThreads {
  std::vector<std::jthread> threads;
};

// Fails (and start-up stops) only when the store cannot be opened ("Failed to initialize
// database: " and the cause) or a thread cannot be started ("failed to spawn thread").
velto::Result<ShellThreads> run_setup(AppHandle& app, const SetupHooks& hooks);

// Starts, on a thread of its own kept in `threads`, what waits for the first snapshot: the
// bundled agent server into bin/, the scheme's handler (with deep links), the native host for
// the built-in extension, then the repairs over every row on a connection of their own, a
// failure logged as "Store repair failed: ..."; when they changed anything the page gets the
// snapshot as "conversations-updated". Fails only with "failed to spawn thread".
velto::Status run_after_first_snapshot(AppHandle& app, const SetupHooks& hooks, ShellThreads& threads);

// The browser extension built into the product, for which the host is registered at start.
inline constexpr const char* kBuiltInExtensionId = "kojmdnbiafhelpcgokjnpamcbdiefhgl";

}  // namespace velto_app
