// The debug bundle: a summary of the installation (no message content, no setting value),
// the bridge's two logs and the browser profiles' presence records, zipped onto the Desktop
// and shown in the file manager. Runs on the main thread; the AppState lock is held only
// while the two store sections are read.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "core/app_state.h"
#include "velto/result.h"

namespace velto_app {

inline constexpr const char* kAppVersion = "0.1.1";

// The summary text, every line ending in a line feed; without a sound lock the connection
// and message sections are left out.
std::string debug_summary(AppState& state);

// The Desktop folder: $XDG_DESKTOP_DIR, else `xdg-user-dir DESKTOP`, else ~/Desktop, created
// when missing; the home folder when none of them can be had.
std::filesystem::path desktop_dir();

// How long zip may run before it is killed.
inline constexpr std::chrono::milliseconds kZipTimeLimit = std::chrono::seconds(60);

// Writes debug-summary.txt (mode 0600), zips it with the logs and presence records (only
// those that are plain files, never symbolic links) into "velto-debug-%Y%m%d-%H%M%S.zip"
// (or "-2", "-3", … before ".zip" when that name is taken; mode 0600), reveals its folder
// and answers the archive's path. A zip that fails, or is still running at the time limit
// (and is then killed), leaves no archive behind.
velto::Result<std::string> export_debug_bundle(AppState& state);
// The same with another time limit.
velto::Result<std::string> export_debug_bundle_within(AppState& state, std::chrono::milliseconds zip_limit);

}  // namespace velto_app
