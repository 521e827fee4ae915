#include "shell/ingest_pass.h"

#include "commands/inbox.h"
#include "commands/legacy_bridge.h"
#include "local_state/open.h"
#include "native_messaging/plans.h"

namespace velto_app {

void emit_snapshot(AppHandle& app, velto::Db& db) {
  if (auto snapshot = commands::db_velto_data_json(db)) app.emit("conversations-updated", velto::Json(std::move(*snapshot)));
}

void ingest_and_emit(AppHandle& app) {
  auto db = local_state::init();
  if (!db) return;
  // A file that fails stays for the next pass; the page still hears of what is stored.
  (void)commands::ingest_legacy_bridge_files(*db);
  emit_snapshot(app, *db);
  native_messaging::push_plan_to_all_instances(*db);
}

}  // namespace velto_app
