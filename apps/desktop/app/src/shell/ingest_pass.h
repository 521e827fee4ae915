// The ingest pass: pending legacy bridge files into the store, the conversation snapshot to
// the page as "conversations-updated", then the connection plan to every browser profile.
// Run by the file watcher, the periodic sync and the first mail sync; it takes no AppState
// lock and works on a connection of its own, so it may run on any thread beside the others.
#pragma once

#include "core/app_state.h"

namespace velto_app {

// Reports nothing: a store that cannot be opened skips the pass, a snapshot that cannot be
// built skips the event.
void ingest_and_emit(AppHandle& app);

// The conversation snapshot of `db` to the page as "conversations-updated"; a snapshot that
// cannot be built sends nothing.
void emit_snapshot(AppHandle& app, velto::Db& db);

}  // namespace velto_app
