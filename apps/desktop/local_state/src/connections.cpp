/*
 * Manages connections to platforms and the connection_sources rows that tell which Chrome profile,
 * or 'local', fetches for them. A connection is declared as pending or created active for a local
 * account, and its status then decides which lookups see it: those that choose a source to fetch
 * from want 'active'. Functions that delete sources also repair the primary mark where sources
 * remain. Statements mostly go through small helpers that put a context text before SQLite's
 * error. Several functions run more than one statement, and set_primary_source is the one that
 * opens a transaction for them.
 */
#include "local_state/connections.h"

#include <fmt/format.h>

#include <array>

#include "local_state/conversations.h"
#include "local_state/repairs.h"
#include "local_state/row_reading.h"
#include "velto/error.h"
#include "velto/ids.h"
#include "velto/text.h"
#include "velto_kernel/conversation_status.h"

namespace local_state {

using velto::Db;
using velto::fail;
using velto::Json;
using velto::Result;
using velto::Status;
using velto::Stmt;

namespace {

// read_record reads these by position, so a column added or moved here needs the same change in
// its indexes.
constexpr std::string_view kRecordColumns =
    "id, platform, external_id, workspace_hint, label, category, status, method, handle, display_name, "
    "profile_url, enabled, created_at, updated_at";

using velto::kNoRows;

// Column errors gather in err and are checked once at the end, so a record is returned whole or
// not at all. The enabled column is an integer in which any nonzero value means true.
Result<ConnectionRecord> read_record(const Stmt& st) {
  ConnectionRecord r;
  std::string err;
  int64_t enabled = 0;
  take_column(st.get_text(0), r.id, err);
  take_column(st.get_text(1), r.platform, err);
  take_column(st.get_opt_text(2), r.external_id, err);
  take_column(st.get_opt_text(3), r.workspace_hint, err);
  take_column(st.get_opt_text(4), r.label, err);
  take_column(st.get_opt_text(5), r.category, err);
  take_column(st.get_text(6), r.status, err);
  take_column(st.get_text(7), r.method, err);
  take_column(st.get_opt_text(8), r.handle, err);
  take_column(st.get_opt_text(9), r.display_name, err);
  take_column(st.get_opt_text(10), r.profile_url, err);
  take_column(st.get_int64(11), enabled, err);
  take_column(st.get_opt_text(12), r.created_at, err);
  take_column(st.get_opt_text(13), r.updated_at, err);
  if (!err.empty()) return fail(err);
  r.enabled = enabled != 0;
  return r;
}

// Expects the column order of the sources query in list_connections: profile, account, primary
// flag, last fetch.
Result<ConnectionSource> read_source(const Stmt& st) {
  ConnectionSource s;
  std::string err;
  int64_t primary = 0;
  take_column(st.get_opt_text(0), s.chrome_profile_id, err);
  take_column(st.get_opt_text(1), s.account_id, err);
  take_column(st.get_int64(2), primary, err);
  take_column(st.get_opt_text(3), s.last_fetched, err);
  if (!err.empty()) return fail(err);
  s.is_primary = primary != 0;
  return s;
}

// One id from a single-row query: a value, none for no row, or SQLite's text.
Result<std::optional<std::string>> query_one_id(Db& db, std::string_view sql,
                                                const std::vector<std::optional<std::string>>& params) {
  auto st = db.prepare(sql);
  if (!st) return fail(st.error());
  // SQLite numbers parameters from 1, so params[0] goes to ?1.
  for (size_t i = 0; i < params.size(); ++i) st->bind(static_cast<int>(i + 1), params[i]);
  return step_first_row(*st, first_required_text);
}

// A new source is the primary fetcher when the connection has none yet, or when that
// cannot be told.
bool first_source(Db& db, std::string_view connection_id) {
  // Must be asked before the new source row is inserted; afterwards the count is at least 1 and
  // the answer is false.
  auto st = db.prepare("SELECT COUNT(*) FROM connection_sources WHERE connection_id = ?1");
  if (!st) return true;
  st->bind(1, connection_id);
  auto row = st->step();
  if (!row || !*row) return true;
  auto n = st->get_int64(0);
  return !n || *n == 0;
}

// Runs one writing statement with text parameters bound in order. The number of changed rows is
// dropped, so an UPDATE or DELETE that matches nothing is still a success.
Status run(Db& db, std::string_view sql, std::string_view context,
           const std::vector<std::optional<std::string>>& params) {
  auto st = db.prepare(sql);
  if (!st) return fail(std::string(context) + st.error());
  for (size_t i = 0; i < params.size(); ++i) st->bind(static_cast<int>(i + 1), params[i]);
  if (auto r = st->run(); !r) return fail(std::string(context) + r.error());
  return {};
}

// Copies the view into a string the parameter list can own. An empty view becomes an empty string,
// not NULL.
std::optional<std::string> text(std::string_view s) { return std::string(s); }

// A blank label is a success that changes nothing, so declaring a source again without a label
// keeps the stored one.
Status write_trimmed_label(Db& db, const std::string& id, std::string_view label, std::string_view context) {
  auto trimmed = velto::trim(label);
  if (trimmed.empty()) return {};
  return run(db, "UPDATE connections SET label = ?2, updated_at = datetime('now') WHERE id = ?1", context,
             {id, text(trimmed)});
}

// Both status and enabled must allow the connection, and rows without an external id are left out.
// The what text goes into error messages and has no effect on the query.
Result<std::vector<std::string>> active_addresses(Db& db, std::string_view platform, std::string_view what) {
  auto st = db.prepare(
      "SELECT external_id FROM connections WHERE platform = ?1 AND status = 'active' AND enabled = 1 "
      "AND external_id IS NOT NULL");
  if (!st) return fail(fmt::format("prepare active {}: {}", what, st.error()));
  st->bind(1, platform);
  std::vector<std::string> out;
  // SQLite runs a query while it is stepped, so a failure at the first step is reported as the
  // query's and a later one as the collecting's.
  for (bool first = true;; first = false) {
    auto row = st->step();
    if (!row) return fail(fmt::format("{} active {}: {}", first ? "query" : "collect", what, row.error()));
    if (!*row) break;
    auto v = st->get_text(0);
    if (!v) return fail(fmt::format("collect active {}: {}", what, v.error()));
    out.push_back(std::move(*v));
  }
  return out;
}

// Every element of a one-column text query.
Result<std::vector<std::string>> collect_texts(Stmt& st, std::string_view query_context,
                                               std::string_view collect_context) {
  // Takes a statement that is already bound and reads it to its end. One unreadable value fails
  // the whole list, so a caller never works from a partial one.
  std::vector<std::string> out;
  for (bool first = true;; first = false) {
    auto row = st.step();
    if (!row) return fail(std::string(first ? query_context : collect_context) + row.error());
    if (!*row) break;
    auto v = st.get_text(0);
    if (!v) return fail(std::string(collect_context) + v.error());
    out.push_back(std::move(*v));
  }
  return out;
}

}  // namespace

// The JSON library finds this by argument type when a record is converted. Absent values are
// written as null, so the keys are the same for every record.
void to_json(Json& j, const ConnectionRecord& r) {
  j = Json::object();
  j["id"] = r.id;
  j["platform"] = r.platform;
  j["externalId"] = json_or_null(r.external_id);
  j["workspaceHint"] = json_or_null(r.workspace_hint);
  j["label"] = json_or_null(r.label);
  j["category"] = json_or_null(r.category);
  j["status"] = r.status;
  j["method"] = r.method;
  j["handle"] = json_or_null(r.handle);
  j["displayName"] = json_or_null(r.display_name);
  j["profileUrl"] = json_or_null(r.profile_url);
  j["enabled"] = r.enabled;
  j["createdAt"] = json_or_null(r.created_at);
  j["updatedAt"] = json_or_null(r.updated_at);
}

void to_json(Json& j, const ConnectionSource& s) {
  j = Json::object();
  j["chromeProfileId"] = json_or_null(s.chrome_profile_id);
  j["accountId"] = json_or_null(s.account_id);
  j["isPrimary"] = s.is_primary;
  j["lastFetched"] = json_or_null(s.last_fetched);
}

// The record's fields sit at the top level beside sources and conversationCount, not in an object
// of their own. The record has to be written first, because its to_json replaces j with a new
// object.
void to_json(Json& j, const ConnectionView& v) {
  to_json(j, v.record);
  j["sources"] = Json::array();
  for (const auto& s : v.sources) j["sources"].push_back(Json(s));
  j["conversationCount"] = v.conversation_count;
}

// Accepts an object by key or an array by position. A missing or null entry means "leave as it
// is", so no column can be set to NULL this way, while an empty string is a value. For example
// [null, null, false, null, null] changes enabled alone. Object keys outside the five are ignored.
Result<ConnectionUpdate> parse_connection_update(const Json& value) {
  // The fields in the record's order, which is also the order of the array form.
  constexpr std::array<const char*, 5> kKeys = {"label", "category", "enabled", "status", "workspaceHint"};
  if (!value.is_object() && !value.is_array())
    return fail("Connection update must be an object or an array of 5 values");
  // The size is checked before the loop because indexing a const JSON array past its end is
  // undefined.
  if (value.is_array() && value.size() != kKeys.size())
    return fail(fmt::format("Connection update: an array must hold 5 values, not {}", value.size()));
  auto field = [&](size_t i) -> const Json* {
    if (value.is_array()) return value[i].is_null() ? nullptr : &value[i];
    auto it = value.find(kKeys[i]);
    return it == value.end() || it->is_null() ? nullptr : &*it;
  };
  ConnectionUpdate u;
  // Runs parallel to kKeys. The null pointer in the third place marks enabled, the one field that
  // takes a boolean instead of a string.
  std::optional<std::string>* texts[] = {&u.label, &u.category, nullptr, &u.status, &u.workspace_hint};
  for (size_t i = 0; i < kKeys.size(); ++i) {
    const Json* v = field(i);
    if (!v) continue;
    if (!texts[i]) {
      if (!v->is_boolean()) return fail(fmt::format("Connection update: \"{}\" must be a boolean", kKeys[i]));
      u.enabled = v->get<bool>();
    } else {
      if (!v->is_string()) return fail(fmt::format("Connection update: \"{}\" must be a string", kKeys[i]));
      *texts[i] = v->get<std::string>();
    }
  }
  return u;
}

Result<std::string> new_connection_id(Db& db) {
  auto id = velto::draw_connection_id(db);
  if (!id) return fail("Failed to gen connection id: " + id.error());
  return id;
}

// Inserts the connection as pending and reads the row back, so the returned record also shows the
// columns the INSERT does not name, such as enabled and created_at.
Result<ConnectionRecord> add_connection(Db& db, std::string_view platform, std::string_view method,
                                        const std::optional<std::string>& label,
                                        const std::optional<std::string>& category,
                                        const std::optional<std::string>& workspace_hint) {
  auto id = new_connection_id(db);
  if (!id) return fail(id.error());
  if (auto r = run(db,
                   "INSERT INTO connections (id, platform, method, label, category, workspace_hint, status) "
                   "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'pending')",
                   "Failed to add connection: ", {*id, text(platform), text(method), label, category, workspace_hint});
      !r)
    return fail(r.error());

  auto st = db.prepare(fmt::format("SELECT {} FROM connections WHERE id = ?1", kRecordColumns));
  if (!st) return fail("Failed to load connection: " + st.error());
  st->bind(1, *id);
  auto row = st->step();
  if (!row) return fail("Failed to load connection: " + row.error());
  // The row was inserted just above, so finding none is an error here and not an empty answer.
  if (!*row) return fail("Failed to load connection: " + std::string(kNoRows));
  auto rec = read_record(*st);
  if (!rec) return fail("Failed to load connection: " + rec.error());
  return rec;
}

// Reads the connections in full first, and the inner block closes that statement before the
// queries per connection start.
Result<std::vector<ConnectionView>> list_connections(Db& db) {
  std::vector<ConnectionView> views;
  {
    auto st = db.prepare(fmt::format("SELECT {} FROM connections ORDER BY platform ASC, created_at ASC", kRecordColumns));
    if (!st) return fail("Failed to prepare connections query: " + st.error());
    for (bool first = true;; first = false) {
      auto row = st->step();
      if (!row) return fail((first ? "Failed to query connections: " : "Failed to collect connections: ") + row.error());
      if (!*row) break;
      auto rec = read_record(*st);
      if (!rec) return fail("Failed to collect connections: " + rec.error());
      views.push_back(ConnectionView{std::move(*rec), {}, 0});
    }
  }
  for (auto& v : views) {
    // The count is best effort: when it cannot be prepared, stepped or read, the view keeps its 0.
    // Trouble with the sources below fails the whole call instead.
    if (auto count = db.prepare("SELECT COUNT(*) FROM conversations WHERE connection_id = ?1")) {
      count->bind(1, v.record.id);
      if (auto row = count->step(); row && *row) v.conversation_count = count->get_int64(0).value_or(0);
    }
    auto st = db.prepare(
        "SELECT chrome_profile_id, account_id, is_primary, last_fetched FROM connection_sources "
        "WHERE connection_id = ?1");
    if (!st) return fail("Failed to prepare sources query: " + st.error());
    st->bind(1, v.record.id);
    // Checked before the first step so that a bad bind is reported as a query failure and not as a
    // collecting one.
    if (!st->bind_error().empty()) return fail("Failed to query sources: " + st->bind_error());
    for (;;) {
      auto row = st->step();
      if (!row) return fail("Failed to collect sources: " + row.error());
      if (!*row) break;
      auto src = read_source(*st);
      if (!src) return fail("Failed to collect sources: " + src.error());
      v.sources.push_back(std::move(*src));
    }
  }
  return views;
}

// Builds the SET list from the fields present. With category and status given, the text is
// "updated_at = datetime('now'), category = ?1, status = ?2" and the id becomes ?3. An update
// without fields still moves updated_at.
Status update_connection(Db& db, std::string_view id, const ConnectionUpdate& update) {
  // Only fixed column names go into the text; every value is bound.
  std::string sets = "updated_at = datetime('now')";
  int n = 0;
  auto add = [&](std::string_view column) { sets += fmt::format(", {} = ?{}", column, ++n); };
  if (update.label) add("label");
  if (update.category) add("category");
  if (update.enabled) add("enabled");
  if (update.status) add("status");
  if (update.workspace_hint) add("workspace_hint");
  auto st = db.prepare(fmt::format("UPDATE connections SET {} WHERE id = ?{}", sets, n + 1));
  if (!st) return fail("Failed to update connection: " + st.error());
  // These binds must test the fields in the same order as the add calls above, or values land in
  // the wrong columns. The id comes last and takes number n + 1.
  int i = 0;
  if (update.label) st->bind(++i, *update.label);
  if (update.category) st->bind(++i, *update.category);
  if (update.enabled) st->bind(++i, static_cast<int64_t>(*update.enabled ? 1 : 0));
  if (update.status) st->bind(++i, *update.status);
  if (update.workspace_hint) st->bind(++i, *update.workspace_hint);
  st->bind(++i, id);
  if (auto r = st->run(); !r) return fail("Failed to update connection: " + r.error());
  return {};
}

// Keeps the row, its sources and its conversations and just switches the connection off;
// remove_browser_and_connections is the one that deletes.
Status remove_connection(Db& db, std::string_view id) {
  return run(db,
             "UPDATE connections SET status = 'disconnected', enabled = 0, updated_at = datetime('now') WHERE id = ?1",
             "Failed to remove connection: ", {text(id)});
}

Status set_primary_source(Db& db, std::string_view connection_id, std::string_view chrome_profile_id) {
  // One transaction: a failed mark keeps the previous primary instead of leaving none.
  std::optional<velto::Transaction> tx;
  // SQLite does not nest BEGIN, so inside a caller's transaction both updates join it and the
  // commit is left to the caller. Otherwise an early return below leaves tx uncommitted.
  if (!db.in_transaction()) {
    auto t = velto::Transaction::begin(db);
    if (!t) return fail("Failed to clear primary: " + t.error());
    tx.emplace(std::move(*t));
  }
  // Clears all marks first, so that the connection has no more than one primary after the second
  // update.
  if (auto r = run(db, "UPDATE connection_sources SET is_primary = 0 WHERE connection_id = ?1",
                   "Failed to clear primary: ", {text(connection_id)});
      !r)
    return r;
  if (auto r = run(db, "UPDATE connection_sources SET is_primary = 1 WHERE connection_id = ?1 AND chrome_profile_id = ?2",
                   "Failed to set primary: ", {text(connection_id), text(chrome_profile_id)});
      !r)
    return r;
  if (!tx) return {};
  if (auto r = tx->commit(); !r) return fail("Failed to set primary: " + r.error());
  return {};
}

// A row of the platform in any status is enough, a disconnected one included, so a connection the
// user has removed is not declared anew.
Status ensure_declared(Db& db, std::string_view platform, std::string_view method, std::string_view label) {
  if (auto st = db.prepare("SELECT EXISTS(SELECT 1 FROM connections WHERE platform = ?1)")) {
    st->bind(1, platform);
    if (auto row = st->step(); row && *row && st->int64(0) != 0) return {};
  }
  auto added = add_connection(db, platform, method, text(label), std::nullopt, std::nullopt);
  if (!added) return fail(added.error());
  return {};
}

// Finds the connection by platform and external id, refreshes or creates it, then records the
// 'local' source for the account. Calling it again for the same account reuses the row and returns
// the same id.
Result<std::string> ensure_local_connection(Db& db, std::string_view platform, std::string_view external_id,
                                            std::string_view label, std::string_view display_name,
                                            std::string_view account_id) {
  auto found = query_one_id(db, "SELECT id FROM connections WHERE platform = ?1 AND external_id = ?2",
                            {text(platform), text(external_id)});
  if (!found) return fail("local connection lookup: " + found.error());
  std::string id;
  if (*found) {
    id = **found;
    // Just 'disconnected' turns into 'active'; a status such as 'needs_session' stays. A display
    // name already stored wins over the new one, and the label is not touched.
    if (auto r = run(db,
                     "UPDATE connections SET status = CASE WHEN status = 'disconnected' THEN 'active' ELSE status END, "
                     "display_name = COALESCE(display_name, ?2), enabled = 1, updated_at = datetime('now') "
                     "WHERE id = ?1",
                     "local connection refresh: ", {id, text(display_name)});
        !r)
      return fail(r.error());
  } else {
    auto drawn = new_connection_id(db);
    if (!drawn) return fail(drawn.error());
    id = *drawn;
    // ?3 is used twice, so the handle starts out equal to the external id. A local connection
    // needs no browser session to be found first and is active from the start.
    if (auto r = run(db,
                     "INSERT INTO connections (id, platform, external_id, method, label, display_name, handle, status) "
                     "VALUES (?1, ?2, ?3, 'local', ?4, ?5, ?3, 'active')",
                     "create local connection: ", {id, text(platform), text(external_id), text(label), text(display_name)});
        !r)
      return fail(r.error());
  }
  // Decided before the insert below adds a row to the count. When the 'local' source exists
  // already, the conflict branch leaves is_primary alone, so a primary chosen earlier is kept.
  const bool primary = first_source(db, id);
  auto st = db.prepare(
      "INSERT INTO connection_sources (connection_id, chrome_profile_id, account_id, is_primary, last_fetched) "
      "VALUES (?1, 'local', ?2, ?3, datetime('now')) ON CONFLICT(connection_id, chrome_profile_id) DO UPDATE SET "
      "account_id = excluded.account_id, last_fetched = datetime('now')");
  if (!st) return fail("local connection source: " + st.error());
  st->bind(1, id).bind(2, account_id).bind(3, static_cast<int64_t>(primary ? 1 : 0));
  if (auto r = st->run(); !r) return fail("local connection source: " + r.error());
  // Rows stored under the account before its source existed belong to the connection now.
  backfill_conversation_connection_ids(db);
  return id;
}

// Tries three things in order: a connection this profile already serves, then a pending one that
// nobody serves, then a new one. The first case just updates the label; in the other two the
// profile, if given, becomes the connection's source.
Status ensure_declared_for_source(Db& db, std::string_view platform, std::string_view method, std::string_view label,
                                  const std::optional<std::string>& chrome_profile_id) {
  if (chrome_profile_id) {
    // Of several connections served by the profile the newest is taken, and rowid settles equal
    // creation times. Disconnected ones do not count, so declaring again after a removal starts a
    // fresh connection.
    auto served = query_one_id(db,
                               "SELECT c.id FROM connections c JOIN connection_sources cs ON cs.connection_id = c.id "
                               "WHERE c.platform = ?1 AND cs.chrome_profile_id = ?2 AND c.status <> 'disconnected' "
                               "ORDER BY c.created_at DESC, c.rowid DESC LIMIT 1",
                               {text(platform), chrome_profile_id});
    if (!served) return fail("source declaration lookup failed: " + served.error());
    if (*served) return write_trimmed_label(db, **served, label, "source declaration label failed: ");
  }
  // Takes the oldest waiting declaration first. The NOT EXISTS test keeps a pending connection
  // that is already meant for another profile from being taken over.
  auto pending = query_one_id(db,
                              "SELECT id FROM connections c WHERE platform = ?1 AND status = 'pending' "
                              "AND NOT EXISTS (SELECT 1 FROM connection_sources cs WHERE cs.connection_id = c.id) "
                              "ORDER BY created_at ASC, rowid ASC LIMIT 1",
                              {text(platform)});
  if (!pending) return fail("pending declaration lookup failed: " + pending.error());
  std::string id;
  if (*pending) {
    id = **pending;
    if (auto r = write_trimmed_label(db, id, label, "pending declaration label failed: "); !r) return r;
  } else {
    auto added = add_connection(db, platform, method, text(label), std::nullopt, std::nullopt);
    if (!added) return fail(added.error());
    id = added->id;
  }
  // Without a profile the connection stays pending and sourceless, which is just what the pending
  // lookup above finds when a later call does name a profile.
  if (chrome_profile_id) return target_pending_connection(db, id, *chrome_profile_id);
  return {};
}

// Makes the profile the single source of a connection that is not yet in use, replacing whatever
// sources it had. The status itself is not changed.
Status target_pending_connection(Db& db, std::string_view connection_id, std::string_view chrome_profile_id) {
  const std::string profile(velto::trim(chrome_profile_id));
  // 'local' is the marker ensure_local_connection writes for sources without a browser, so it
  // cannot name a Chrome profile.
  if (profile.empty() || profile == "local") return fail("A Chrome profile id is required");
  auto st = db.prepare("SELECT status FROM connections WHERE id = ?1");
  if (!st) return fail("connection target lookup failed: " + st.error());
  st->bind(1, connection_id);
  auto row = st->step();
  if (!row) return fail("connection target lookup failed: " + row.error());
  if (!*row) return fail(fmt::format("Connection {} not found", connection_id));
  auto status = st->get_text(0);
  if (!status) return fail("connection target lookup failed: " + status.error());
  // Drops the SELECT so that no read is open during the writes that follow; status holds its own
  // copy of the text.
  st = Stmt();
  if (*status != "pending" && *status != "needs_session")
    return fail("Only pending or needs_session connections can change browser target");
  if (auto r = run(db, "DELETE FROM connection_sources WHERE connection_id = ?1", "clear pending source failed: ",
                   {text(connection_id)});
      !r)
    return r;
  // The single source is also the primary. Account and last fetch are NULL because nothing has
  // been fetched through this profile for the connection yet.
  return run(db,
             "INSERT INTO connection_sources (connection_id, chrome_profile_id, account_id, is_primary, last_fetched) "
             "VALUES (?1, ?2, NULL, 1, NULL)",
             "target pending source failed: ", {text(connection_id), profile});
}

// Rows already reconnecting are left out, so a repeated call does not move their updated_at. With
// one active, one reconnecting and one disconnected connection, all enabled, just the active one
// changes.
Result<int64_t> mark_connection_reconnecting(Db& db, std::string_view platform) {
  const std::string context = fmt::format("mark {} reconnecting: ", platform);
  auto st = db.prepare(
      "UPDATE connections SET status = 'reconnecting', updated_at = datetime('now') WHERE platform = ?1 "
      "AND enabled = 1 AND status NOT IN ('disconnected', 'reconnecting')");
  if (!st) return fail(context + st.error());
  st->bind(1, platform);
  auto n = st->run();
  if (!n) return fail(context + n.error());
  return *n;
}

// Unlike remove_connection this leaves enabled as it is. The status alone is enough to take the
// address out of active_email_addresses.
Status disconnect_email_connection(Db& db, std::string_view address) {
  return run(db,
             "UPDATE connections SET status = 'disconnected', updated_at = datetime('now') "
             "WHERE platform = 'email' AND external_id = ?1",
             "disconnect email: ", {text(address)});
}

Status disconnect_calendar_connection(Db& db, std::string_view address) {
  return run(db,
             "UPDATE connections SET status = 'disconnected', updated_at = datetime('now') "
             "WHERE platform = 'calendar' AND external_id = ?1",
             "disconnect calendar: ", {text(address)});
}

// Takes no address: all WhatsApp connections are disconnected together.
Status disconnect_whatsapp_connections(Db& db) {
  return run(db, "UPDATE connections SET status='disconnected', updated_at=datetime('now') WHERE platform='whatsapp'",
             "disconnect whatsapp: ", {});
}

Result<std::vector<std::string>> active_email_addresses(Db& db) { return active_addresses(db, "email", "email"); }

Result<std::vector<std::string>> active_calendar_addresses(Db& db) {
  return active_addresses(db, "calendar", "cal");
}

// Deletes the connections that live on this profile alone, with their conversations, and takes the
// profile out of the shared ones. If A has source p1 and B has p1 and p2, removing p1 deletes A
// and leaves B with p2.
Result<BrowserRemoval> remove_browser_and_connections(Db& db, std::string_view chrome_profile_id) {
  const std::optional<std::string> profile = text(chrome_profile_id);
  // Gathered in full before any delete, because the deletes below change the very table the query
  // reads. A connection with this profile and a source without a profile is listed here too.
  std::vector<std::string> sole;
  {
    // A source row without a profile counts as neither this profile nor another.
    auto st = db.prepare(
        "SELECT DISTINCT cs.connection_id FROM connection_sources cs WHERE cs.chrome_profile_id = ?1 "
        "AND NOT EXISTS (SELECT 1 FROM connection_sources o WHERE o.connection_id = cs.connection_id "
        "AND o.chrome_profile_id <> ?1)");
    if (!st) return fail("prepare sole-source query: " + st.error());
    st->bind(1, profile);
    auto ids = collect_texts(*st, "query sole-source: ", "collect sole-source: ");
    if (!ids) return fail(ids.error());
    sole = std::move(*ids);
  }

  BrowserRemoval out;
  for (const auto& id : sole) {
    // The keys are read into memory first, so the SELECT is closed before the rows it walks are
    // deleted.
    std::vector<std::pair<std::string, std::string>> pairs;
    {
      auto st = db.prepare("SELECT platform, conversation_id FROM conversations WHERE connection_id = ?1");
      if (!st) return fail("prepare convo keys: " + st.error());
      st->bind(1, id);
      for (bool first = true;; first = false) {
        auto row = st->step();
        if (!row) return fail((first ? "query convo keys: " : "collect convo keys: ") + row.error());
        if (!*row) break;
        auto platform = st->get_text(0);
        auto conversation = st->get_text(1);
        if (!platform) return fail("collect convo keys: " + platform.error());
        if (!conversation) return fail("collect convo keys: " + conversation.error());
        pairs.emplace_back(std::move(*platform), std::move(*conversation));
      }
    }
    // What hangs on each conversation goes with it, so nothing points at a conversation
    // that is gone; an exclusion stays behind so the conversation is never stored again.
    for (const auto& [platform, conversation] : pairs) {
      (void)delete_conversation_rows(db, platform, conversation, DeleteFailures::kIgnore);
      (void)velto_kernel::clear_conversation_status(db, platform, conversation);
    }
    // Conversations and sources go before the connection, so a failure between the steps does not
    // leave rows that name a connection already deleted.
    if (auto r = run(db, "DELETE FROM conversations WHERE connection_id = ?1", "delete conversations: ", {id}); !r)
      return fail(r.error());
    // Deletes by connection and not by profile, which also catches source rows that have no
    // profile.
    if (auto r = run(db, "DELETE FROM connection_sources WHERE connection_id = ?1", "delete sources: ", {id}); !r)
      return fail(r.error());
    if (auto r = run(db, "DELETE FROM connections WHERE id = ?1", "delete connection: ", {id}); !r)
      return fail(r.error());
    // Counts the conversations listed above, whatever became of the individual deletes.
    out.conversations_removed += static_cast<int64_t>(pairs.size());
  }
  out.connections_removed = static_cast<int64_t>(sole.size());

  // What is left now are the profile's rows in connections that other profiles serve as well.
  if (auto r = run(db, "DELETE FROM connection_sources WHERE chrome_profile_id = ?1", "drop profile sources: ",
                   {profile});
      !r)
    return fail(r.error());
  // Gives a connection without a primary the source with the lowest rowid, usually its oldest.
  // Flags 0, 0 become 1, 0, while 0, 1 stays. It runs after the profile's rows are gone, since one
  // of them may have been the primary.
  if (auto r = run(db,
                   "UPDATE connection_sources SET is_primary = 1 WHERE rowid IN (SELECT MIN(rowid) FROM "
                   "connection_sources GROUP BY connection_id HAVING MAX(is_primary <> 0) = 0)",
                   "reassign primary: ", {});
      !r)
    return fail(r.error());
  return out;
}

}  // namespace local_state

namespace local_state {

namespace {

// The statement of one query shape; only fixed fragments go into the text and every value
// is bound (?1 platform, ?2 connection, ?3 workspace, ?4 the workspace filter).
std::string serving_sources_sql(const SourceQuery& q) {
  // A NULL ?2 switches the connection filter off, and ?4 = 0 does so for the workspace. With ?4 =
  // 1 a connection passes when it has no hint or the same hint as ?3, so a NULL ?3 leaves just
  // those without a hint.
  std::string sql =
      "SELECT cs.chrome_profile_id, c.id FROM connection_sources cs JOIN connections c ON c.id = cs.connection_id "
      "WHERE c.platform = ?1 AND c.status = 'active' AND (?2 IS NULL OR c.id = ?2) "
      "AND (?4 = 0 OR c.workspace_hint IS NULL OR c.workspace_hint = ?3)";
  // These conditions extend the WHERE clause and must be added before the ordering.
  if (q.named_only) sql += " AND cs.chrome_profile_id IS NOT NULL";
  // A NULL profile compared with 'local' gives NULL, so this also drops sources without a profile,
  // even when named_only is off.
  if (q.skip_local) sql += " AND cs.chrome_profile_id <> 'local'";
  switch (q.order) {
    // Connections hinted with the wanted workspace come first, then primaries, then profiles by
    // name for a stable order. The COALESCE turns the NULL from a missing hint or workspace into
    // 0, so those rank with the non-matching ones.
    case SourceOrder::kPrimaryFirst:
      sql += " ORDER BY COALESCE(c.workspace_hint = ?3, 0) DESC, cs.is_primary DESC, cs.chrome_profile_id";
      break;
    // SQLite treats NULL as the smallest value, so sources that were never fetched come last.
    case SourceOrder::kPrimaryThenRecent: sql += " ORDER BY cs.is_primary DESC, cs.last_fetched DESC"; break;
    // Takes the primaries, and all sources of a connection that has none. Grouping by profile
    // lists a profile once even if it fetches for several connections. The extra condition still
    // belongs to WHERE, so it precedes GROUP BY.
    case SourceOrder::kFetchersOldestFirst:
      sql +=
          " AND (cs.is_primary = 1 OR NOT EXISTS (SELECT 1 FROM connection_sources p WHERE p.connection_id = c.id "
          "AND p.is_primary = 1)) GROUP BY cs.chrome_profile_id ORDER BY MIN(cs.rowid)";
      break;
  }
  if (q.first_only) sql += " LIMIT 1";
  return sql;
}

}  // namespace

Result<std::vector<ServingSource>> serving_sources(Db& db, std::string_view platform, const SourceQuery& query,
                                                   std::string_view prepare_ctx, std::string_view read_ctx) {
  auto st = db.prepare(serving_sources_sql(query));
  if (!st) return fail(std::string(prepare_ctx) + st.error());
  // The order is that of ?1 to ?4. All four are bound for every query shape, since the base text
  // uses them all.
  st->bind_all(platform, query.connection_id, query.prefer_workspace,
               static_cast<int64_t>(query.workspace_or_unhinted ? 1 : 0));
  return collect_rows<std::vector<ServingSource>>(*st, read_ctx, read_ctx, [](const Stmt& row) -> Result<ServingSource> {
    ServingSource s;
    std::string err;
    take_column(row.get_text(0), s.profile, err);
    take_column(row.get_text(1), s.connection_id, err);
    if (!err.empty()) return fail(err);
    return s;
  });
}

// The query is taken by value, so switching first_only on does not reach the caller's copy.
// Finding no source is a success with an empty value.
Result<std::optional<ServingSource>> best_source(Db& db, std::string_view platform, SourceQuery query) {
  query.first_only = true;
  auto all = serving_sources(db, platform, query);
  if (!all) return fail(all.error());
  if (all->empty()) return std::optional<ServingSource>{};
  return std::optional<ServingSource>{std::move(all->front())};
}

// The join repeats a connection for each of its sources, hence the DISTINCT: one connection with
// three profiles counts as one, and one without sources does not count.
Result<int64_t> count_extension_senders(Db& db, std::string_view platform) {
  auto st = db.prepare(
      "SELECT COUNT(DISTINCT c.id) FROM connections c JOIN connection_sources s ON s.connection_id = c.id "
      "WHERE c.platform = ?1 AND c.status = 'active' AND c.method = 'extension'");
  if (!st) return fail(st.error());
  st->bind(1, platform);
  auto row = st->step();
  if (!row) return fail(row.error());
  // An aggregate without GROUP BY yields exactly one row, so there is no case for a missing row.
  return st->get_int64(0);
}

Result<std::optional<std::string>> conversation_connection_id(Db& db, std::string_view platform,
                                                              std::string_view conversation_id) {
  return first_row(db, "SELECT connection_id FROM conversations WHERE platform = ?1 AND conversation_id = ?2",
                   first_opt_text, platform, conversation_id);
}

// Asks for the platform on both tables, so a conversation tied to a connection of another platform
// does not match, nor does one whose connection is not active.
Result<std::optional<OwningConnection>> active_conversation_connection(Db& db, std::string_view platform,
                                                                       std::string_view conversation_id) {
  return first_row(
      db,
      "SELECT k.id, k.workspace_hint FROM conversations v JOIN connections k ON k.id = v.connection_id "
      "WHERE v.platform = ?1 AND v.conversation_id = ?2 AND k.platform = ?1 AND k.status = 'active'",
      [](const velto::Stmt& st) -> Result<std::optional<OwningConnection>> {
        OwningConnection own;
        std::string err;
        take_column(st.get_text(0), own.id, err);
        take_column(st.get_opt_text(1), own.workspace_hint, err);
        if (!err.empty()) return fail(err);
        return std::optional<OwningConnection>{std::move(own)};
      },
      platform, conversation_id);
}

// Does not look at the connection's status, so the hint is found for a disconnected one as well,
// unlike in active_conversation_connection.
Result<std::optional<std::string>> conversation_workspace_hint(Db& db, std::string_view platform,
                                                               std::string_view conversation_id) {
  return first_row(db,
                   "SELECT k.workspace_hint FROM conversations v JOIN connections k ON k.id = v.connection_id "
                   "WHERE v.platform = ?1 AND v.conversation_id = ?2",
                   first_opt_text, platform, conversation_id);
}

Result<std::optional<std::string>> connection_workspace_hint(Db& db, std::string_view connection_id) {
  return first_row(db, "SELECT workspace_hint FROM connections WHERE id = ?1", first_opt_text, connection_id);
}

// Takes the hint of some active connection that has one; without an ORDER BY the choice among
// several is up to SQLite.
Result<std::optional<std::string>> platform_workspace_hint(Db& db, std::string_view platform) {
  return first_row(db,
                   "SELECT workspace_hint FROM connections WHERE platform = ?1 AND status = 'active' AND "
                   "workspace_hint IS NOT NULL LIMIT 1",
                   first_opt_text, platform);
}

// The platform must match too, so an id that belongs to another platform's connection does not
// yield its account.
Result<std::optional<std::string>> connection_external_id(Db& db, std::string_view connection_id,
                                                          std::string_view platform) {
  return first_row(db, "SELECT external_id FROM connections WHERE id = ?1 AND platform = ?2", first_opt_text,
                   connection_id, platform);
}

// A failed prepare is an error, whereas a failed step is not, so a successful result may be
// incomplete.
Result<std::vector<std::string>> platforms_served_by(Db& db, std::string_view chrome_profile_id) {
  auto st = db.prepare(
      "SELECT DISTINCT c.platform FROM connections c JOIN connection_sources cs ON cs.connection_id = c.id "
      "WHERE cs.chrome_profile_id = ?1 AND c.method = 'extension' AND c.status = 'active'");
  if (!st) return fail(st.error());
  st->bind(1, chrome_profile_id);
  std::vector<std::string> platforms;
  for (;;) {
    // A step that fails ends the list with what was read.
    auto row = st->step();
    if (!row || !*row) return platforms;
    if (auto p = st->get_opt_text(0); p && *p) platforms.push_back(std::move(**p));
  }
}

// Takes the profile out of use but keeps the connections and their conversations, unlike
// remove_browser_and_connections. The steps build on each other: the primary repair and the search
// for connections without sources both need the deletes done.
Status forget_profile_sources(Db& db, std::string_view chrome_profile_id) {
  if (auto r = db.execute("DELETE FROM connection_sources WHERE chrome_profile_id = ?1", chrome_profile_id); !r)
    return fail(r.error());
  if (auto r = db.execute(
          "UPDATE connection_sources SET is_primary = 1 WHERE rowid IN (SELECT MIN(rowid) FROM connection_sources "
          "GROUP BY connection_id HAVING MAX(is_primary = 1) = 0)");
      !r)
    return fail(r.error());
  // An active extension connection that lost its last source waits for a new one. 'needs_session'
  // is one of the two statuses target_pending_connection accepts, so another profile can take
  // over.
  if (auto r = db.execute(
          "UPDATE connections SET status = 'needs_session', updated_at = datetime('now') WHERE method = 'extension' "
          "AND status = 'active' AND NOT EXISTS (SELECT 1 FROM connection_sources s WHERE s.connection_id = "
          "connections.id)");
      !r)
    return fail(r.error());
  return {};
}

// Has no way to report an error: a failed prepare gives an empty list, which looks the same as
// having no connections.
std::vector<ConnectionSummary> connection_summaries(Db& db) {
  auto st = db.prepare(
      "SELECT platform, status, method, COALESCE(external_id,''), COALESCE(label,'') FROM connections ORDER BY platform");
  if (!st) return {};
  return readable_rows<std::vector<ConnectionSummary>>(*st, [](const Stmt& r) -> Result<ConnectionSummary> {
    ConnectionSummary s;
    std::string err;
    // The pointers follow the SELECT's column order, so index i names both the column and the
    // field it fills. A NULL in any of them becomes an empty string.
    std::string* fields[] = {&s.platform, &s.status, &s.method, &s.external_id, &s.label};
    for (int i = 0; i < 5; ++i) {
      std::optional<std::string> v;
      take_column(r.get_opt_text(i), v, err);
      *fields[i] = v.value_or("");
    }
    if (!err.empty()) return fail(err);
    return s;
  });
}

}  // namespace local_state
