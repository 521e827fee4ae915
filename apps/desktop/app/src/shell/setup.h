// The setup step: what the desktop application does once its event loop has started (and
// what the headless command harness does without a window): the data folder, the store and
// the three managed states, the resident programs, the tray, the deep-link listener and the
// background threads. Runs once, on the main thread, before any command is handled.
#pragma once

#include <functional>
#include <thread>
#include <vector>

#include "shell/app_state.h"
#include "shell/background.h"
#include "velto/result.h"

namespace velto_app {

// What only the window provides; empty members are skipped (the headless harness).
struct SetupHooks {
  std::function<velto::Status(AppHandle&)> create_tray;
  std::function<void(AppHandle&)> attach_deep_links;
  bool start_threads = true;
  BackgroundPasses passes = background_passes();
};

// The running background threads; they stop and are joined when this goes away.
struct ShellThreads {
  std::vector<std::jthread> threads;
};

// Fails (and start-up stops) only when the store cannot be opened ("Failed to initialize
// database: " and the cause) or a thread cannot be started ("failed to spawn thread").
velto::Result<ShellThreads> run_setup(AppHandle& app, const SetupHooks& hooks);

// The browser extension built into the product, for which the host is registered at start.
inline constexpr const char* kBuiltInExtensionId = "kojmdnbiafhelpcgokjnpamcbdiefhgl";

}  // namespace velto_app
