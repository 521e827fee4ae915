/*
 * Forwards each step to the connector or browser bridge that does the work, so callers can depend
 * on this small header alone.
 */
#include "shell/awaited_steps.h"

#include "connectors/imessage_commands.h"
#include "native_messaging/declarations.h"
#include "native_messaging/plans.h"

namespace velto_app {

void process_declare_requests(AppHandle& app) { native_messaging::process_declare_requests(app); }

void push_plan_to_all_instances(velto::Db& db) { native_messaging::push_plan_to_all_instances(db); }

void refresh_imessage_to_db() { imessage::refresh_imessage_to_db(); }

}  // namespace velto_app
