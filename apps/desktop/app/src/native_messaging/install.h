// Registering the desktop application as the browser extension's native-messaging host: the
// launcher script in the base directory's bin/ and the host manifest "com.velto.bridge.json"
// in the NativeMessagingHosts folder of every Chromium-family browser found. Paths are read
// from the environment at each call; the executable override is process-wide. Any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "native_messaging/host.h"
#include "velto/json.h"
#include "velto/result.h"

namespace velto_app::native_messaging {

namespace fs = std::filesystem;

// The program that runs the host, beside the desktop program.
inline constexpr const char* kHostProgram = "app";

// bin/velto-native-host under the base directory, mode 0700.
fs::path host_script_path();
// The NativeMessagingHosts folder of every browser folder that exists, in table order: the
// macOS folders under ~/Library/Application Support, then those under $XDG_CONFIG_HOME
// (~/.config when unset). Empty without a home directory.
std::vector<fs::path> manifest_dirs();

// The program the launcher runs: `app` in the folder of this process's own executable
// (the desktop program lives beside it) unless overridden (the command harness installs
// for the built `app`). An empty path removes the override.
void set_host_executable(fs::path path);

// The launcher's text for a base directory and an executable.
std::string launcher_script(std::string_view base, std::string_view executable);
// The manifest allowing one extension, for a launcher path.
velto::Json host_manifest(std::string_view extension_id, std::string_view launcher);

// Writes the launcher and every browser's manifest; the summary names what was written.
velto::Result<std::string> install_manifest(std::string_view extension_id);
// The launcher exists and at least one browser's folder holds the manifest.
bool is_installed();

// The commands "setup_native_messaging" (refuses an id that is not 32 letters a to p) and
// "native_messaging_status" ({"installed": bool}).
velto::Result<std::string> setup_native_messaging(const std::string& extension_id);
velto::Json native_messaging_status();

}  // namespace velto_app::native_messaging
