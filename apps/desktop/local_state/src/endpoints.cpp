/*
 * Stores and reads endpoint rows through prepared SQL statements and turns them into JSON. Both
 * SELECTs share one column list, which row_to_endpoint reads by position. Adding and updating
 * write first and then go back through get_endpoint, so the caller gets the row as the database
 * holds it, with the values SQL filled in. Failures come back as error results.
 */
#include "local_state/endpoints.h"

#include <fmt/format.h>

#include "local_state/row_reading.h"
#include "velto/error.h"
#include "velto/ids.h"

namespace local_state {

using velto::fail;
using velto::OrderedJson;
using velto::Result;

namespace {

// The order is tied to row_to_endpoint, which reads column 0 as id through column 9 as updated_at;
// a change here needs the same change there.
constexpr std::string_view kColumns =
    "id, name, platform, conversation_id, account_id, kind, capabilities, enabled, created_at, updated_at";

}  // namespace

OrderedJson endpoint_json(const Endpoint& e) {
  OrderedJson j = OrderedJson::object();
  j["id"] = e.id;
  j["name"] = e.name;
  j["platform"] = e.platform;
  j["conversation_id"] = json_or_null<OrderedJson>(e.conversation_id);
  j["account_id"] = json_or_null<OrderedJson>(e.account_id);
  j["kind"] = e.kind;
  j["capabilities"] = json_or_null<OrderedJson>(e.capabilities);
  j["enabled"] = e.enabled;
  j["created_at"] = e.created_at;
  j["updated_at"] = e.updated_at;
  return j;
}

Result<Endpoint> row_to_endpoint(const velto::Stmt& st) {
  Endpoint e;
  std::string err;
  int64_t enabled = 0;
  take_column(st.get_text(0), e.id, err);
  take_column(st.get_text(1), e.name, err);
  take_column(st.get_text(2), e.platform, err);
  take_column(st.get_opt_text(3), e.conversation_id, err);
  take_column(st.get_opt_text(4), e.account_id, err);
  take_column(st.get_text(5), e.kind, err);
  take_column(st.get_opt_text(6), e.capabilities, err);
  take_column(st.get_int64(7), enabled, err);
  take_column(st.get_text(8), e.created_at, err);
  take_column(st.get_text(9), e.updated_at, err);
  // Column failures gather in err and are checked once, so a bad column yields an error and not a
  // half-filled Endpoint.
  if (!err.empty()) return fail(err);
  e.enabled = enabled != 0;
  return e;
}

// The insert leaves out enabled, created_at and updated_at, so the table decides them; the closing
// get_endpoint brings them back to the caller.
Result<Endpoint> add_endpoint(velto::Db& db, std::string_view name, std::string_view platform,
                              const std::optional<std::string>& conversation_id,
                              const std::optional<std::string>& account_id, std::string_view kind,
                              const std::optional<std::string>& capabilities) {
  auto id = velto::draw_endpoint_id(db);
  if (!id) return fail("Failed to gen endpoint id: " + id.error());
  auto st = db.prepare(
      "INSERT INTO endpoints (id, name, platform, conversation_id, account_id, kind, capabilities) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  if (!st) return fail("Failed to add endpoint: " + st.error());
  st->bind_all(*id, name, platform, conversation_id, account_id, kind, capabilities);
  if (auto r = st->run(); !r) return fail("Failed to add endpoint: " + r.error());
  if (conversation_id) {
    // A conversation not stored yet is simply not marked.
    if (auto mark = db.prepare("UPDATE conversations SET kind = 'bot' WHERE platform = ?1 AND conversation_id = ?2")) {
      mark->bind(1, platform).bind(2, *conversation_id);
      (void)mark->run();
    }
  }
  return get_endpoint(db, *id);
}

Result<Endpoint> get_endpoint(velto::Db& db, std::string_view id) {
  auto st = db.prepare(fmt::format("SELECT {} FROM endpoints WHERE id = ?1", kColumns));
  if (!st) return fail("Failed to load endpoint: " + st.error());
  st->bind(1, id);
  // The step ends in an error, false for no row, or true for a row to read. An unknown id is
  // therefore an error, not an empty result.
  auto row = st->step();
  if (!row) return fail("Failed to load endpoint: " + row.error());
  if (!*row) return fail("Failed to load endpoint: " + std::string(velto::kNoRows));
  auto e = row_to_endpoint(*st);
  if (!e) return fail("Failed to load endpoint: " + e.error());
  return e;
}

// One unreadable row fails the whole listing.
Result<std::vector<Endpoint>> list_endpoints(velto::Db& db) {
  auto st = db.prepare(fmt::format("SELECT {} FROM endpoints WHERE enabled = 1 ORDER BY name ASC", kColumns));
  if (!st) return fail(st.error());
  std::vector<Endpoint> out;
  for (;;) {
    auto row = st->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    auto e = row_to_endpoint(*st);
    if (!e) return fail(e.error());
    out.push_back(std::move(*e));
  }
  return out;
}

// COALESCE keeps the stored value when its parameter is NULL, so capabilities can be replaced here
// but not set back to NULL. An id that matches no row passes the UPDATE without error and is
// reported by get_endpoint.
Result<Endpoint> update_endpoint(velto::Db& db, std::string_view id, const std::optional<std::string>& name,
                                 const std::optional<std::string>& capabilities, std::optional<bool> enabled) {
  auto st = db.prepare(
      "UPDATE endpoints SET name = COALESCE(?2, name), capabilities = COALESCE(?3, capabilities), "
      "enabled = COALESCE(?4, enabled), updated_at = datetime('now') WHERE id = ?1");
  if (!st) return fail("Failed to update endpoint: " + st.error());
  std::optional<int64_t> flag;
  // Disabling gives 0, which is not NULL and so is written; an absent enabled leaves flag empty.
  if (enabled) flag = *enabled ? 1 : 0;
  st->bind(1, id).bind(2, name).bind(3, capabilities).bind(4, flag);
  if (auto r = st->run(); !r) return fail("Failed to update endpoint: " + r.error());
  return get_endpoint(db, id);
}

}  // namespace local_state
