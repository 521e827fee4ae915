#include "local_state/repairs.h"

#include <fmt/format.h>

#include <string_view>
#include <vector>

#include "local_state/identity.h"
#include "local_state/row_reading.h"
#include "local_state/schema.h"
#include "velto/json.h"

namespace local_state {

using velto::fail;
using velto::Result;

namespace {

// Indexes that let the repairs reach only the rows that need them.
// Created after the migrations, which add some of the columns they cover; they only speed
// the repairs up, so a file they cannot be built on is still opened.
constexpr std::string_view kRepairIndexes[] = {
    "CREATE INDEX IF NOT EXISTS idx_conversations_unbound ON conversations(account_id) "
    "WHERE connection_id IS NULL AND account_id IS NOT NULL",
    "CREATE INDEX IF NOT EXISTS idx_messages_unbound ON messages(account_id) "
    "WHERE connection_id IS NULL AND account_id IS NOT NULL",
    "CREATE INDEX IF NOT EXISTS idx_messages_recency ON messages(platform, conversation_id, julianday(timestamp), "
    "timestamp)",
    "CREATE INDEX IF NOT EXISTS idx_messages_sender ON messages(platform, sender_id)",
    "CREATE INDEX IF NOT EXISTS idx_conversations_updated ON conversations(updated_at)",
    "CREATE INDEX IF NOT EXISTS idx_people_updated ON people(updated_at)",
};

// Triggers queue every conversation and person that any writer of the file inserts or
// rewrites (its time of writing, participants or name), and this program's writers drain
// the queue in their own transaction once they have kept what the repairs derive. So an
// opening repairs only what another writer left queued, and finds that with one lookup.
// Rows from before the queue existed (an older layout, or a file last opened by an older
// version, which records other values in user_version) are repaired whole once, and the
// file's header then says that its rows are kept (kept_layout() in user_version).

constexpr std::string_view kWriteQueue = R"SQL(
CREATE TABLE IF NOT EXISTS conversation_repairs (
  platform TEXT NOT NULL,
  conversation_id TEXT NOT NULL,
  PRIMARY KEY (platform, conversation_id)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS person_repairs (person_id TEXT NOT NULL PRIMARY KEY) WITHOUT ROWID;
CREATE TRIGGER IF NOT EXISTS conversation_written AFTER INSERT ON conversations BEGIN
  INSERT INTO conversation_repairs SELECT NEW.platform, NEW.conversation_id WHERE NOT EXISTS
    (SELECT 1 FROM conversation_repairs WHERE platform = NEW.platform AND conversation_id = NEW.conversation_id);
END;
CREATE TRIGGER IF NOT EXISTS conversation_rewritten AFTER UPDATE OF updated_at, participants_json ON conversations BEGIN
  INSERT INTO conversation_repairs SELECT NEW.platform, NEW.conversation_id WHERE NOT EXISTS
    (SELECT 1 FROM conversation_repairs WHERE platform = NEW.platform AND conversation_id = NEW.conversation_id);
END;
CREATE TRIGGER IF NOT EXISTS person_written AFTER INSERT ON people BEGIN
  INSERT INTO person_repairs SELECT NEW.id WHERE NEW.id IS NOT NULL AND NOT EXISTS
    (SELECT 1 FROM person_repairs WHERE person_id = NEW.id);
END;
CREATE TRIGGER IF NOT EXISTS person_renamed AFTER UPDATE OF display_name, contact_record_id ON people BEGIN
  INSERT INTO person_repairs SELECT NEW.id WHERE NEW.id IS NOT NULL AND NOT EXISTS
    (SELECT 1 FROM person_repairs WHERE person_id = NEW.id);
END;
)SQL";

// Raised when a repair changes what it derives, so that every file is repaired whole again.
constexpr std::string_view kRepairsRevision = "2";

// The mark of a kept file of this layout: it changes with the schema batch, the migrations,
// the queue and the repairs, so a file marked by another build is opened the long way. Its
// top bits keep it apart from the minutes since 1970 that older versions record there.
int64_t kept_layout() {
  static const int64_t mark = [] {
    uint32_t h = 2166136261u;
    auto mix = [&h](std::string_view text) {
      for (unsigned char ch : text) h = (h ^ ch) * 16777619u;
      h = (h ^ 0xFFu) * 16777619u;
    };
    mix(schema_batch());
    for (auto m : kMigrations) mix(m);
    mix(kWriteQueue);
    for (auto i : kRepairIndexes) mix(i);
    mix(kRepairsRevision);
    return static_cast<int64_t>((h & 0x3FFFFFFFu) | 0x40000000u);
  }();
  return mark;
}

// The conversations a repair covers, as the FROM clause that names them `c`.
enum class Scope { kAll, kQueued };

std::string conversations_of(Scope scope) {
  return scope == Scope::kAll ? "conversations c"
                              : "conversation_repairs q CROSS JOIN conversations c ON c.platform = q.platform "
                                "AND c.conversation_id = q.conversation_id";
}

// T is later than C: by time when SQLite reads both as times, else by text.
std::string later(std::string_view t, std::string_view c) {
  return fmt::format(
      "(CASE WHEN julianday({0}) IS NOT NULL AND julianday({1}) IS NOT NULL THEN julianday({0}) > julianday({1}) "
      "ELSE {0} > {1} END)",
      t, c);
}

// The recency update of a conversation row `c` given its newest timed message's time `t`
// and text `x`; every condition reads the values before the update.
std::string recency_set(std::string_view t, std::string_view x) {
  return fmt::format(
      "last_message_text = CASE WHEN last_message_at IS NULL OR {0} OR (last_message_at = {1} AND "
      "last_message_text IS NULL) THEN COALESCE({2}, last_message_text) ELSE last_message_text END, "
      "last_message_at = CASE WHEN last_message_at IS NULL OR {0} THEN {1} ELSE last_message_at END, "
      "last_activity_at = CASE WHEN last_activity_at IS NULL OR {3} THEN {1} ELSE last_activity_at END",
      later(t, "last_message_at"), t, x, later(t, "last_activity_at"));
}

std::string recency_needed(std::string_view t, std::string_view x) {
  return fmt::format(
      "(last_message_at IS NULL OR last_activity_at IS NULL OR {0} OR {1} OR (last_message_at = {2} AND "
      "last_message_text IS NULL AND {3} IS NOT NULL))",
      later(t, "last_message_at"), later(t, "last_activity_at"), t, x);
}

constexpr const char* kNewestMessageOrder =
    "ORDER BY julianday(timestamp) DESC, timestamp DESC, rowid DESC LIMIT 1";

// SQL functions of the identity rules, so that the repairs run as single statements.
void email_key_fn(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) != SQLITE_TEXT) return sqlite3_result_null(ctx);
  std::string_view text(reinterpret_cast<const char*>(sqlite3_value_text(argv[0])), sqlite3_value_bytes(argv[0]));
  auto key = normalize_email(text);
  if (!key) return sqlite3_result_null(ctx);
  sqlite3_result_text(ctx, key->data(), static_cast<int>(key->size()), SQLITE_TRANSIENT);
}

void is_opaque_fn(sqlite3_context* ctx, int, sqlite3_value** argv) {
  std::string_view text(reinterpret_cast<const char*>(sqlite3_value_text(argv[0])), sqlite3_value_bytes(argv[0]));
  sqlite3_result_int(ctx, is_opaque_display_name(text) ? 1 : 0);
}

velto::Status register_functions(velto::Db& db) {
  constexpr int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY;
  if (sqlite3_create_function_v2(db.handle(), "velto_email_key", 1, flags, nullptr, email_key_fn, nullptr, nullptr,
                                 nullptr) != SQLITE_OK ||
      sqlite3_create_function_v2(db.handle(), "velto_is_opaque", 1, flags, nullptr, is_opaque_fn, nullptr, nullptr,
                                 nullptr) != SQLITE_OK)
    return fail(db.errmsg());
  return {};
}

// The handle id of participant `j` (a json_each row) of conversation `c`, by the identity rules.
constexpr const char* kParticipantHandleId =
    "CASE WHEN j.type = 'object' THEN c.platform || ':' || CASE "
    "WHEN json_type(j.value, '$.id') = 'text' AND json_extract(j.value, '$.id') != '' THEN json_extract(j.value, '$.id') "
    "WHEN json_type(j.value, '$.username') = 'text' THEN json_extract(j.value, '$.username') "
    "WHEN json_type(j.value, '$.email') = 'text' THEN velto_email_key(json_extract(j.value, '$.email')) END END";

// Valid JSON only; of it, only the elements of an array have integer keys, so an object or a
// lone value yields no participants.
constexpr const char* kParticipantArray = "CASE WHEN json_valid(c.participants_json) THEN c.participants_json END";

}  // namespace

void backfill_conversation_connection_ids(velto::Db& db) {
  for (const char* table : {"conversations", "messages"}) {
    (void)db.execute(fmt::format(
        "UPDATE {0} SET connection_id = (SELECT cs.connection_id FROM connection_sources cs "
        "WHERE cs.account_id = {0}.account_id LIMIT 1) WHERE connection_id IS NULL AND account_id IS NOT NULL "
        "AND account_id IN (SELECT account_id FROM connection_sources)",
        table));
  }
}

// The platforms whose conversations this Mac's own sources store without an account.
constexpr std::string_view kLocalConversationSources[] = {"imessage", "whatsapp"};

// This Mac's sources deliver their conversations without an account, so the account backfill
// above cannot reach them.
void assign_local_conversations(velto::Db& db, std::string_view platform) {
  constexpr std::string_view kLocalConnection =
      "FROM connection_sources cs JOIN connections c ON c.id = cs.connection_id "
      "WHERE c.platform = ?1 AND cs.chrome_profile_id = 'local'";
  auto st = db.prepare(fmt::format(
      "UPDATE conversations SET connection_id = (SELECT cs.connection_id {0} ORDER BY cs.is_primary DESC, "
      "c.created_at, c.rowid LIMIT 1) WHERE platform = ?1 AND connection_id IS NULL AND account_id IS NULL "
      "AND EXISTS (SELECT 1 {0})",
      kLocalConnection));
  if (!st) return;
  st->bind(1, platform);
  (void)st->run();
}

// The participant backfill of one conversation (?1, ?2) or of every conversation of `scope`.
static std::string participants_sql(bool one, Scope scope) {
  return fmt::format(
      // A participant without a handle gives NULL, which the NOT NULL column makes OR IGNORE skip.
      "INSERT OR IGNORE INTO conversation_participants (platform, conversation_id, handle_id) "
      "SELECT c.platform, c.conversation_id, {} FROM {}, json_each({}) j "
      "WHERE typeof(j.key) = 'integer' AND typeof(c.platform) = 'text' AND typeof(c.conversation_id) = 'text' "
      "AND typeof(c.participants_json) = 'text'{}",
      kParticipantHandleId, conversations_of(one ? Scope::kAll : scope), kParticipantArray,
      one ? " AND c.platform = ?1 AND c.conversation_id = ?2" : "");
}

static velto::Status participants_of(velto::Db& db, Scope scope) {
  if (auto r = register_functions(db); !r) return fail("prepare cp backfill: " + r.error());
  auto st = db.prepare(participants_sql(false, scope));
  if (!st) return fail("prepare cp backfill: " + st.error());
  if (auto r = st->run(); !r) return fail("query cp backfill: " + r.error());
  return {};
}

Result<int64_t> ConversationRepairs::recency(const std::string& platform, const std::string& conversation_id) {
  if (!latest_.handle()) {
    auto st = db_.prepare(fmt::format(
        "SELECT timestamp, text FROM messages WHERE platform = ?1 AND conversation_id = ?2 AND timestamp IS NOT NULL "
        "{}",
        kNewestMessageOrder));
    if (!st) return fail("load latest message for recency repair: " + st.error());
    latest_ = std::move(*st);
  }
  latest_.reset();
  latest_.bind_all(platform, conversation_id);
  auto row = latest_.step();
  if (!row) return fail("load latest message for recency repair: " + row.error());
  if (!*row) return 0;

  if (!update_.handle()) {
    auto st = db_.prepare(fmt::format("UPDATE conversations SET {} WHERE platform = ?1 AND conversation_id = ?2 AND {}",
                                      recency_set("?3", "?4"), recency_needed("?3", "?4")));
    if (!st) return fail("repair conversation recency: " + st.error());
    update_ = std::move(*st);
  }
  update_.reset();
  update_.bind_all(platform, conversation_id);
  // The time and text keep their stored types, as the comparisons of the repair see them.
  sqlite3_bind_value(update_.handle(), 3, sqlite3_column_value(latest_.handle(), 0));
  sqlite3_bind_value(update_.handle(), 4, sqlite3_column_value(latest_.handle(), 1));
  latest_.reset();
  auto changed = update_.run();
  if (!changed) return fail("repair conversation recency: " + changed.error());
  return *changed;
}

velto::Status ConversationRepairs::participants(const std::string& platform, const std::string& conversation_id) {
  if (!participants_.handle()) {
    if (auto r = register_functions(db_); !r) return fail("prepare cp backfill: " + r.error());
    auto st = db_.prepare(participants_sql(true, Scope::kAll));
    if (!st) return fail("prepare cp backfill: " + st.error());
    participants_ = std::move(*st);
  }
  participants_.reset();
  participants_.bind_all(platform, conversation_id);
  if (auto r = participants_.run(); !r) return fail("query cp backfill: " + r.error());
  return {};
}

Result<int64_t> repair_one_conversation_recency(velto::Db& db, const std::string& platform,
                                                const std::string& conversation_id) {
  return ConversationRepairs(db).recency(platform, conversation_id);
}

static velto::Status recency_of(velto::Db& db, Scope scope) {
  // One statement: the newest timed message of each conversation through the recency index,
  // and an update of only the rows whose columns it moves. Materialized first, so that the
  // update goes through those rows by rowid instead of joining every conversation to them.
  auto st = db.prepare(fmt::format(
      "WITH n AS MATERIALIZED (SELECT c.rowid AS crow, m.timestamp AS t, m.text AS x "
      "FROM {1} JOIN messages m ON m.rowid = (SELECT rowid FROM messages WHERE platform = c.platform "
      "AND conversation_id = c.conversation_id AND timestamp IS NOT NULL {2})) "
      "UPDATE conversations SET {0} FROM n WHERE conversations.rowid = n.crow AND {3}",
      recency_set("n.t", "n.x"), conversations_of(scope), kNewestMessageOrder, recency_needed("n.t", "n.x")));
  if (!st) return fail("prepare conversation recency repair: " + st.error());
  if (auto r = st->run(); !r) return fail("repair conversation recency: " + r.error());
  return {};
}

// The handles named by a JSON array of handle ids, bound as ?1.
constexpr const char* kScopeHandles = "SELECT value FROM json_each(?1)";

// Over every person, the people of the handles in `scope`, or the people queued by their writers.
static Result<int64_t> opaque_names_of(velto::Db& db, const std::optional<std::string>& scope,
                                       bool queued = false) {
  if (auto r = register_functions(db); !r) return fail("prepare opaque repair: " + r.error());
  auto st = db.prepare(fmt::format(
      "UPDATE people SET display_name = NULL WHERE display_name IS NOT NULL AND contact_record_id IS NULL "
      "AND typeof(id) = 'text' AND typeof(display_name) = 'text' AND velto_is_opaque(display_name){}",
      scope    ? fmt::format(" AND id IN (SELECT person_id FROM person_handles WHERE id IN ({}))", kScopeHandles)
      : queued ? " AND id IN (SELECT person_id FROM person_repairs)"
               : ""));
  if (!st) return fail("prepare opaque repair: " + st.error());
  if (scope) st->bind(1, *scope);
  auto changed = st->run();
  if (!changed) return fail("null opaque name: " + changed.error());
  return *changed;
}

// The rows of the sender-name repair, in the order they are applied: by handle as stored,
// then by each name's first message. Only handles that could change take part: one without
// a name of its own, or whose person (not linked to a card) has no name or only its id; and
// every handle of such a person, since a name given to the person through one handle
// decides for the others. A scope keeps the handles it names and every handle of their
// people: the rows of the others and their order among themselves are those of the whole store.
static std::string sender_names_sql(bool scoped) {
  return fmt::format(
      "WITH {}"
      "open_people AS MATERIALIZED (SELECT DISTINCT h.person_id FROM person_handles h JOIN people p "
      "ON p.id = h.person_id WHERE p.contact_record_id IS NULL AND (p.display_name IS NULL OR p.display_name = '' "
      "OR substr(h.id, -length(p.display_name) - 1) = ':' || p.display_name){}), "
      "cand AS MATERIALIZED (SELECT rowid AS hrow, id, platform FROM person_handles WHERE (display_name IS NULL "
      "OR display_name = '' OR display_name = platform_user_id OR person_id IN open_people){}) "
      "SELECT m.platform, m.sender_id, m.sender_name FROM cand CROSS JOIN messages m "
      "ON m.platform = cand.platform AND m.sender_id = substr(cand.id, length(cand.platform) + 2) "
      "WHERE substr(cand.id, 1, length(cand.platform) + 1) = cand.platform || ':' "
      "AND m.sender_name IS NOT NULL AND TRIM(m.sender_name) != '' "
      "GROUP BY m.platform, m.sender_id, m.sender_name ORDER BY MIN(cand.hrow), MIN(m.rowid)",
      scoped ? fmt::format("scope_people AS MATERIALIZED (SELECT DISTINCT person_id FROM person_handles "
                           "WHERE id IN ({})), ",
                           kScopeHandles)
             : "",
      scoped ? " AND h.person_id IN scope_people" : "",
      scoped ? fmt::format(" AND (id IN ({}) OR person_id IN scope_people)", kScopeHandles) : "");
}

static Result<int64_t> sender_names_of(velto::Db& db, const std::optional<std::string>& scope) {
  if (auto r = register_functions(db); !r) return fail("prepare sender-name repair: " + r.error());
  auto st = db.prepare(sender_names_sql(scope.has_value()));
  if (!st) return fail("prepare sender-name repair: " + st.error());
  if (scope) st->bind(1, *scope);
  struct Row {
    std::string platform, sender_id, sender_name;
  };
  auto rows = collect_rows<std::vector<Row>>(
      *st, "query sender-name repair: ", "sender-name row: ", [](const velto::Stmt& row) -> Result<Row> {
        auto p = row.get_text(0), s = row.get_text(1), n = row.get_text(2);
        if (!p || !s || !n) return fail(!p ? p.error() : !s ? s.error() : n.error());
        return Row{std::move(*p), std::move(*s), std::move(*n)};
      });
  if (!rows) return fail(rows.error());
  if (rows->empty()) return 0;

  auto handle = db.prepare(
      "UPDATE person_handles SET display_name = ?2, updated_at = datetime('now') WHERE id = ?1 AND "
      "(display_name IS NULL OR display_name = '' OR display_name = platform_user_id)");
  if (!handle) return fail("repair handle name: " + handle.error());
  auto person = db.prepare(
      "UPDATE people SET display_name = ?2, updated_at = datetime('now') WHERE id = (SELECT person_id FROM "
      "person_handles WHERE id = ?1) AND contact_record_id IS NULL AND (display_name IS NULL OR display_name = '' "
      "OR display_name = ?3)");
  if (!person) return fail("repair person name: " + person.error());
  int64_t changed = 0;
  for (const Row& r : *rows) {
    if (is_opaque_display_name(r.sender_name)) continue;
    std::string h = r.platform + ":" + r.sender_id;
    handle->reset();
    handle->bind_all(h, r.sender_name);
    auto a = handle->run();
    if (!a) return fail("repair handle name: " + a.error());
    person->reset();
    person->bind_all(h, r.sender_name, r.sender_id);
    auto b = person->run();
    if (!b) return fail("repair person name: " + b.error());
    changed += *a + *b;
  }
  return changed;
}

static std::string handle_list(const std::vector<std::string>& handle_ids) {
  velto::Json list = velto::Json::array();
  for (const auto& id : handle_ids) list.push_back(id);
  return velto::json_text(list);
}

Result<int64_t> repair_opaque_person_names(velto::Db& db) { return opaque_names_of(db, std::nullopt); }

Result<int64_t> repair_opaque_person_names(velto::Db& db, const std::vector<std::string>& handle_ids) {
  if (handle_ids.empty()) return 0;
  return opaque_names_of(db, handle_list(handle_ids));
}

Result<int64_t> repair_people_names_from_messages(velto::Db& db) { return sender_names_of(db, std::nullopt); }

Result<int64_t> repair_people_names_from_messages(velto::Db& db, const std::vector<std::string>& handle_ids) {
  if (handle_ids.empty()) return 0;
  return sender_names_of(db, handle_list(handle_ids));
}

velto::Status backfill_conversation_participants(velto::Db& db) { return participants_of(db, Scope::kAll); }

velto::Status repair_all_conversation_recency(velto::Db& db) { return recency_of(db, Scope::kAll); }

void forget_last_repairs(velto::Db& db) { (void)db.exec("PRAGMA user_version = 0"); }

// Both queues emptied; in the writer's transaction, so that nothing queued by another writer
// between the repairs and this is dropped unrepaired.
static velto::Status clear_queues(velto::Db& db) {
  if (auto r = db.exec("DELETE FROM conversation_repairs; DELETE FROM person_repairs"); !r)
    return fail("clear the repair queue: " + r.error());
  return {};
}

velto::Status repair_written_rows(velto::Db& db) {
  std::optional<velto::Transaction> tx;
  if (!db.in_transaction()) {
    auto t = velto::Transaction::begin(db, "BEGIN IMMEDIATE");
    if (!t) return fail("repair written rows: " + t.error());
    tx.emplace(std::move(*t));
  }
  backfill_conversation_connection_ids(db);
  if (auto r = participants_of(db, Scope::kQueued); !r) return r;
  if (auto r = recency_of(db, Scope::kQueued); !r) return r;
  if (auto r = opaque_names_of(db, std::nullopt, true); !r) return fail(r.error());
  if (auto r = clear_queues(db); !r) return r;
  if (tx) {
    if (auto r = tx->commit(); !r) return fail("repair written rows: " + r.error());
  }
  return {};
}

StoreState read_store_state(velto::Db& db) {
  auto st = db.prepare(
      "SELECT user_version, EXISTS (SELECT 1 FROM conversation_repairs), EXISTS (SELECT 1 FROM person_repairs) "
      "FROM pragma_user_version");
  // Without the queue tables the file is of an older layout.
  if (!st || !st->step().value_or(false)) return {};
  return {st->int64(0) == kept_layout(), st->int64(1) != 0 || st->int64(2) != 0};
}

static velto::Status whole_repairs(velto::Db& db, bool sender_names) {
  (void)db.execute("UPDATE connections SET method = 'local' WHERE platform = 'imessage' AND method != 'local'");
  for (auto sql : kRepairIndexes) (void)db.execute(sql);
  // Without its queue, the rows written after this pass would go unrepaired: the file is
  // then not marked kept, and every opening repairs it whole.
  const bool queue = db.exec(kWriteQueue).has_value();
  // What is queued now is covered by the pass; what the pass itself rewrites is queued again
  // and drained at its end.
  if (queue) {
    if (auto r = clear_queues(db); !r) return r;
  }
  backfill_conversation_connection_ids(db);
  for (auto platform : kLocalConversationSources) assign_local_conversations(db, platform);
  if (auto r = participants_of(db, Scope::kAll); !r) return r;
  if (auto r = recency_of(db, Scope::kAll); !r) return r;
  if (auto r = opaque_names_of(db, std::nullopt); !r) return fail(r.error());
  if (sender_names) {
    if (auto r = repair_people_names_from_messages(db); !r) return fail(r.error());
  }
  if (!queue) return {};
  if (auto r = repair_written_rows(db); !r) return r;
  (void)db.exec(fmt::format("PRAGMA user_version = {}", kept_layout()));
  return {};
}

velto::Status run_opening_repairs(velto::Db& db) { return whole_repairs(db, false); }

velto::Status repair_whole_store(velto::Db& db) { return whole_repairs(db, true); }

}  // namespace local_state
