// The exchange files of the desktop's base directory (velto_home): thin forms of the
// shared exchange library for the host and the desktop commands. Thread-safe.
#pragma once

#include <filesystem>

#include "native_messaging/exchange/bridge_files.h"

namespace velto_app::native_messaging {

std::filesystem::path requests_dir();
std::filesystem::path instances_dir();
// Appends to activity.jsonl, keeping its last 400 lines.
void append_activity(const velto::Json& value);
// Rewrites events/data-changed, the signal for the desktop's file watcher.
void touch_data_event();

}  // namespace velto_app::native_messaging
