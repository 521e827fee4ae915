// The one schema of the store: the idempotent table and index batch and the fixed list
// of column migrations, run at an opening unless the file is marked current.
// Operates on a borrowed connection.
#pragma once

#include <array>
#include <string_view>

#include "velto/db.h"

namespace local_state {

// The migrations, in order: each a statement, or a batch whose first statement adds a column
// and whose rest fills it; one that fails is undone whole and ignored.
extern const std::array<std::string_view, 22> kMigrations;

// The idempotent table and index batch.
std::string_view schema_batch();

// On a file marked kept, only the repairs of what other writers queued. Else the schema
// batch ("Failed to create tables: " and the cause), the migrations, then the repairs over
// the whole store (their own error texts).
velto::Status create_tables(velto::Db& db);

}  // namespace local_state
