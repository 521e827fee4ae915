/*
 * Builds the insert-or-update statements for conversations, messages and raw message records, and
 * runs them. Two column tables say, for each rule set, what a conflict does to a stored value;
 * upsert_sql turns a table into SQL with numbered parameters, and the matching upsert function
 * binds its values in the table's order. A caller prepares a statement once and hands it over for
 * each row, with run_with resetting it before and after the run.
 */
#include "local_state/upserts.h"

#include <span>

namespace local_state {

using velto::fail;
using velto::Result;

namespace {

// What the upsert does with a column of a stored row.
enum class OnConflict {
  kKeep,        // not changed
  kNewElseOld,  // the new value, else the stored one
  kOldElseNew,  // the stored value, else the new one
  kReplace,     // the new value, NULL included
};

// The rules govern a conflict alone. A new row gets the bound value of every column, those marked
// kKeep included.
struct Column {
  std::string_view name;
  OnConflict bridge_document;
  OnConflict agent_ingest;
};

using enum OnConflict;

// In the order of the values bound after the key.
constexpr Column kConversationColumns[] = {
    {"account_id", kNewElseOld, kKeep},
    {"conversation_type", kNewElseOld, kNewElseOld},
    {"name", kNewElseOld, kNewElseOld},
    {"last_activity_at", kReplace, kNewElseOld},
    {"unread_count", kReplace, kReplace},
    {"has_replied", kNewElseOld, kKeep},
    {"last_message_text", kReplace, kNewElseOld},
    {"last_message_at", kReplace, kKeep},
    {"participants_json", kNewElseOld, kNewElseOld},
    {"platform_meta_json", kNewElseOld, kKeep},
    {"subject", kNewElseOld, kNewElseOld},
    {"avatar_url", kNewElseOld, kNewElseOld},
    {"owner_id", kNewElseOld, kNewElseOld},
    {"is_active", kNewElseOld, kNewElseOld},
    {"created_at_platform", kNewElseOld, kNewElseOld},
    // A kind set by others (an endpoint's "bot") survives every later document.
    {"kind", kOldElseNew, kNewElseOld},
    {"unsubscribe_json", kNewElseOld, kKeep},
    {"mention_count", kReplace, kKeep},
};

// upsert_message binds its values in this order after the three key values, so a row added or
// moved here needs the same change there; otherwise values land in the wrong columns. Under
// kNewElseOld a NULL can't clear a stored value.
constexpr Column kMessageColumnRules[] = {
    {"account_id", kKeep, kKeep},
    {"sender_id", kNewElseOld, kKeep},
    {"sender_name", kNewElseOld, kNewElseOld},
    {"text", kNewElseOld, kNewElseOld},
    {"timestamp", kNewElseOld, kKeep},
    {"type", kNewElseOld, kReplace},
    {"thread_id", kNewElseOld, kNewElseOld},
    {"reply_to_id", kNewElseOld, kNewElseOld},
    {"is_from_me", kNewElseOld, kNewElseOld},
    {"edited_at", kNewElseOld, kNewElseOld},
    {"deleted_at", kNewElseOld, kNewElseOld},
    {"delivery_status", kNewElseOld, kNewElseOld},
    {"attachments_json", kNewElseOld, kNewElseOld},
    {"reactions_json", kNewElseOld, kNewElseOld},
    {"mentions_json", kNewElseOld, kNewElseOld},
    {"platform_meta_json", kNewElseOld, kNewElseOld},
};

// INSERT of the key and the columns (and updated_at = now when stamped), updating on a key
// conflict as the rules say.
std::string upsert_sql(std::string_view table, std::span<const std::string_view> key,
                       std::span<const Column> columns, UpsertRules rules, bool stamped) {
  std::string names, values, sets;
  // Number of parameters so far. The key {platform, conversation_id} followed by account_id gives
  // the names "platform, conversation_id, account_id" and the values "?1, ?2, ?3".
  int n = 0;
  auto add_value = [&](std::string_view name) {
    names += (n ? ", " : "") + std::string(name);
    values += (n ? ", ?" : "?") + std::to_string(n + 1);
    ++n;
  };
  auto add_set = [&](std::string_view name, const std::string& expression) {
    sets += (sets.empty() ? "" : ", ") + std::string(name) + " = " + expression;
  };
  for (std::string_view k : key) add_value(k);
  for (const Column& c : columns) {
    add_value(c.name);
    const std::string name(c.name);
    switch (rules == UpsertRules::kBridgeDocument ? c.bridge_document : c.agent_ingest) {
      case kKeep: break;
      // In DO UPDATE, the excluded column is the value the insert brought and the bare one is the
      // stored value. Stored 'Ann' with a new NULL stays 'Ann'; with a new 'Bob' it becomes 'Bob'.
      case kNewElseOld: add_set(name, "COALESCE(excluded." + name + ", " + name + ")"); break;
      case kOldElseNew: add_set(name, "COALESCE(" + name + ", excluded." + name + ")"); break;
      case kReplace: add_set(name, "excluded." + name); break;
    }
  }
  if (rules == UpsertRules::kBridgeDocument) {
    // A new row takes its account's connection at once, as the ingest's backfill would give
    // it right after: rewriting every new row there costs as much as writing it. A stored
    // row is left to that backfill.
    size_t account = 0;
    while (columns[account].name != "account_id") ++account;
    names += ", connection_id";
    // Reuses the account_id parameter instead of binding another: ?3 for conversations, with two
    // key columns, and ?4 for messages, with three. An account with no source gives NULL.
    values += ", (SELECT cs.connection_id FROM connection_sources cs WHERE cs.account_id = ?" +
              std::to_string(key.size() + account + 1) + " LIMIT 1)";
  }
  if (stamped) {
    names += ", updated_at";
    values += ", datetime('now')";
    add_set("updated_at", "datetime('now')");
  }
  // SQLite accepts this conflict target only if a unique index or primary key covers just these
  // columns; without one, preparing fails.
  std::string key_list;
  for (std::string_view k : key) key_list += (key_list.empty() ? "" : ", ") + std::string(k);
  return "INSERT INTO " + std::string(table) + " (" + names + ") VALUES (" + values + ") ON CONFLICT(" + key_list +
         ") DO UPDATE SET " + sets;
}

// Keeps three states apart: an absent flag stays NULL, so COALESCE falls back to the stored one,
// while false becomes 0 and replaces it.
std::optional<int64_t> opt_flag(const std::optional<bool>& b) {
  if (!b) return std::nullopt;
  return *b ? 1 : 0;
}

// Borrowing also holds for temporaries such as opt_flag's results: they live until the caller's
// full expression ends. The outcome is saved before the last reset, so the statement is released
// after a failure too.
template <class... A>
velto::Status run_with(velto::Stmt& st, const A&... args) {
  (void)st.reset();
  // The values outlive the run, and the reset after it lets go of them.
  st.bind_all_borrowed(args...);
  auto r = st.run();
  (void)st.reset();
  if (!r) return fail(r.error());
  return {};
}

}  // namespace

Result<velto::Stmt> prepare_conversation_upsert(velto::Db& db, UpsertRules rules) {
  constexpr std::string_view kKey[] = {"platform", "conversation_id"};
  return db.prepare(upsert_sql("conversations", kKey, kConversationColumns, rules, true));
}

// c.conversation_id must be set; it is dereferenced unchecked. kind comes from its own parameter
// and must stay between created_at_platform and unsubscribe_json, its place in
// kConversationColumns.
velto::Status upsert_conversation(velto::Stmt& st, std::string_view platform, const BridgeConversation& c,
                                  const std::optional<std::string>& kind) {
  return run_with(st, platform, *c.conversation_id, c.account_id, c.conversation_type, c.name, c.last_activity_at,
                  c.unread_count, opt_flag(c.has_replied), c.last_message_text, c.last_message_at,
                  c.participants_json, c.platform_meta_json, c.subject, c.avatar_url, c.owner_id,
                  opt_flag(c.is_active), c.created_at_platform, kind, c.unsubscribe_json, c.mention_count);
}

Result<velto::Stmt> prepare_message_upsert(velto::Db& db, UpsertRules rules) {
  constexpr std::string_view kKey[] = {"platform", "conversation_id", "message_id"};
  return db.prepare(upsert_sql("messages", kKey, kMessageColumnRules, rules, false));
}

velto::Status upsert_message(velto::Stmt& st, std::string_view platform, std::string_view conversation_id,
                             std::string_view message_id, const std::optional<std::string>& account_id,
                             const BridgeMessage& m) {
  return run_with(st, platform, conversation_id, message_id, account_id, m.sender_id, m.sender_name, m.text,
                  m.timestamp, m.type, m.thread_id, m.reply_to_id, opt_flag(m.is_from_me), m.edited_at,
                  m.deleted_at, m.delivery_status, m.attachments_json, m.reactions_json, m.mentions_json,
                  m.platform_meta_json);
}

// A repeated message replaces the raw text whole, and captured_at moves to the latest write.
Result<velto::Stmt> prepare_raw_upsert(velto::Db& db) {
  return db.prepare(
      "INSERT INTO message_raw (platform, conversation_id, message_id, raw_json, captured_at) "
      "VALUES (?1, ?2, ?3, ?4, datetime('now')) "
      "ON CONFLICT(platform, conversation_id, message_id) DO UPDATE SET raw_json = excluded.raw_json, "
      "captured_at = datetime('now')");
}

velto::Status upsert_raw(velto::Stmt& st, std::string_view platform, std::string_view conversation_id,
                         std::string_view message_id, std::string_view raw_json) {
  return run_with(st, platform, conversation_id, message_id, raw_json);
}

// Moves a conversation forward in time, creating it with an unread count of 0 if needed. Stored
// '2026-01-02' touched with '2026-01-01' keeps its time and text; '2026-01-03' replaces both, and
// an equal time replaces the text. Times are compared as text, so they need one sortable format.
// COALESCE is there because SQLite's two-argument MAX is NULL when either argument is.
Result<velto::Stmt> prepare_conversation_touch(velto::Db& db) {
  // SET expressions all see the row as it was before the update.
  return db.prepare(
      "INSERT INTO conversations (platform, conversation_id, last_activity_at, last_message_text, unread_count, "
      "updated_at) VALUES (?1, ?2, ?3, ?4, 0, datetime('now')) ON CONFLICT(platform, conversation_id) DO UPDATE SET "
      "last_activity_at = MAX(COALESCE(conversations.last_activity_at, ''), excluded.last_activity_at), "
      "last_message_text = CASE WHEN excluded.last_activity_at >= COALESCE(conversations.last_activity_at, '') "
      "THEN excluded.last_message_text ELSE conversations.last_message_text END, "
      "updated_at = datetime('now')");
}

// An absent text counts as a value: with a newer timestamp it clears the stored last_message_text.
velto::Status touch_conversation(velto::Stmt& st, std::string_view platform, std::string_view conversation_id,
                                 std::string_view timestamp, const std::optional<std::string>& text) {
  return run_with(st, platform, conversation_id, timestamp, text);
}

// A plain UPDATE: a conversation that isn't stored is not created, and the run still succeeds.
Result<velto::Stmt> prepare_conversation_stamp(velto::Db& db) {
  return db.prepare("UPDATE conversations SET updated_at = datetime('now') WHERE platform = ?1 AND conversation_id = ?2");
}

velto::Status stamp_conversation(velto::Stmt& st, std::string_view platform, std::string_view conversation_id) {
  return run_with(st, platform, conversation_id);
}

}  // namespace local_state
