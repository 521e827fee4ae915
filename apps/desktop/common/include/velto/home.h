// The user's home folder and Velto's base directory, read from the environment at every
// call; nothing is cached or created. Both programs take their base directory from here.
// Thread-safe as long as no thread changes the environment.
#pragma once

#include <filesystem>

#include "velto/result.h"

namespace velto {

// How a set VELTO_HOME is taken: the desktop trims white space around it, the agent
// server uses it as given. Either way a value that is blank or not valid UTF-8 counts as unset.
enum class VeltoHomeValue { trimmed, as_given };

// Whether a HOME that is not valid UTF-8 still counts (the desktop) or is skipped for the
// password database (the agent server).
enum class HomeValue { any, utf8_only };

// HOME when set and not empty, else the password database's entry; "No home directory"
// when neither is known.
Result<std::filesystem::path> user_home_dir(HomeValue rule = HomeValue::any);

// VELTO_HOME per `rule`, else <home>/.velto; fails with user_home_dir's error.
Result<std::filesystem::path> velto_home_from_env(VeltoHomeValue rule, HomeValue home_rule = HomeValue::any);

}  // namespace velto
