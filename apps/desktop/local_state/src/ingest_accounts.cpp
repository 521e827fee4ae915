/*
 * Ties each account found on a platform to a row in connections and notes which browser profile
 * supplied it. An account goes first to the connection already holding its identity, which is
 * refreshed; failing that, it claims a pending declaration and writes its identity there. Only
 * once a connection id is settled is the source row written, since that row is keyed by it. An
 * account that matches neither is passed over without an error.
 */
#include "local_state/ingest_accounts.h"

#include "local_state/identity.h"
#include "local_state/row_reading.h"
#include "velto/text.h"

namespace local_state {

using velto::fail;
using velto::Result;

namespace {

// The identity the account is known by on its platform.
std::string account_identity(const Account& a) {
  // A Slack account is known by its workspace, so two users of one workspace share an identity:
  // workspace "T1" with user "U1" gives "T1". On another platform the same values give "U1".
  if (a.platform == "slack" && a.workspace_id && !a.workspace_id->empty()) return *a.workspace_id;
  if (a.platform_user_id) return *a.platform_user_id;
  if (a.workspace_id) return *a.workspace_id;
  return a.id;
}

// No row is an empty optional, which sends ingest_account on to the pending declarations; a failed
// read is an error and stops it.
Result<std::optional<std::string>> bound_connection(velto::Db& db, const Account& a, const std::string& identity) {
  auto st = db.prepare("SELECT id FROM connections WHERE platform = ?1 AND external_id = ?2");
  if (!st) return fail("bound connection lookup: " + st.error());
  st->bind(1, a.platform).bind(2, identity);
  return velto::with_context(step_first_row(*st, first_required_text), "bound connection lookup: ");
}

// The stored label and category win and the account only fills nulls, while handle, name and URL
// follow the account unless it has none. A stored label "Work" survives an incoming "Home", but
// handle "ann" becomes "ann2". A disconnected connection stays so, however often its account is
// seen.
velto::Status refresh_connection(velto::Db& db, const std::string& id, const Account& a) {
  auto st = db.prepare(
      "UPDATE connections SET label = COALESCE(label, ?2), category = COALESCE(category, ?3), "
      "handle = COALESCE(?4, handle), display_name = COALESCE(?5, display_name), "
      "profile_url = COALESCE(?6, profile_url), "
      "status = CASE WHEN status = 'disconnected' THEN status ELSE 'active' END, updated_at = datetime('now') "
      "WHERE id = ?1");
  if (!st) return fail("refresh connection: " + st.error());
  st->bind_all(id, a.label, a.category, a.username, a.display_name, a.profile_url);
  if (auto r = st->run(); !r) return fail("refresh connection: " + r.error());
  return {};
}

// The pending declaration this account fulfils: one that this profile already targets
// first, then the oldest one that no profile serves.
Result<std::optional<std::string>> pending_candidate(velto::Db& db, const Account& a) {
  const bool by_hint = a.platform == "slack" && a.workspace_hint.has_value();
  // A declaration served only by other profiles is left out. A null profile matches no source, so
  // then only declarations without sources qualify. EXISTS yields 1 or 0, hence DESC for this
  // profile's own first; rowid settles equal creation times.
  auto st = db.prepare(std::string(
      "SELECT c.id FROM connections c WHERE c.external_id IS NULL AND c.status = 'pending' AND ") +
      (by_hint ? "c.platform = 'slack' AND c.workspace_hint = ?2 " : "c.platform = ?2 ") +
      "AND ((?1 IS NOT NULL AND EXISTS (SELECT 1 FROM connection_sources s WHERE s.connection_id = c.id "
      "AND s.chrome_profile_id = ?1)) OR NOT EXISTS (SELECT 1 FROM connection_sources s "
      "WHERE s.connection_id = c.id)) "
      "ORDER BY EXISTS (SELECT 1 FROM connection_sources s WHERE s.connection_id = c.id "
      "AND s.chrome_profile_id = ?1) DESC, c.created_at ASC, c.rowid ASC LIMIT 1");
  if (!st) return fail("pending declaration lookup: " + st.error());
  st->bind(1, a.chrome_profile_id);
  // The second parameter must follow the same choice as the SQL text above.
  if (by_hint) st->bind(2, *a.workspace_hint);
  else st->bind(2, a.platform);
  return velto::with_context(step_first_row(*st, first_required_text), "pending declaration lookup: ");
}

// Once external_id is set, bound_connection finds the row next time and pending_candidate no
// longer offers it. Unlike a refresh, this overwrites the handle, name and URL even with null.
velto::Status bind_connection(velto::Db& db, const std::string& id, const Account& a, const std::string& identity) {
  auto st = db.prepare(
      "UPDATE connections SET external_id = ?2, label = COALESCE(label, ?3), category = COALESCE(category, ?4), "
      "handle = ?5, display_name = ?6, profile_url = ?7, status = 'active', updated_at = datetime('now') "
      "WHERE id = ?1");
  if (!st) return fail("bind connection: " + st.error());
  st->bind_all(id, identity, a.label, a.category, a.username, a.display_name, a.profile_url);
  if (auto r = st->run(); !r) return fail("bind connection: " + r.error());
  return {};
}

velto::Status record_source(velto::Db& db, const std::string& connection_id, const Account& a) {
  // The first source of a connection becomes its primary. On a repeat the count is at least 1, but
  // the conflict clause leaves is_primary alone, so the primary keeps its flag.
  bool primary = true;
  if (auto count = db.prepare("SELECT COUNT(*) FROM connection_sources WHERE connection_id = ?1")) {
    count->bind(1, connection_id);
    if (auto row = count->step(); row && *row) primary = count->get_int64(0).value_or(0) == 0;
  }
  auto st = db.prepare(
      "INSERT INTO connection_sources (connection_id, chrome_profile_id, account_id, is_primary, last_fetched) "
      "VALUES (?1, ?2, ?3, ?4, datetime('now')) ON CONFLICT(connection_id, chrome_profile_id) DO UPDATE SET "
      "account_id = excluded.account_id, last_fetched = excluded.last_fetched");
  if (!st) return fail("record source: " + st.error());
  // A missing profile is stored as "local" because SQLite treats nulls as distinct in a unique
  // key, and a null would never meet the conflict clause.
  st->bind(1, connection_id)
      .bind(2, a.chrome_profile_id.value_or("local"))
      .bind(3, a.id)
      .bind(4, static_cast<int64_t>(primary ? 1 : 0));
  if (auto r = st->run(); !r) return fail("record source: " + r.error());
  return {};
}

}  // namespace

// Gives the connection's id, or an empty optional when the account has no id or nothing to attach
// to.
Result<std::optional<std::string>> ingest_account(velto::Db& db, const Account& account) {
  if (account.id.empty()) return std::optional<std::string>{};
  const std::string identity = account_identity(account);
  auto bound = bound_connection(db, account, identity);
  if (!bound) return fail(bound.error());
  std::string id;
  if (*bound) {
    id = **bound;
    if (auto r = refresh_connection(db, id, account); !r) return fail(r.error());
  } else {
    auto pending = pending_candidate(db, account);
    if (!pending) return fail(pending.error());
    if (!*pending) return std::optional<std::string>{};
    id = **pending;
    if (auto r = bind_connection(db, id, account, identity); !r) return fail(r.error());
  }
  if (auto r = record_source(db, id, account); !r) return fail(r.error());
  return std::optional<std::string>{id};
}

// Results are dropped so that one failing account does not hold up the rest. Order matters: an
// earlier account may claim a declaration that a later one would also fit.
void ingest_accounts(velto::Db& db, const BridgeDocument& document) {
  for (const auto& platform : document.platforms) {
    for (const auto& account : platform.accounts) (void)ingest_account(db, account);
  }
}

std::optional<std::string> normalize_slack_hint(std::string_view text) {
  std::string s = velto::to_lower_unicode(velto::trim(text));
  if (s.empty()) return std::nullopt;
  std::string_view rest = s;
  if (rest.starts_with("https://")) rest.remove_prefix(8);
  else if (rest.starts_with("http://")) rest.remove_prefix(7);
  rest = rest.substr(0, rest.find('/'));
  rest = rest.substr(0, rest.find('.'));
  rest = velto::trim(rest);
  if (rest.empty()) return std::nullopt;
  return std::string(rest);
}

}  // namespace local_state
