/*
 * Gives the page's ledger requests to the local store and answers with action records as JSON. The
 * listing checks its limit and status before it touches the store, while the three writing
 * commands leave refusals to the store and pass its error on. Those three share one helper that
 * turns a single stored action, or its error, into the answer.
 */
#include "commands/ledger.h"

namespace commands {

using velto::fail;
using velto::OrderedJson;
using velto::Result;
using velto_kernel::ActionStatus;

namespace {

// Takes the whole Result, so a store call can be wrapped directly without its own error check.
Result<OrderedJson> record(const Result<local_state::Action>& action) {
  if (!action) return fail(action.error());
  return local_state::to_json(*action);
}

}  // namespace

Result<OrderedJson> list_actions(velto::Db& db, const std::optional<std::string>& status,
                                 const std::optional<int64_t>& limit) {
  // Only an absent limit becomes 50. An explicit 0 passes the check below and goes to the store as
  // 0, while -1 is refused, even when the status is unknown too.
  const int64_t n = limit.value_or(kDefaultActionListLimit);
  if (n < 0) return fail(std::string("limit must be zero or greater"));
  // A text that is no status names no stored action.
  const auto wanted = status ? ActionStatus::parse(*status) : std::nullopt;
  // A failed parse leaves wanted empty, exactly as if no status had been given. Without this line
  // an unknown status would list actions of every status instead of none.
  if (status && !wanted) return OrderedJson::array();
  auto actions = local_state::list_actions(db, wanted, n);
  if (!actions) return fail(actions.error());
  OrderedJson out = OrderedJson::array();
  for (const auto& a : *actions) out.push_back(local_state::to_json(a));
  return out;
}

Result<OrderedJson> add_action(velto::Db& db, const std::optional<std::string>& created_by,
                               const std::string& action_type, const std::optional<std::string>& source_platform,
                               const std::optional<std::string>& source_conversation_id,
                               const std::optional<std::string>& source_message_id,
                               const std::optional<std::string>& from_connection_id,
                               const std::optional<std::string>& target_kind,
                               const std::optional<std::string>& target_ref,
                               const std::optional<std::string>& payload) {
  // The values are matched to the fields by position. Most are optional strings, so two swapped
  // neighbours would still compile and be stored in the wrong columns. Only an absent creator
  // becomes "user"; an empty one is passed on as it is.
  return record(local_state::add_action(
      db, local_state::NewAction{created_by.value_or("user"), action_type, source_platform, source_conversation_id,
                                 source_message_id, from_connection_id, target_kind, target_ref, payload}));
}

Result<OrderedJson> update_action_payload(velto::Db& db, const std::string& id, const std::string& payload) {
  return record(local_state::update_action_payload(db, id, payload));
}

Result<OrderedJson> cancel_action(velto::Db& db, const std::string& id) {
  return record(local_state::cancel_action(db, id));
}

}  // namespace commands
