// Start-up helpers that need no window: the mode choice and running work on a short-lived
// thread with a large stack.
#pragma once

#include <functional>
#include <span>
#include <string>

#include "velto/result.h"

namespace velto_app {

// The desktop program's file name, beside `app`, which runs the window.
inline constexpr const char* kDesktopProgram = "velto-desktop";

// True when any argument, the program path included, is exactly "--native-messaging".
bool wants_native_messaging(std::span<char* const> argv);

inline constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

// Runs work on a new thread with the given stack size and waits for it. Fails with
// "unable to create thread with 8MiB stack" when the thread cannot be created.
velto::Status run_on_big_stack(const std::function<void()>& work, std::size_t stack_bytes = kContextStackBytes);

// A developer's diagnostic: with VELTO_LOG set to "error", "warn", "info" or "debug", log
// lines up to that level go to standard error. Unset (the normal case), nothing is logged.
void install_log_sink_from_env();

}  // namespace velto_app
