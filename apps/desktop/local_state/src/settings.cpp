/*
 * Reads, writes and lists key/value rows of the settings table, and can empty the whole store. The
 * functions share no state beyond the database passed in, and report trouble through their result,
 * except setting_is_true, which turns it into false. reset_all_data is not limited to settings: it
 * clears the tables that the database itself lists.
 */
#include "local_state/settings.h"

#include <vector>

#include "velto_kernel/settings.h"

namespace local_state {

using velto::fail;

velto::Result<std::optional<std::string>> get_setting(velto::Db& db, std::string_view key) {
  auto v = velto_kernel::read_setting(db, key, velto_kernel::NullSetting::kUnreadable);
  if (!v) return fail("get_setting: " + v.error());
  return v;
}

// Writing an existing key replaces its value, where a plain INSERT would fail on the primary key.
// The error goes back without a function name, which set_setting then adds.
velto::Status write_setting(velto::Db& db, std::string_view key, std::string_view value) {
  auto r = db.execute("INSERT INTO settings (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = ?2",
                      key, value);
  if (!r) return fail(r.error());
  return {};
}

velto::Status set_setting(velto::Db& db, std::string_view key, std::string_view value) {
  if (auto r = write_setting(db, key, value); !r) return fail("set_setting: " + r.error());
  return {};
}

// Deleting a key that is not there removes no rows and still succeeds.
velto::Status delete_setting(velto::Db& db, std::string_view key) {
  if (auto r = db.execute("DELETE FROM settings WHERE key = ?1", key); !r) return fail(r.error());
  return {};
}

velto::Result<std::map<std::string, std::string>> list_settings_prefixed(velto::Db& db, std::string_view prefix) {
  // A literal prefix: LIKE would make "_" and "%" wildcards and ignore letter case.
  auto st = db.prepare("SELECT key, value FROM settings WHERE substr(key, 1, length(?1)) = ?1");
  if (!st) return fail(st.error());
  st->bind(1, prefix);
  std::map<std::string, std::string> out;
  for (;;) {
    auto row = st->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    auto key = st->get_text(0);
    auto value = st->get_text(1);
    // A row that cannot be read is left out; it does not fail the whole list.
    if (!key || !value) continue;
    if (!key->starts_with(prefix)) continue;
    // The prefix is cut from the returned names: with prefix "ui.", key "ui.theme" is listed as
    // "theme". The check above ensures the key is long enough for the cut.
    out[key->substr(prefix.size())] = std::move(*value);
  }
  return out;
}

bool setting_is_true(velto::Db& db, std::string_view key) {
  auto v = get_setting(db, key);
  // Exact match only: "TRUE", "1", a missing key and a failed read all give false.
  return v && *v && **v == "true";
}

velto::Result<int64_t> reset_all_data(velto::Db& db) {
  auto st = db.prepare("SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name");
  if (!st) return fail("prepare reset table list: " + st.error());
  std::vector<std::string> tables;
  for (;;) {
    auto row = st->step();
    if (!row) return fail((tables.empty() ? "query reset table list: " : "collect reset table list: ") + row.error());
    if (!*row) break;
    auto name = st->get_text(0);
    if (!name) return fail("collect reset table list: " + name.error());
    tables.push_back(std::move(*name));
  }
  st = velto::Stmt();

  auto tx = velto::Transaction::begin(db, "BEGIN DEFERRED");
  if (!tx) return fail("begin reset transaction: " + tx.error());
  // SQLite drops this setting when the transaction ends, so it must be set inside it. Tables are
  // cleared in name order, which may empty a parent before its children.
  if (auto r = db.exec("PRAGMA defer_foreign_keys = ON"); !r) return fail("defer reset foreign keys: " + r.error());
  for (const auto& t : tables) {
    if (auto r = db.execute("DELETE FROM " + velto::quote_identifier(t)); !r)
      return fail("clear " + t + ": " + r.error());
  }
  if (auto r = tx->commit(); !r) return fail("commit reset transaction: " + r.error());
  (void)db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  // Counts the tables cleared, not the rows deleted.
  return static_cast<int64_t>(tables.size());
}

}  // namespace local_state
