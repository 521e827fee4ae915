/*
 * Keeps the actions table: adds an action, reads one or a list, and changes its status or payload.
 * A writer finishes by reading its row back through get_action, so the caller receives the stored
 * row, table defaults and looked-up conversation name included. Cancelling and payload editing are
 * conditional updates that touch only a row still 'proposed', while update_action_status accepts a
 * row in whatever status it has. The functions borrow the connection and open no transaction.
 */
#include "local_state/actions.h"

#include "local_state/row_reading.h"
#include "velto/ids.h"

namespace local_state {

namespace {

// The column order is a contract with row_to_action, which reads by index: id is 0, payload 9,
// status 10, target_name 15. A column inserted in the middle shifts every later index. The
// subquery looks for the conversation in target_ref, or in source_conversation_id when target_ref
// is NULL, both on source_platform; with no match the name is NULL.
constexpr std::string_view kSelect =
    "SELECT id,created_by,type,source_platform,source_conversation_id,source_message_id,from_connection_id,"
    "target_kind,target_ref,payload,status,result,error,created_at,updated_at,(SELECT c.name FROM conversations c "
    "WHERE c.platform = source_platform AND c.conversation_id = COALESCE(target_ref, source_conversation_id)) AS "
    "target_name FROM actions";

velto::OrderedJson opt(const OptText& v) { return json_or_null<velto::OrderedJson>(v); }

// After a conditional update that changed nothing: the action's own load error, or a refusal
// naming its status.
velto::Result<Action> refuse_unless_proposed(velto::Db& db, const std::string& id, std::string_view what) {
  // Zero changed rows can mean a missing id or another status, and this read tells them apart.
  // Cancelling x twice ends in "Only proposed actions can be cancelled (x is cancelled)".
  auto a = get_action(db, id);
  if (!a) return a;
  return velto::fail("Only proposed actions can be " + std::string(what) + " (" + id + " is " + a->status + ")");
}

}  // namespace

velto::OrderedJson to_json(const Action& a) {
  velto::OrderedJson j = velto::OrderedJson::object();
  j["id"] = a.id;
  j["created_by"] = a.created_by;
  j["type"] = a.type;
  j["source_platform"] = opt(a.source_platform);
  j["source_conversation_id"] = opt(a.source_conversation_id);
  j["source_message_id"] = opt(a.source_message_id);
  j["from_connection_id"] = opt(a.from_connection_id);
  j["target_kind"] = opt(a.target_kind);
  j["target_ref"] = opt(a.target_ref);
  // The payload goes out as its stored text; it is not parsed into nested JSON here.
  j["payload"] = opt(a.payload);
  j["status"] = a.status;
  j["result"] = opt(a.result);
  j["error"] = opt(a.error);
  j["created_at"] = a.created_at;
  j["updated_at"] = a.updated_at;
  j["target_name"] = opt(a.target_name);
  return j;
}

velto::Result<Action> row_to_action(const velto::Stmt& row) {
  Action a;
  std::string* texts[] = {&a.id, &a.created_by, &a.type};
  for (int i = 0; i < 3; ++i) {
    auto v = row.get_text(i);
    if (!v) return velto::fail(v.error());
    *texts[i] = std::move(*v);
  }
  OptText* opts[] = {&a.source_platform, &a.source_conversation_id, &a.source_message_id, &a.from_connection_id,
                     &a.target_kind,     &a.target_ref,             &a.payload};
  // Column 3 + i belongs to opts[i], so the last one, i = 6, is the payload in column 9.
  for (int i = 0; i < 7; ++i) {
    auto v = row.get_opt_text(3 + i);
    if (!v) return velto::fail(v.error());
    *opts[i] = std::move(*v);
  }
  // The remaining columns mix required and optional text. Exactly one of the two pointers is set
  // in a slot, and that choice selects the read.
  struct Slot {
    int index;
    std::string* text;
    OptText* opt;
  };
  const Slot rest[] = {{10, &a.status, nullptr},     {11, nullptr, &a.result},     {12, nullptr, &a.error},
                       {13, &a.created_at, nullptr}, {14, &a.updated_at, nullptr}, {15, nullptr, &a.target_name}};
  for (const auto& s : rest) {
    if (s.text) {
      auto v = row.get_text(s.index);
      if (!v) return velto::fail(v.error());
      *s.text = std::move(*v);
    } else {
      auto v = row.get_opt_text(s.index);
      if (!v) return velto::fail(v.error());
      *s.opt = std::move(*v);
    }
  }
  return a;
}

velto::Result<Action> add_action(velto::Db& db, const NewAction& n) {
  auto id = velto::draw_action_id(db);
  if (!id) return velto::fail("Failed to gen action id: " + id.error());
  // Status, result, error and both times are left out, so the table's defaults fill them; the read
  // at the end brings those values back.
  auto st = db.prepare(
      "INSERT INTO actions (id, created_by, type, source_platform, source_conversation_id, source_message_id, "
      "from_connection_id, target_kind, target_ref, payload) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
  if (!st) return velto::fail("Failed to add action: " + st.error());
  st->bind_all(*id, n.created_by, n.type, n.source_platform, n.source_conversation_id, n.source_message_id,
               n.from_connection_id, n.target_kind, n.target_ref, n.payload);
  if (auto r = st->run(); !r) return velto::fail("Failed to add action: " + r.error());
  return get_action(db, *id);
}

velto::Result<Action> get_action(velto::Db& db, const std::string& id) {
  auto st = db.prepare(std::string(kSelect) + " WHERE id = ?1");
  if (!st) return velto::fail("Failed to load action: " + st.error());
  st->bind(1, id);
  auto row = st->step();
  if (!row) return velto::fail("Failed to load action: " + row.error());
  // An unknown id is a failure here, not an empty result, and the callers that read back after an
  // update rely on that.
  if (!*row) return velto::fail("Failed to load action: Query returned no rows");
  auto a = row_to_action(*st);
  if (!a) return velto::fail("Failed to load action: " + a.error());
  return a;
}

velto::Result<std::vector<Action>> list_actions(velto::Db& db, const OptText& status, int64_t limit) {
  // The limit is ?2 with a status and ?1 without one, so the binding below must follow the same
  // choice. SQLite takes a negative LIMIT as no limit.
  auto st = status ? db.prepare(std::string(kSelect) + " WHERE status = ?1 ORDER BY created_at DESC LIMIT ?2")
                   : db.prepare(std::string(kSelect) + " ORDER BY created_at DESC LIMIT ?1");
  if (!st) return velto::fail(st.error());
  if (status) st->bind(1, *status).bind(2, limit);
  else st->bind(1, limit);
  return collect_rows<std::vector<Action>>(*st, "", "", row_to_action);
}

velto::Result<Action> cancel_action(velto::Db& db, const std::string& id) {
  // One conditional update, so an approval by another writer in between is never overwritten.
  auto st = db.prepare(
      "UPDATE actions SET status = 'cancelled', result = 'not_needed', updated_at = datetime('now') WHERE id = ?1 "
      "AND status = 'proposed'");
  if (!st) return velto::fail("Failed to update action: " + st.error());
  st->bind(1, id);
  auto changed = st->run();
  if (!changed) return velto::fail("Failed to update action: " + changed.error());
  if (*changed == 0) return refuse_unless_proposed(db, id, "cancelled");
  return get_action(db, id);
}

velto::Result<Action> update_action_status(velto::Db& db, const std::string& id, const std::string& status,
                                           const OptText& result, const OptText& error) {
  // An absent result or error keeps the stored one, so this call can replace them but not clear
  // them. An unknown id updates nothing and then surfaces as the load error of get_action.
  auto st = db.prepare(
      "UPDATE actions SET status = ?2, result = COALESCE(?3, result), error = COALESCE(?4, error), updated_at = "
      "datetime('now') WHERE id = ?1");
  if (!st) return velto::fail("Failed to update action: " + st.error());
  st->bind_all(id, status, result, error);
  if (auto r = st->run(); !r) return velto::fail("Failed to update action: " + r.error());
  return get_action(db, id);
}

velto::Result<Action> update_action_payload(velto::Db& db, const std::string& id, const std::string& payload) {
  // Only a draft is edited: the record of what was sent stays as it was.
  auto st = db.prepare(
      "UPDATE actions SET payload = ?2, updated_at = datetime('now') WHERE id = ?1 AND status = 'proposed'");
  if (!st) return velto::fail("Failed to update action payload: " + st.error());
  st->bind_all(id, payload);
  auto changed = st->run();
  if (!changed) return velto::fail("Failed to update action payload: " + changed.error());
  // The status is tested inside the UPDATE itself, so a row that left 'proposed' just before is
  // refused instead of overwritten.
  if (*changed == 0) return refuse_unless_proposed(db, id, "edited");
  return get_action(db, id);
}

}  // namespace local_state
