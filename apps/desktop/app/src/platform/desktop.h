// The desktop mode of `app`: one instance per user, the window "main" with the embedded
// page in a web view, the command bridge and events between page and backend, the opener,
// the setup step and the event loop. Everything here runs on the main thread except
// AppHandle::emit and the window requests, which hand their work to it.
#pragma once

namespace velto_app::platform {

// Returns only when start-up fails or another instance took the launch; otherwise the
// process ends from inside when the event loop ends.
int run_desktop(int argc, char** argv);

}  // namespace velto_app::platform
