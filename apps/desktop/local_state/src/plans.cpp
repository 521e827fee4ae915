/*
 * Lists the extension connections relevant to one Chrome profile and turns entries into JSON. The
 * SQL alone decides which connections belong; each row then passes through read_entry into the
 * result vector. A failure at any row fails the call, so a caller gets no partial plan.
 */
#include "local_state/plans.h"

#include "local_state/row_reading.h"

namespace local_state {

using velto::fail;
using velto::Json;

namespace {

// The numbers are positions in the SELECT list of connection_plan_for_profile, so both must change
// together. The reads share err, which is tested once after the last of them.
velto::Result<PlanEntry> read_entry(const velto::Stmt& st) {
  PlanEntry e;
  std::string err;
  int64_t primary = 0;
  take_column(st.get_text(0), e.platform, err);
  take_column(st.get_opt_text(1), e.label, err);
  take_column(st.get_opt_text(2), e.category, err);
  take_column(st.get_text(3), e.status, err);
  take_column(st.get_text(4), e.method, err);
  take_column(st.get_text(5), e.connection_id, err);
  take_column(st.get_int64(6), primary, err);
  take_column(st.get_opt_text(7), e.display_name, err);
  take_column(st.get_opt_text(8), e.handle, err);
  take_column(st.get_int64(9), e.conversation_count, err);
  take_column(st.get_opt_text(10), e.workspace_hint, err);
  if (!err.empty()) return fail(err);
  e.is_primary_here = primary != 0;
  return e;
}

}  // namespace

void to_json(Json& j, const PlanEntry& e) {
  j = Json::object();
  j["platform"] = e.platform;
  j["label"] = json_or_null(e.label);
  j["category"] = json_or_null(e.category);
  j["status"] = e.status;
  j["method"] = e.method;
  j["connectionId"] = e.connection_id;
  j["isPrimaryHere"] = e.is_primary_here;
  j["displayName"] = json_or_null(e.display_name);
  j["handle"] = json_or_null(e.handle);
  j["conversationCount"] = e.conversation_count;
  j["workspaceHint"] = json_or_null(e.workspace_hint);
}

velto::Result<std::vector<PlanEntry>> connection_plan_for_profile(velto::Db& db, std::string_view chrome_profile_id) {
  // The profile test sits in the JOIN so that connections without a source row for this profile
  // survive to the WHERE. There, a pending connection with no sources at all is kept for whichever
  // profile asks, with is_primary 0, while one sourced only from another profile is dropped.
  auto st = db.prepare(
      "SELECT c.platform, c.label, c.category, c.status, c.method, c.id, COALESCE(cs.is_primary, 0), "
      "c.display_name, c.handle, (SELECT COUNT(*) FROM conversations v WHERE v.connection_id = c.id), "
      "c.workspace_hint FROM connections c "
      "LEFT JOIN connection_sources cs ON cs.connection_id = c.id AND cs.chrome_profile_id = ?1 "
      "WHERE c.status <> 'disconnected' AND c.method = 'extension' AND (cs.chrome_profile_id = ?1 "
      "OR (c.status IN ('pending', 'needs_session') "
      "AND NOT EXISTS (SELECT 1 FROM connection_sources s WHERE s.connection_id = c.id)))");
  if (!st) return fail("prepare plan query: " + st.error());
  st->bind(1, chrome_profile_id);
  std::vector<PlanEntry> plan;
  // The flag only picks the error prefix: a failure before any row is a query error, a later one a
  // collection error.
  for (bool first = true;; first = false) {
    auto row = st->step();
    if (!row) return fail((first ? "query plan: " : "collect plan: ") + row.error());
    if (!*row) break;
    auto entry = read_entry(*st);
    if (!entry) return fail("collect plan: " + entry.error());
    plan.push_back(std::move(*entry));
  }
  return plan;
}

}  // namespace local_state
