// The user's home folder and Velto's base directory, read from the environment at every
// call; nothing is cached or created. Both programs take their base directory from here.
// Thread-safe as long as no thread changes the environment.
#pragma once

#include <filesystem>

#include "velto/result.h"

namespace velto {

// Whether a HOME that is not valid UTF-8 still counts (the desktop) or is skipped for the
// password database (the agent server).
enum class HomeValue { any, utf8_only };

// HOME when set and not empty, else the password database's entry; "No home directory"
// when neither is known.
Result<std::filesystem::path> user_home_dir(HomeValue rule = HomeValue::any);

// VELTO_HOME with white space around it trimmed, else <home>/.velto; a value that is blank
// or not valid UTF-8 counts as unset. Fails with user_home_dir's error. Both programs use
// this one rule, so their exchange files always meet in the same folder.
Result<std::filesystem::path> velto_home_from_env(HomeValue home_rule = HomeValue::any);

}  // namespace velto
