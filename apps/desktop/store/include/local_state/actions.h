// The desktop's access to the action ledger: its own action record (the row's columns in
// snake_case plus the concerned conversation's name) and the operations that add, read,
// list, cancel and update actions. Free functions over a borrowed connection; the caller
// serialises use of it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velto/db.h"
#include "velto/json.h"
#include "velto/result.h"

namespace local_state {

using OptText = std::optional<std::string>;

struct Action {
  std::string id;
  std::string created_by;
  std::string type;
  OptText source_platform;
  OptText source_conversation_id;
  OptText source_message_id;
  OptText from_connection_id;
  OptText target_kind;
  OptText target_ref;
  OptText payload;
  std::string status;
  OptText result;
  OptText error;
  std::string created_at;
  std::string updated_at;
  OptText target_name;  // derived: the name of the conversation the action concerns
};

// Keys in field order, absent values as null.
velto::OrderedJson to_json(const Action& action);

// What add_action stores; absent values are NULL. Nothing is validated here.
struct NewAction {
  std::string created_by;
  std::string type;
  OptText source_platform;
  OptText source_conversation_id;
  OptText source_message_id;
  OptText from_connection_id;
  OptText target_kind;
  OptText target_ref;
  OptText payload;
};

velto::Result<Action> add_action(velto::Db& db, const NewAction& action);
// One action by its id.
velto::Result<Action> get_action(velto::Db& db, const std::string& id);
// At most limit actions, newest first, optionally of one status.
velto::Result<std::vector<Action>> list_actions(velto::Db& db, const OptText& status, int64_t limit);
// Only a proposed action becomes cancelled (result "not_needed"), in one conditional update.
velto::Result<Action> cancel_action(velto::Db& db, const std::string& id);
// Replaces the status; a result or an error is written only when given.
velto::Result<Action> update_action_status(velto::Db& db, const std::string& id, const std::string& status,
                                           const OptText& result, const OptText& error);
// Edits the payload of a proposed action; any other status is refused.
velto::Result<Action> update_action_payload(velto::Db& db, const std::string& id, const std::string& payload);
// Reads the sixteen values of a row in the order of Action.
velto::Result<Action> row_to_action(const velto::Stmt& row);

}  // namespace local_state
