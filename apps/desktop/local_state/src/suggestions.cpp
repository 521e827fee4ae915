/*
 * Writes suggestion rows, reads them back and settles them. A single add goes through insert,
 * while SuggestionWriter keeps two prepared statements for repeated adds; both use the same INSERT
 * text. Reads share kSelect and row_to_suggestion, which must agree on column order. Settling
 * loads the row, carries out the change when the outcome is accept, then writes the status and any
 * result reference, so a change that fails leaves the stored status as it was.
 */
#include "local_state/suggestions.h"

#include "local_state/actions.h"
#include "local_state/people_curation.h"
#include "local_state/row_reading.h"
#include "local_state/settings.h"
#include "velto/error.h"
#include "velto/ids.h"

namespace local_state {

using velto::fail;
using velto::Result;

namespace {

// row_to_suggestion reads these columns by index, 0 for id to 11 for updated_at, so a column added
// or moved here must be added or moved there too. Callers append their own WHERE.
constexpr std::string_view kSelect =
    "SELECT id, type, subject_kind, subject_ref, proposed_json, rationale, confidence, source, status, result_ref, "
    "created_at, updated_at FROM suggestions";

constexpr std::string_view kLoadFailed = "Failed to load suggestion: ";

// Status, result_ref and the two times are left to the table's defaults. The eight values are
// bound by position in insert and in SuggestionWriter::add, so a change of order touches both.
constexpr std::string_view kInsertSuggestion =
    "INSERT INTO suggestions (id, type, subject_kind, subject_ref, proposed_json, rationale, confidence, source) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";

struct InsertContexts {
  std::string_view draw_id, insert;
};

Result<std::string> insert(velto::Db& db, const NewSuggestion& s, InsertContexts ctx) {
  auto id = velto::draw_suggestion_id(db);
  if (!id) return fail(std::string(ctx.draw_id) + id.error());
  auto r = db.execute(kInsertSuggestion, *id, s.type, s.subject_kind, s.subject_ref, s.proposed_json, s.rationale,
                      s.confidence, s.source);
  if (!r) return fail(std::string(ctx.insert) + r.error());
  return id;
}

// Carries out an accepted suggestion's change; gives the result reference it produced.
Result<std::optional<std::string>> apply(velto::Db& db, const Suggestion& s) {
  velto::Json proposed;  // null: no proposed value
  // Text that does not parse is not reported: proposed stays null, as with a NULL column.
  if (s.proposed_json) {
    if (auto parsed = velto::parse_json(*s.proposed_json)) proposed = std::move(*parsed);
  }
  std::optional<std::string> none;
  if (s.type == "reply_draft" || s.type == "reply") {
    auto platform = velto::json_string(proposed, "platform");
    auto conversation = velto::json_string(proposed, "conversationId");
    auto text = velto::json_string(proposed, "text");
    // A missing field is no error: nothing is drafted, and resolve_suggestion still records the
    // acceptance.
    if (!platform || !conversation || !text) return none;
    // The reply becomes an action of its own, with the conversation id as both source and target.
    // Its id is what ends up in result_ref.
    auto action = add_action(db, NewAction{.created_by = "ai",
                                           .type = "reply",
                                           .source_platform = platform,
                                           .source_conversation_id = conversation,
                                           .target_kind = "person",
                                           .target_ref = conversation,
                                           .payload = text});
    if (!action) return fail(action.error());
    return std::optional<std::string>(action->id);
  }
  if (s.type == "merge_person") {
    auto from = velto::json_string(proposed, "fromId");
    auto into = velto::json_string(proposed, "intoId");
    if (!from || !into) return none;
    if (auto r = merge_people(db, *from, *into); !r) return fail(r.error());
    return none;
  }
  if (s.type == "promote_contact") {
    if (!s.subject_ref) return none;
    if (auto r = set_person_designation(db, *s.subject_ref, std::optional<std::string>("contact")); !r)
      return fail(r.error());
    return none;
  }
  if (s.type == "mute_notification") {
    if (!s.subject_ref) return none;
    // One setting per subject: a subject_ref of "slack" gives the key "notif_muted:slack".
    if (auto r = set_setting(db, "notif_muted:" + *s.subject_ref, "true"); !r) return fail(r.error());
    // This result is a sentence, not an id, so readers of result_ref can't take every value for an
    // action's id.
    return std::optional<std::string>("muted (open Notification Settings to finish)");
  }
  // Other types have no change to carry out; accepting them sets the status alone.
  return none;
}

}  // namespace

velto::OrderedJson to_json(const Suggestion& s) {
  using velto::OrderedJson;
  OrderedJson j = OrderedJson::object();
  j["id"] = s.id;
  j["type"] = s.type;
  j["subject_kind"] = json_or_null<OrderedJson>(s.subject_kind);
  j["subject_ref"] = json_or_null<OrderedJson>(s.subject_ref);
  j["proposed_json"] = json_or_null<OrderedJson>(s.proposed_json);
  j["rationale"] = json_or_null<OrderedJson>(s.rationale);
  j["confidence"] = json_or_null<OrderedJson>(s.confidence);
  j["source"] = s.source;
  j["status"] = s.status;
  j["result_ref"] = json_or_null<OrderedJson>(s.result_ref);
  j["created_at"] = s.created_at;
  j["updated_at"] = s.updated_at;
  return j;
}

Result<Suggestion> row_to_suggestion(const velto::Stmt& row) {
  Suggestion s;
  std::string err;
  take_column(row.get_text(0), s.id, err);
  take_column(row.get_text(1), s.type, err);
  take_column(row.get_opt_text(2), s.subject_kind, err);
  take_column(row.get_opt_text(3), s.subject_ref, err);
  take_column(row.get_opt_text(4), s.proposed_json, err);
  take_column(row.get_opt_text(5), s.rationale, err);
  take_column(row.get_opt_real(6), s.confidence, err);
  take_column(row.get_text(7), s.source, err);
  take_column(row.get_text(8), s.status, err);
  take_column(row.get_opt_text(9), s.result_ref, err);
  take_column(row.get_text(10), s.created_at, err);
  take_column(row.get_text(11), s.updated_at, err);
  // One error string serves all the reads and is checked after the last, so a partly filled
  // suggestion is not handed out.
  if (!err.empty()) return fail(err);
  return s;
}

Result<SuggestionWriter> SuggestionWriter::open(velto::Db& db) {
  SuggestionWriter w;
  // The same draw as velto::draw_suggestion_id's.
  auto draw = db.prepare("SELECT 'sug_' || lower(hex(randomblob(6)))");
  if (!draw) return fail("Failed to gen suggestion id: " + draw.error());
  auto ins = db.prepare(kInsertSuggestion);
  if (!ins) return fail("Failed to add suggestion: " + ins.error());
  w.draw_ = std::move(*draw);
  w.insert_ = std::move(*ins);
  return w;
}

// Needs a writer from open. The first reset covers an earlier add that returned early from a
// failed draw and so skipped the later one.
Result<std::string> SuggestionWriter::add(const NewSuggestion& s) {
  (void)draw_.reset();
  auto row = draw_.step();
  if (!row) return fail("Failed to gen suggestion id: " + row.error());
  if (!*row) return fail("Failed to gen suggestion id: " + std::string(velto::kNoRows));
  std::string id = draw_.text(0);
  (void)draw_.reset();
  (void)insert_.reset();
  insert_.bind_all(id, s.type, s.subject_kind, s.subject_ref, s.proposed_json, s.rationale, s.confidence, s.source);
  // The outcome is kept aside so the reset also runs after a failure and the next add finds the
  // statement ready.
  auto done = insert_.step();
  (void)insert_.reset();
  if (!done) return fail("Failed to add suggestion: " + done.error());
  return id;
}

Result<std::string> add_suggestion(velto::Db& db, const NewSuggestion& s) { return insert(db, s, {"", ""}); }

// Reads the new row back, since the status and times the table filled in are not known from the
// insert.
Result<Suggestion> add_suggestion_record(velto::Db& db, const NewSuggestion& s) {
  auto id = insert(db, s, {"Failed to gen suggestion id: ", "Failed to add suggestion: "});
  if (!id) return fail(id.error());
  return get_suggestion(db, *id);
}

Result<Suggestion> get_suggestion(velto::Db& db, const std::string& id) {
  auto st = db.prepare(std::string(kSelect) + " WHERE id = ?1");
  if (!st) return fail(std::string(kLoadFailed) + st.error());
  st->bind(1, id);
  auto row = st->step();
  if (!row) return fail(std::string(kLoadFailed) + row.error());
  if (!*row) return fail(std::string(kLoadFailed) + std::string(velto::kNoRows));
  auto s = row_to_suggestion(*st);
  if (!s) return fail(std::string(kLoadFailed) + s.error());
  return s;
}

// Without a status the pending ones are listed. SQLite sorts NULL lowest, so confidences 0.4, NULL
// and 0.9 come out as 0.9, 0.4, NULL; equal ones come newest first.
Result<std::vector<Suggestion>> list_suggestions(velto::Db& db, const std::optional<std::string>& status) {
  auto st = db.prepare(std::string(kSelect) + " WHERE status = ?1 ORDER BY confidence DESC, created_at DESC");
  if (!st) return fail(st.error());
  st->bind(1, status.value_or("pending"));
  return collect_rows<std::vector<Suggestion>>(*st, "", "", row_to_suggestion);
}

// The outcome is checked before the database is touched. Only accept changes anything beyond the
// suggestion itself; reject and done just set the status.
Result<Suggestion> resolve_suggestion(velto::Db& db, const std::string& id, const std::string& outcome) {
  std::string status;
  if (outcome == "accept") status = "accepted";
  else if (outcome == "reject") status = "rejected";
  else if (outcome == "done") status = "done";
  else return fail("invalid outcome '" + outcome + "': must be accept, reject, or done");

  // Loading first also catches an unknown id, which the UPDATE would pass over without an error.
  auto s = get_suggestion(db, id);
  if (!s) return s;
  std::optional<std::string> result_ref;
  if (outcome == "accept") {
    // Applied once: a second accept would draft a second reply or merge again.
    if (s->status != "pending") return s;
    auto applied = apply(db, *s);
    // Returning here skips the status update, so the suggestion stays pending and can be accepted
    // again.
    if (!applied) return fail(applied.error());
    result_ref = std::move(*applied);
  }
  if (auto r = set_suggestion_status(db, id, status, result_ref); !r)
    return fail("Failed to resolve suggestion: " + r.error());
  return get_suggestion(db, id);
}

// COALESCE keeps a stored reference when none is given: 'act_1' with NULL stays 'act_1', with
// 'act_2' becomes 'act_2'. An id that matches no row changes nothing and still succeeds.
velto::Status set_suggestion_status(velto::Db& db, const std::string& id, const std::string& status,
                                    const std::optional<std::string>& result_ref) {
  auto r = db.execute(
      "UPDATE suggestions SET status = ?2, result_ref = COALESCE(?3, result_ref), updated_at = datetime('now') "
      "WHERE id = ?1",
      id, status, result_ref);
  if (!r) return fail(r.error());
  return {};
}

}  // namespace local_state
