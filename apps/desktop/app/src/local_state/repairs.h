// Repairs and backfills that every opening runs after the migrations, so that data
// stored by older versions gains what later versions derive. Every repair is idempotent.
// Operates on a borrowed connection.
#pragma once

#include "velto/db.h"

namespace local_state {

// The opening's repairs in their order. The repairs themselves (method repair,
// connection-id and participant backfills, recency, opaque person names) arrive with
// conversation ingest; until then this is where they are run from.
velto::Status run_opening_repairs(velto::Db& db);

}  // namespace local_state
