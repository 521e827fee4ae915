/*
 * Writes to the suggestions table: one function inserts a row under a freshly drawn id and hands
 * that id back, the other changes a row's status by id.
 */
#include "local_state/suggestions.h"

#include "velto/ids.h"

namespace local_state {

using velto::fail;

velto::Result<std::string> add_suggestion(velto::Db& db, const NewSuggestion& s) {
  auto id = velto::draw_suggestion_id(db);
  if (!id) return fail(id.error());
  auto r = db.execute(
      "INSERT INTO suggestions (id, type, subject_kind, subject_ref, proposed_json, rationale, confidence, source) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
      *id, s.type, s.subject_kind, s.subject_ref, s.proposed_json, s.rationale, s.confidence, s.source);
  if (!r) return fail(r.error());
  return id;
}

velto::Status set_suggestion_status(velto::Db& db, const std::string& id, const std::string& status,
                                    const std::optional<std::string>& result_ref) {
  // COALESCE keeps the stored result_ref when the caller passes nullopt, so a change of status
  // alone can't erase it.
  auto r = db.execute(
      "UPDATE suggestions SET status = ?2, result_ref = COALESCE(?3, result_ref), updated_at = datetime('now') "
      "WHERE id = ?1",
      id, status, result_ref);
  if (!r) return fail(r.error());
  return {};
}

}  // namespace local_state
