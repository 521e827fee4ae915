// Steps that the file watcher and the ingest pass call at their places while the work of
// each is owned by another subsystem: each forwards to that work, or is an empty place here
// until it lands. Each may be called from any background thread.
#pragma once

#include "shell/app_state.h"
#include "velto/db.h"

namespace velto_app {

// Consumes the declare requests in requests/ (each read, deleted, then declared and
// focused): the browser bridge's declarations.
void process_declare_requests(AppHandle& app);

// Queues the connection plan of every browser profile that has a presence record, from
// this connection: the browser bridge's plans.
void push_plan_to_all_instances(velto::Db& db);

// Ingests the recent iMessage conversations on a connection of its own, logging its
// failures (the iMessage connector's refresh).
void refresh_imessage_to_db();

}  // namespace velto_app
