// Steps that the file watcher and the ingest pass call at their places while the work of
// each is owned by another subsystem: each is an empty place here until that work lands.
// Each may be called from any background thread.
#pragma once

#include "shell/app_state.h"
#include "velto/db.h"

namespace velto_app {

// Will consume the declare requests in requests/ (each read, deleted, then declared and
// focused); arrives with the browser profiles, plans and declarations. Does nothing yet.
void process_declare_requests(AppHandle& app);

// Will write the connection plan of every browser profile that has a presence record, from
// this connection; arrives with the browser profiles, plans and declarations. Does nothing yet.
void push_plan_to_all_instances(velto::Db& db);

// Ingests the recent iMessage conversations on a connection of its own, logging its
// failures (the iMessage connector's refresh).
void refresh_imessage_to_db();

}  // namespace velto_app
