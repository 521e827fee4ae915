// The kernel's ledger capabilities: list the action ledger newest first, and propose a typed
// draft in status "proposed". Free functions over a borrowed connection; no locks.
#pragma once

#include <string_view>
#include <vector>

#include "velto/db.h"
#include "velto_kernel/capability.h"
#include "velto_kernel/records.h"

namespace velto_kernel {

CapResult<std::vector<Action>> list_actions(::velto::Db& db, const ListActionsInput& input);
CapResult<ProposedActionOutput> propose_action(::velto::Db& db, std::string_view actor,
                                               const ProposeActionInput& input);

CapResult<ListActionsOutput> execute_list_actions(const CapabilityContext& ctx, ListActionsInput input);
CapResult<ProposedActionOutput> execute_propose_action(const CapabilityContext& ctx,
                                                       ProposeActionInput input);

}  // namespace velto_kernel
