// The approved-action executor: while the user has agent auto-send on, carries out the
// actions already "approved" (chiefly agents' direct sends) through the transports of the
// approval command. Each action is claimed (approved to executing) before it is carried
// out, so an approval in the page never sends it a second time. Called by the executor
// thread, one pass at a time; the store lock is taken for each step and never held while an
// outside program is waited for.
#pragma once

#include <string>

#include "commands/carry_out.h"
#include "core/app_state.h"
#include "velto/db.h"
#include "velto/outcome.h"
#include "velto/result.h"

namespace commands {

// One pass: nothing unless the setting agent_autosend_enabled is exactly "true"; then the
// 20 newest approved actions of an executable type (send, reply, delegate, rsvp, event,
// follow), newest first. Reports nothing; failures are written into the actions' rows.
void execute_approved_actions(velto_app::AppHandle& app);

}  // namespace commands
