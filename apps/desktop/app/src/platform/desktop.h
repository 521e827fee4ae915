// The desktop mode of `app`: one instance per user, the window "main" with the embedded
// page in a web view, the command bridge and events between page and backend, the opener,
// the setup step and the event loop. Everything here runs on the main thread except
// AppHandle::emit and the window requests, which hand their work to it.
#pragma once

#include <functional>

#include "app_state.h"

namespace velto_app::platform {

struct DesktopOptions {
  // Called on the main thread once the setup step is done (tests drive the window with it).
  std::function<void(AppHandle&)> after_setup;
};

// Returns only when start-up fails or another instance took the launch; otherwise the
// process ends from inside when the event loop ends.
int run_desktop(int argc, char** argv, DesktopOptions options = {});

}  // namespace velto_app::platform
