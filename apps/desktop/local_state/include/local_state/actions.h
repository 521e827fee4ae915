// The desktop's access to the action ledger: its own action record (the kernel's row plus
// the concerned conversation's name, JSON keys the column names) and the operations that
// add, read, list, cancel and update actions; every write goes through the kernel's ledger.
// Free functions over a borrowed connection; the caller serialises use of it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velto/db.h"
#include "velto/error.h"
#include "velto/json.h"
#include "velto/result.h"
#include "velto_kernel/ledger.h"
#include "velto_kernel/records.h"

namespace local_state {

using OptText = std::optional<std::string>;
using velto_kernel::ActionStatus;

// The kernel's row and one derived value.
struct Action : velto_kernel::Action {
  OptText target_name;  // the name of the conversation the action concerns
  bool operator==(const Action&) const = default;
};

// Keys in field order (the column names, the kernel's two flags outcomeUnknown and isSend,
// then target_name), absent values as null.
velto::OrderedJson to_json(const Action& action);

// What add_action stores; absent values are NULL. Nothing is validated here.
using NewAction = velto_kernel::NewAction;

// Stores a new action in status "proposed".
velto::Result<Action> add_action(velto::Db& db, const NewAction& action);
// One action by its id.
velto::Result<Action> get_action(velto::Db& db, const std::string& id);
// The same, with the kind NotFound when there is no such action; the texts are get_action's.
velto::KindResult<Action> find_action(velto::Db& db, const std::string& id);
// At most limit actions, newest first, optionally of one status.
velto::Result<std::vector<Action>> list_actions(velto::Db& db, std::optional<ActionStatus> status, int64_t limit);
// Only a proposed action becomes cancelled (result "not_needed"), in one conditional update.
velto::Result<Action> cancel_action(velto::Db& db, const std::string& id);
// Replaces the status; a result or an error is written only when given.
velto::Result<Action> update_action_status(velto::Db& db, const std::string& id, ActionStatus status,
                                           const OptText& result, const OptText& error);
// Edits the payload of a proposed action; any other status is refused.
velto::Result<Action> update_action_payload(velto::Db& db, const std::string& id, const std::string& payload);
// The ids of at most 20 approved actions that the executor carries out (sends, replies,
// delegations, answers, events, follows), newest first. The types are chosen before the
// limit, so approved actions it never touches (Later, tasks) cannot keep the sends from it.
// Stops at the first row it cannot read; a statement that cannot run gives none.
std::vector<std::string> approved_executable_ids(velto::Db& db);
// Reads the seventeen values of a row: the kernel's sixteen columns, then target_name.
velto::Result<Action> row_to_action(const velto::Stmt& row);

}  // namespace local_state
