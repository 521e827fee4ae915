// The base directory of the desktop application and the fixed paths beneath it.
// Computed afresh at every call from the environment; nothing here creates folders
// except ensure_data_dir. Thread-safe as long as no thread changes the environment.
#pragma once

#include <filesystem>

#include "velto/json.h"
#include "velto/result.h"

namespace velto_app {

namespace fs = std::filesystem;

// velto::velto_home_from_env (velto/home.h), the rule both programs share; with neither a
// usable VELTO_HOME nor a home directory the program stops with "No home directory".
fs::path velto_home();
// velto::user_home_dir, stopping the program in the same way when there is none.
fs::path user_home();

velto::Status ensure_data_dir();
fs::path data_dir();
fs::path conversations_path();
// bin/velto-mcp, where setup installs the agent server that ships beside the programs.
fs::path installed_mcp_path();

// The command of the same name: {"dataDir","legacyBridgeDir","legacyConversationsPath",
// "mcpProgram","veltoDir"}; "mcpProgram" is installed_mcp_path() when an executable file is
// there, else null.
velto::Json get_data_paths();

}  // namespace velto_app
