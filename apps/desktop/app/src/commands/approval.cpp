#include "commands/approval.h"

#include "commands/carry_out.h"
#include "commands/later.h"
#include "commands/transports.h"
#include "local_state/actions.h"

namespace commands {

using local_state::Action;
using velto::fail;
using velto::OrderedJson;
using velto::Result;

namespace {

// The status an action is decided from: proposed, or failed as a retry.
std::optional<ActionStatus> decidable(const Action& a) {
  if (a.has_status(ActionStatus::Proposed)) return ActionStatus::Proposed;
  if (a.has_status(ActionStatus::Failed)) return ActionStatus::Failed;
  return std::nullopt;
}

Result<OrderedJson> record(const Result<Action>& action) {
  if (!action) return fail(action.error());
  return local_state::to_json(*action);
}

// Moves a decidable action to `to`; another writer that moved it first wins, and the
// refusal names where it went.
Result<Action> claim(velto::Db& db, const Action& a, ActionStatus to, std::string_view decision) {
  const auto from = decidable(a);
  if (!from) return fail(undecidable(decision, a));
  auto claimed = claim_action(db, a.id, *from, to);
  if (!claimed) return fail(claimed.error());
  if (*claimed) return std::move(**claimed);
  auto now = local_state::get_action(db, a.id);
  if (!now) return fail(now.error());
  return fail(undecidable(decision, *now));
}

Result<OrderedJson> reject(velto::Db& db, const std::string& id) {
  auto a = local_state::get_action(db, id);
  if (!a) return fail(a.error());
  return record(claim(db, *a, ActionStatus::Rejected, "rejected"));
}

Result<OrderedJson> approve(velto_app::AppState& state, velto_app::WhatsAppState& wa,
                            velto_app::Guarded<velto::Db>::Lock lock, const std::string& id) {
  velto::Db& db = *lock;
  auto found = local_state::find_action(db, id);
  if (!found) return fail(found.error().kind == velto::ErrorKind::NotFound ? "No action " + id : found.error().text());
  // Said before the send policy, which would count the action's own send as the last one.
  const auto from = decidable(*found);
  if (!from) return fail(undecidable("approved", *found));
  const ActionKind kind = action_kind(found->type);
  // Whatever keeps it from its claim is answered, and nothing is written.
  if (auto checked = check_before_claim(db, *found); !checked) return fail(std::move(checked.error().text));

  if (kind == ActionKind::Plain || kind == ActionKind::Later) {
    auto claimed = claim(db, *found, kind == ActionKind::Plain ? ActionStatus::Approved : ActionStatus::Executing,
                         "approved");
    if (!claimed) return fail(claimed.error());
    const Action& a = *claimed;
    if (kind == ActionKind::Plain) return local_state::to_json(a);
    return record(execute_later_action(db, a.id, a.type, a.target_ref ? *a.target_ref : *a.source_conversation_id,
                                       *a.source_message_id));
  }
  // A send error is answered and the action put back, for the user to mend and approve again.
  return record(carry_out_action(state, &wa, std::move(lock), *found, *from, false));
}

}  // namespace

Result<OrderedJson> approve_action(velto_app::AppState& state, velto_app::WhatsAppState& wa, const std::string& id,
                                   bool approve_it) {
  auto lock = state.db.lock();
  if (!lock) return fail(velto_app::lock_error(lock.error()));
  if (!approve_it) return reject(**lock, id);
  return approve(state, wa, std::move(*lock), id);
}

}  // namespace commands
