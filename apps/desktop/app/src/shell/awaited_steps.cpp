#include "shell/awaited_steps.h"

#include "connectors/imessage_commands.h"

namespace velto_app {

void process_declare_requests(AppHandle&) {}

void push_plan_to_all_instances(velto::Db&) {}

void refresh_imessage_to_db() { imessage::refresh_imessage_to_db(); }

}  // namespace velto_app
