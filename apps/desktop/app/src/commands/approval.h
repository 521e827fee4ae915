// The user's decision on one action of the ledger: rejecting records it; approving carries
// the action out at once through the transport of its platform and answers the row as it
// then stands. Only a proposed action, or a failed one as a retry, is decided on, and one
// conditional update claims it first, so two approvals, or an approval and the executor,
// never carry one action out twice. Runs on the main thread; the store lock is released for
// every wait on an outside program and only one managed-state lock is held at a time.
#pragma once

#include <string>

#include "core/app_state.h"
#include "velto/json.h"
#include "velto/result.h"

namespace commands {

// Command: {id, approve}. Answers the action record (snake_case keys, then target_name).
velto::Result<velto::OrderedJson> approve_action(velto_app::AppState& state, velto_app::WhatsAppState& wa,
                                                 const std::string& id, bool approve);

}  // namespace commands
