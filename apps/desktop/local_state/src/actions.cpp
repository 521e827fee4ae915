/*
 * Reads and changes rows of the actions table, handing a row back as an Action that also carries
 * the name of its target conversation. Full reads share one SELECT text and one row reader, so the
 * column list and the index used in row_to_action must change together. Writes go through
 * velto_kernel and then load the row again, so the caller sees what the database holds afterwards.
 * Cancelling and payload edits take a path that needs the row to be proposed; update_action_status
 * sets no such condition.
 */
#include "local_state/actions.h"

#include "local_state/row_reading.h"

namespace local_state {

namespace {

// target_name comes last because row_to_action reads it at index 16, right after the kernel's
// columns 0 to 15. COALESCE looks up target_ref first and falls back to the source conversation
// when it is NULL; with no matching conversation the name is NULL.
const std::string& select_actions() {
  static const std::string sql =
      "SELECT " + std::string(velto_kernel::kActionColumns) +
      ",(SELECT c.name FROM conversations c WHERE c.platform = source_platform AND c.conversation_id = "
      "COALESCE(target_ref, source_conversation_id)) AS target_name FROM actions";
  return sql;
}

constexpr std::string_view kUpdateFailed = "Failed to update action: ";

// After a conditional update that changed nothing: the action's own load error, or a refusal
// naming its status.
velto::Result<Action> refuse_unless_proposed(velto::Db& db, const std::string& id, std::string_view what) {
  auto a = get_action(db, id);
  if (!a) return a;
  return velto::fail("Only proposed actions can be " + std::string(what) + " (" + id + " is " + a->status.str() + ")");
}

// A change that only a proposed action takes; any other is refused by name.
velto::Result<Action> change_draft(velto::Db& db, const std::string& id, velto_kernel::ActionChange change,
                                   std::string_view context, std::string_view what) {
  // Putting the condition into the UPDATE itself leaves no gap between checking the status and
  // writing. A false result then means that no row matched, and the follow-up read tells a missing
  // action from one in another status.
  change.only_from = ActionStatus::Proposed;
  auto changed = velto_kernel::update_action(db, id, change, context);
  if (!changed) return velto::fail(changed.error());
  if (!*changed) return refuse_unless_proposed(db, id, what);
  return get_action(db, id);
}

}  // namespace

velto::OrderedJson to_json(const Action& a) {
  velto::OrderedJson j = velto_kernel::to_json(a, velto_kernel::ActionKeys::ColumnNames);
  j["target_name"] = json_or_null<velto::OrderedJson>(a.target_name);
  return j;
}

velto::Result<Action> row_to_action(const velto::Stmt& row) {
  auto action = velto_kernel::action_row(row);
  if (!action) return velto::fail(action.error());
  auto name = row.get_opt_text(16);
  if (!name) return velto::fail(name.error());
  return Action{std::move(*action), std::move(*name)};
}

velto::Result<Action> add_action(velto::Db& db, const NewAction& n) {
  auto id = velto_kernel::insert_action(db, n, ActionStatus::Proposed,
                                        {"Failed to gen action id: ", "Failed to add action: "});
  if (!id) return velto::fail(id.error());
  return get_action(db, *id);
}

velto::Result<Action> get_action(velto::Db& db, const std::string& id) { return velto::without_kind(find_action(db, id)); }

// A missing row gets the NotFound kind, so a caller can tell it from a database failure;
// get_action drops that kind and keeps the message.
velto::KindResult<Action> find_action(velto::Db& db, const std::string& id) {
  auto st = db.prepare(select_actions() + " WHERE id = ?1");
  if (!st) return velto::fail("Failed to load action: " + st.error());
  st->bind(1, id);
  auto row = st->step();
  if (!row) return velto::fail("Failed to load action: " + row.error());
  if (!*row) return velto::kind_fail(velto::ErrorKind::NotFound, "Failed to load action: " + std::string(velto::kNoRows));
  auto a = row_to_action(*st);
  if (!a) return velto::fail("Failed to load action: " + a.error());
  return std::move(*a);
}

velto::Result<std::vector<Action>> list_actions(velto::Db& db, std::optional<ActionStatus> status, int64_t limit) {
  // The limit is ?2 with a status and ?1 without, so the binding below must branch on the same
  // test.
  auto st = status ? db.prepare(select_actions() + " WHERE status = ?1 ORDER BY created_at DESC LIMIT ?2")
                   : db.prepare(select_actions() + " ORDER BY created_at DESC LIMIT ?1");
  if (!st) return velto::fail(st.error());
  if (status) st->bind(1, status->text()).bind(2, limit);
  else st->bind(1, limit);
  return collect_rows<std::vector<Action>>(*st, "", "", row_to_action);
}

velto::Result<Action> cancel_action(velto::Db& db, const std::string& id) {
  // One conditional update, so an approval by another writer in between is never overwritten.
  return change_draft(db, id, {.status = ActionStatus::Cancelled, .result = "not_needed"}, kUpdateFailed, "cancelled");
}

// An id that matches no row is not reported by the update; the get_action at the end fails for it.
velto::Result<Action> update_action_status(velto::Db& db, const std::string& id, ActionStatus status,
                                           const OptText& result, const OptText& error) {
  auto changed =
      velto_kernel::update_action(db, id, {.status = status, .result = result, .error = error}, kUpdateFailed);
  if (!changed) return velto::fail(changed.error());
  return get_action(db, id);
}

velto::Result<Action> update_action_payload(velto::Db& db, const std::string& id, const std::string& payload) {
  // Only a draft is edited: the record of what was sent stays as it was.
  return change_draft(db, id, {.payload = payload}, "Failed to update action payload: ", "edited");
}

// Ids come newest first, at most 20, with rowid settling equal created_at values. A failure ends
// the list early instead of being reported: a failed prepare gives an empty list, a failed step
// the ids read so far.
std::vector<std::string> approved_executable_ids(velto::Db& db) {
  std::vector<std::string> ids;
  // The types are constants of ours, not outside input.
  static const std::string sql = [] {
    std::string types;
    // Each type brings its own trailing comma, so the fixed 'rsvp' can follow directly, even if
    // kSendTypes were empty.
    for (auto t : velto_kernel::kSendTypes) types += "'" + std::string(t) + "',";
    return "SELECT id FROM actions WHERE status = 'approved' AND type IN (" + types +
           "'rsvp','event','follow') ORDER BY created_at DESC, rowid DESC LIMIT 20";
  }();
  auto st = db.prepare(sql);
  if (!st) return ids;
  for (;;) {
    auto row = st->step();
    if (!row || !*row) return ids;
    auto id = st->get_text(0);
    if (!id) return ids;
    ids.push_back(std::move(*id));
  }
}

}  // namespace local_state
