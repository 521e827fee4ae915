// The settings table (text values under text keys) and the reset that empties every
// table of the store. Operates on a borrowed connection.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "velto/db.h"

namespace local_state {

// The value, or none when no row has the key ("get_setting: " and the cause on failure; a
// NULL value is such a failure). Read through the kernel's one reader of the table.
velto::Result<std::optional<std::string>> get_setting(velto::Db& db, std::string_view key);
velto::Status set_setting(velto::Db& db, std::string_view key, std::string_view value);
// set_setting with SQLite's text alone as its error.
velto::Status write_setting(velto::Db& db, std::string_view key, std::string_view value);
// Removes the key's row; a missing key is no failure. Errors are SQLite's text alone.
velto::Status delete_setting(velto::Db& db, std::string_view key);
// Keys that begin with the prefix (compared literally and case-sensitively), with that one
// prefix removed, mapped to their values. Errors are SQLite's text alone.
velto::Result<std::map<std::string, std::string>> list_settings_prefixed(velto::Db& db, std::string_view prefix);
// A switch counts as on only when its value is exactly "true".
bool setting_is_true(velto::Db& db, std::string_view key);

// Empties every table in one transaction, keeps the schema; gives the number of tables.
velto::Result<int64_t> reset_all_data(velto::Db& db);

}  // namespace local_state
