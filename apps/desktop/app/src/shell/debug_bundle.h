// The debug bundle: a summary of the installation (no message content, no setting value),
// the bridge's two logs and the browser profiles' presence records, zipped onto the Desktop
// and shown in the file manager. Runs on the main thread; the AppState lock is held only
// while the two store sections are read.
#pragma once

#include <filesystem>
#include <string>

#include "shell/app_state.h"
#include "velto/result.h"

namespace velto_app {

inline constexpr const char* kAppVersion = "0.1.1";

// The summary text, every line ending in a line feed; without a sound lock the connection
// and message sections are left out.
std::string debug_summary(AppState& state);

// The Desktop folder: $XDG_DESKTOP_DIR, else `xdg-user-dir DESKTOP`, else ~/Desktop, created
// when missing; the home folder when none of them can be had.
std::filesystem::path desktop_dir();

// Writes debug-summary.txt (mode 0600), zips it with the logs and presence records into
// "velto-debug-%Y%m%d-%H%M%S.zip" (or "-2", "-3", … before ".zip" when that name is taken;
// mode 0600), reveals its folder and answers the archive's path.
velto::Result<std::string> export_debug_bundle(AppState& state);

}  // namespace velto_app
