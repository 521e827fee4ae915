// The desktop mode of `app`: one instance per user, the window "main" with the embedded
// page in a web view, the command bridge and events between page and backend, the opener,
// the setup step and the event loop. Everything here runs on the main thread except the
// page's commands, which a few bridge workers run (their answers go back through the main
// loop), and AppHandle::emit and the window requests, which hand their work to it.
#pragma once

#include <functional>
#include <string>

#include "core/app_state.h"

namespace velto_app::window {

// Runs the body of an async function in the page and hands over its awaited result as JSON
// text, or "error: " and the reason. Callable from any thread; done runs on the main thread.
using PageRunner = std::function<void(std::string body, std::function<void(std::string)> done)>;

// Chooses a tray menu item by id as a click would; callable from any thread.
using TrayChooser = std::function<void(std::string id)>;

struct DesktopOptions {
  // Called on the main thread once the setup step is done (tests drive the window with it).
  std::function<void(AppHandle&, PageRunner, TrayChooser)> after_setup;
};

// Returns only when start-up fails or another instance took the launch; otherwise the
// process ends from inside when the event loop ends, or after a restart runs the program
// again in its place.
int run_desktop(int argc, char** argv, DesktopOptions options = {});

}  // namespace velto_app::window
