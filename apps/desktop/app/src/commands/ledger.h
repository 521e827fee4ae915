// The page's direct access to the action ledger: the approval queue's listing, adding an
// action, editing a draft's text and dismissing a draft. Each command takes the shared store
// connection of AppState, holds its lock for the whole run and answers the desktop action
// record (snake_case keys in column order, outcomeUnknown and isSend, then target_name).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/app_state.h"
#include "local_state/actions.h"
#include "velto/json.h"
#include "velto/result.h"

namespace commands {

inline constexpr int64_t kDefaultActionListLimit = 50;

// At most limit actions (50 when absent), newest first, only those of exactly this status
// when one is given. A negative limit is refused.
velto::Result<velto::OrderedJson> list_actions(velto::Db& db, const std::optional<std::string>& status,
                                               const std::optional<int64_t>& limit);

// Records a new "proposed" action; only a text no transport could carry (a NUL character)
// is refused. The creator defaults to "user".
velto::Result<velto::OrderedJson> add_action(velto::Db& db, const std::optional<std::string>& created_by,
                                             const std::string& action_type,
                                             const std::optional<std::string>& source_platform,
                                             const std::optional<std::string>& source_conversation_id,
                                             const std::optional<std::string>& source_message_id,
                                             const std::optional<std::string>& from_connection_id,
                                             const std::optional<std::string>& target_kind,
                                             const std::optional<std::string>& target_ref,
                                             const std::optional<std::string>& payload);

// Replaces the text of a draft; an action that has left "proposed" keeps what it had, and so
// does a draft whose new text no transport could carry.
velto::Result<velto::OrderedJson> update_action_payload(velto::Db& db, const std::string& id,
                                                        const std::string& payload);

// Dismisses a proposed action (status "cancelled", result "not_needed"); any other status
// is refused and nothing changes.
velto::Result<velto::OrderedJson> cancel_action(velto::Db& db, const std::string& id);

}  // namespace commands
