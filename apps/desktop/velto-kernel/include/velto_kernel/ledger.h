// The kernel's ledger: the one writer of `actions` (every insert and every update of a row
// goes through insert_action and update_action, whoever the caller), and the ledger
// capabilities: list newest first, propose a typed draft in status "proposed". Free functions
// over a borrowed connection; no locks: the caller serialises use of its connection.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto/db.h"
#include "velto/result.h"
#include "velto_kernel/capability.h"
#include "velto_kernel/records.h"

namespace velto_kernel {

// The columns a new action is given; absent values are stored as NULL. Only what no
// transport could carry is checked (see unsendable_text).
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

// How a writer words its failures: each context is followed by the store's text.
struct InsertContexts {
  std::string_view draw_id;  // drawing the new id
  std::string_view insert;   // preparing or running the insert
};

// The types that send a message: "send", "reply", "delegate".
inline constexpr std::array<std::string_view, 3> kSendTypes = {"send", "reply", "delegate"};
bool is_send(std::string_view type);
// The sends the send policy guards, which alone an agent may send directly or approve:
// "reply", "send".
inline constexpr std::array<std::string_view, 2> kGuardedSendTypes = {"reply", "send"};
bool is_guarded_send(std::string_view type);

// Why an action's texts cannot be handed on to the program that carries it out, if so: a
// NUL character, which ends a program's argument where it stands, in a column a transport
// passes on (type, source_platform, source_conversation_id, source_message_id,
// from_connection_id, target_kind, target_ref, payload) or, for an "event", in any key or
// text of its JSON payload. The text names the column (or the payload's member).
std::optional<std::string> unsendable_text(const NewAction& action);
std::optional<std::string> unsendable_text(const Action& action);
// The same for a payload alone, judged as the payload of an action of this type.
std::optional<std::string> unsendable_payload(std::string_view type, std::string_view payload);

// Draws a new id ("act_" and 12 hex digits) and stores the action in the given status
// ("proposed" for a draft, "approved" for a direct send); result and error stay NULL and
// both times are now. Gives the new id. An unsendable text (above) is refused with its text
// alone, and nothing is drawn or written.
velto::Result<std::string> insert_action(::velto::Db& db, const NewAction& action, ActionStatus status,
                                         const InsertContexts& contexts);

// What one update writes; an absent member keeps what is stored, except that an action
// that becomes "done" keeps no error: a send that went out on a retry is no failure.
// An error is written with outcome_unknown beside it, and "done" clears both.
// updated_at is always now.
struct ActionChange {
  std::optional<ActionStatus> status;
  OptText result;
  OptText error;
  bool outcome_unknown = false;  // with an error: the send may have gone out
  OptText payload;
  // Only an action currently in this status is changed (in the same statement, so a change
  // by another writer in between is never overwritten); absent: whatever its status.
  std::optional<ActionStatus> only_from;
};

// Gives whether the row changed: false for an unknown id or one that only_from excluded.
// Errors: the context followed by the store's text; a new payload that the stored type
// could not carry (unsendable_payload) is refused with its text alone, nothing written.
velto::Result<bool> update_action(::velto::Db& db, std::string_view id, const ActionChange& change,
                                  std::string_view context);

CapResult<std::vector<Action>> list_actions(::velto::Db& db, const ListActionsInput& input);
CapResult<ProposedActionOutput> propose_action(::velto::Db& db, std::string_view actor,
                                               const ProposeActionInput& input);

CapResult<ListActionsOutput> execute_list_actions(const CapabilityContext& ctx, ListActionsInput input);
CapResult<ProposedActionOutput> execute_propose_action(const CapabilityContext& ctx,
                                                       ProposeActionInput input);

}  // namespace velto_kernel
