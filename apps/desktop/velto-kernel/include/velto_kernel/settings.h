// The one reader of a value in the settings table, for the kernel, the store and the agent
// server (the store's settings module writes the table). Free function over a borrowed
// connection; errors are SQLite's text alone.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "velto/db.h"

namespace velto_kernel {

// How a row whose value is NULL reads.
enum class NullSetting {
  kAbsent,      // as no value
  kUnreadable,  // as a failure: the column's type error
};

// The value stored under key; none when no row has the key.
::velto::Result<std::optional<std::string>> read_setting(::velto::Db& db, std::string_view key,
                                                         NullSetting null_value = NullSetting::kAbsent);

}  // namespace velto_kernel
