// The one schema of the store: the idempotent table and index batch and the fixed list
// of column migrations, run on every opening. Operates on a borrowed connection.
#pragma once

#include <array>
#include <string_view>

#include "velto/db.h"

namespace local_state {

// The migration statements, in order; each one's failure is ignored.
extern const std::array<std::string_view, 17> kMigrations;

// The schema batch ("Failed to create tables: " and the cause), the migrations, then the
// repairs of the opening (their own error texts).
velto::Status create_tables(velto::Db& db);

}  // namespace local_state
