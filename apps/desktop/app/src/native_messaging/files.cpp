/*
 * Binds the bridge_files functions to this app's home directory, so callers pass no path.
 * velto_home() is asked anew on each call; nothing is cached here.
 */
#include "native_messaging/files.h"

#include "paths.h"

namespace velto_app::native_messaging {

std::filesystem::path requests_dir() { return bridge_files::requests_dir(velto_home()); }
std::filesystem::path instances_dir() { return bridge_files::instances_dir(velto_home()); }
void append_activity(const velto::Json& value) { bridge_files::append_activity(velto_home(), value); }
void touch_data_event() { bridge_files::touch_data_event(velto_home()); }

}  // namespace velto_app::native_messaging
