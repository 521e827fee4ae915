// Where the agent server finds the desktop's base directory and database, and the one way
// it opens that database: an existing file, read-write, a connection per tool call.
// Paths are computed from the environment at every call; nothing is cached.
#pragma once

#include <filesystem>

#include "velto/db.h"

namespace velto_mcp {

// VELTO_HOME when set, valid UTF-8 and not blank (trimmed, as the desktop reads it), else
// ~/.velto. Stops the process with "no home directory" when neither can be had.
std::filesystem::path velto_home();
// VELTO_DB_PATH when set and valid UTF-8 (used as given), else ~/.velto/data/velto.db;
// VELTO_HOME has no say here.
std::filesystem::path db_path();
// Opens db_path() without creating it, busy timeout 15 s, foreign keys on. The journal
// mode and the schema are the desktop's; nothing is created or migrated. The default path
// is refused when its data folder or its file is a link, and opened following none.
velto::Result<velto::Db> open_db();

}  // namespace velto_mcp
