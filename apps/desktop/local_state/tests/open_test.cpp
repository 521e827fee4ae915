#include "local_state/open.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include "local_state/repairs.h"
#include "velto_testing/testing.h"

namespace {

namespace fs = std::filesystem;
using velto_testing::TestHome;

// Leaves out SQLite's own objects, such as the indexes it makes for primary keys. The names come
// back sorted, so a list compared with the result must be sorted too.
std::vector<std::string> names_of(velto::Db& db, const char* type) {
  auto st = db.prepare("SELECT name FROM sqlite_schema WHERE type = ?1 AND name NOT LIKE 'sqlite_%' ORDER BY name");
  st->bind(1, type);
  std::vector<std::string> out;
  while (st->step().value()) out.push_back(st->text(0));
  return out;
}

// One line for each object with its full SQL, so a changed column or index shows as well as an
// added one. An automatic index has no SQL, and joining a null would make its whole line null,
// hence the `ifnull`.
std::string schema_dump(velto::Db& db) {
  auto st = db.prepare("SELECT type || ' ' || name || ' ' || ifnull(sql, '') FROM sqlite_schema ORDER BY type, name");
  std::string out;
  while (st->step().value()) out += st->text(0) + "\n";
  return out;
}

// Columns come in table order, so the last entry is the one added last.
std::vector<std::string> columns_of(velto::Db& db, const std::string& table) {
  auto st = db.prepare("SELECT name FROM pragma_table_info(?1) ORDER BY cid");
  st->bind(1, table);
  std::vector<std::string> out;
  while (st->step().value()) out.push_back(st->text(0));
  return out;
}

// Gives the first column of the first row as text, which is why numbers are compared as strings
// such as "1". The query must return at least one row.
std::string query_text(velto::Db& db, const std::string& sql) {
  auto st = db.prepare(sql);
  EXPECT_TRUE(st) << st.error();
  EXPECT_TRUE(st->step().value());
  return st->text(0);
}

// Keeps just the permission bits. `stat` follows links, so for a link this gives the mode of its
// target.
unsigned mode_of(const fs::path& p) {
  struct stat s {};
  EXPECT_EQ(::stat(p.c_str(), &s), 0) << p;
  return s.st_mode & 0777;
}

// The umask belongs to the process, so the old one is kept and put back when the scope ends, even
// if an ASSERT leaves the test early.
struct Umask {
  mode_t old;
  explicit Umask(mode_t m) : old(::umask(m)) {}
  ~Umask() { ::umask(old); }
};

TEST(StoreOpening, FreshStoreHasTheWholeSchemaInWalWithOwnerOnlyFiles) {
  TestHome home;
  // With this umask a new file commonly ends up as 0644, so the 0600 checked below has to come
  // from the opening itself.
  Umask umask(022);
  ASSERT_FALSE(fs::exists(home.velto_home()));
  auto db = local_state::init();
  ASSERT_TRUE(db) << db.error();

  // The list is exact: a table added to the schema has to be entered here, at its place in the
  // alphabet.
  EXPECT_EQ(names_of(*db, "table"),
            (std::vector<std::string>{"actions", "channel_prefs", "connection_sources", "connections",
                                      "conversation_participants", "conversation_repairs", "conversation_status",
                                      "conversations", "endpoints", "event_attendees", "events", "message_raw",
                                      "messages", "notifications", "people",
                                      "person_handles", "person_identifiers", "person_repairs", "settings", "slack_activity",
                                      "slack_later", "suggestions"}));
  auto indexes = names_of(*db, "index");
  EXPECT_EQ(std::set<std::string>(indexes.begin(), indexes.end()),
            (std::set<std::string>{"idx_actions_status", "idx_connection_sources_conn", "idx_connections_identity",
                                   "idx_conversations_activity", "idx_conversations_unbound",
                                   "idx_conversations_updated", "idx_cp_handle_conversation", "idx_event_attendees_email",
                                   "idx_events_start", "idx_messages_convo", "idx_messages_convo_time",
                                   "idx_messages_recency", "idx_messages_reply", "idx_messages_sender",
                                   "idx_messages_unbound", "idx_notifications_bundle", "idx_notifications_delivered",
                                   "idx_notifications_enriched", "idx_people_known", "idx_people_named", "idx_people_updated",
                                   "idx_person_handles_id_person", "idx_person_handles_owner",
                                   "idx_slack_activity_feed", "idx_slack_activity_workspace",
                                   "idx_suggestions_status"}));
  // migration-only columns follow the created ones in migration order
  auto conv = columns_of(*db, "conversations");
  // updated_at is the last column the table is created with; the four after it come from
  // migrations. Inserting a migration between existing ones would change this order.
  EXPECT_EQ(std::vector<std::string>(conv.end() - 5, conv.end()),
            (std::vector<std::string>{"updated_at", "connection_id", "kind", "unsubscribe_json", "mention_count"}));
  EXPECT_EQ(columns_of(*db, "messages").back(), "connection_id");
  EXPECT_EQ(columns_of(*db, "people").back(), "designation");
  EXPECT_EQ(columns_of(*db, "actions").back(), "outcome_unknown");

  // WAL mode is recorded in the database file, but the settings below it belong to the connection,
  // so every opening has to make them again.
  EXPECT_EQ(query_text(*db, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(query_text(*db, "PRAGMA foreign_keys"), "1");
  EXPECT_EQ(query_text(*db, "PRAGMA synchronous"), "1");  // NORMAL
  // The timeout is in milliseconds, so 15 seconds. A negative cache size counts KiB, which makes
  // 32 MiB, and the mapping limit is in bytes, which makes 256 MiB.
  EXPECT_EQ(query_text(*db, "PRAGMA busy_timeout"), "15000");
  EXPECT_EQ(query_text(*db, "PRAGMA cache_size"), "-32768");
  EXPECT_EQ(query_text(*db, "PRAGMA mmap_size"), "268435456");

  auto p = home.db_path();
  // The companion files are looked at while the connection is open, because SQLite normally
  // removes them when the last connection closes.
  ASSERT_TRUE(fs::exists(p.string() + "-wal"));
  ASSERT_TRUE(fs::exists(p.string() + "-shm"));
  EXPECT_EQ(mode_of(p), 0600u);
  EXPECT_EQ(mode_of(p.string() + "-wal"), 0600u);
  EXPECT_EQ(mode_of(p.string() + "-shm"), 0600u);
}

TEST(StoreOpening, SecondOpeningLeavesSchemaUnchanged) {
  TestHome home;
  auto first = local_state::init();
  ASSERT_TRUE(first) << first.error();
  auto before = schema_dump(*first);
  // Opened while the first connection is still alive, so the schema steps must work on a finished
  // store that is in use and leave it as it is.
  auto second = local_state::init();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(schema_dump(*second), before);
  // both connections work
  ASSERT_TRUE(first->exec("INSERT INTO settings (key, value) VALUES ('a', 'b')"));
  // Written through one connection and read through the other, which shows that both work on the
  // same file.
  EXPECT_EQ(query_text(*second, "SELECT value FROM settings WHERE key = 'a'"), "b");
}

TEST(StoreOpening, OlderLayoutIsMigrated) {
  TestHome home;
  fs::create_directories(home.db_path().parent_path());
  {
    // An earlier layout: no migrated columns, an accounts table, rollback journal, mode 0644.
    auto old = velto::Db::open(home.db_path().string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(old);
    ASSERT_TRUE(old->exec(R"SQL(
      CREATE TABLE conversations (platform TEXT NOT NULL, conversation_id TEXT NOT NULL, account_id TEXT, name TEXT,
        last_activity_at TEXT, last_message_text TEXT, last_message_at TEXT, participants_json TEXT,
        updated_at TEXT NOT NULL DEFAULT (datetime('now')), PRIMARY KEY (platform, conversation_id));
      CREATE TABLE connections (id TEXT PRIMARY KEY, platform TEXT NOT NULL, external_id TEXT,
        status TEXT NOT NULL DEFAULT 'pending');
      CREATE TABLE people (id TEXT PRIMARY KEY, display_name TEXT);
      CREATE TABLE person_handles (id TEXT PRIMARY KEY, person_id TEXT NOT NULL, platform TEXT NOT NULL,
        account_id TEXT, platform_user_id TEXT, username TEXT, display_name TEXT, avatar_url TEXT, profile_url TEXT,
        email TEXT, phone TEXT, updated_at TEXT NOT NULL DEFAULT (datetime('now')));
      CREATE INDEX idx_person_handles_person ON person_handles(person_id);
      CREATE TABLE conversation_participants (platform TEXT NOT NULL, conversation_id TEXT NOT NULL,
        handle_id TEXT NOT NULL, PRIMARY KEY (platform, conversation_id, handle_id));
      CREATE INDEX idx_cp_handle ON conversation_participants(handle_id);
      CREATE TABLE slack_later (platform TEXT NOT NULL DEFAULT 'slack', conversation_id TEXT NOT NULL,
        ts TEXT NOT NULL, PRIMARY KEY (platform, conversation_id, ts));
      CREATE TABLE accounts (id TEXT PRIMARY KEY);
      INSERT INTO accounts VALUES ('acc1');
      INSERT INTO conversations (platform, conversation_id, name) VALUES ('slack', 'C1', 'general');
      INSERT INTO connections (id, platform) VALUES ('conn_1', 'slack');
      INSERT INTO people (id, display_name) VALUES ('person:1', 'Ann');
    )SQL"));
  }
  // Widens the mode on purpose, so that the last check shows the opening narrows a file that
  // already existed.
  fs::permissions(home.db_path(), fs::perms(0644), fs::perm_options::replace);

  auto db = local_state::init();
  ASSERT_TRUE(db) << db.error();
  // Rows from before the migration take the new columns' defaults: no mentions for the
  // conversation, and "extension" as the method of the connection.
  EXPECT_EQ(query_text(*db, "SELECT mention_count FROM conversations WHERE conversation_id = 'C1'"), "0");
  EXPECT_EQ(query_text(*db, "SELECT method FROM connections WHERE id = 'conn_1'"), "extension");
  // Counts the columns by name, since the order of columns in a migrated table need not match that
  // of a new one.
  EXPECT_EQ(query_text(*db, "SELECT count(*) FROM pragma_table_info('conversations') WHERE name IN "
                            "('connection_id', 'kind', 'unsubscribe_json', 'mention_count')"),
            "4");
  EXPECT_EQ(query_text(*db, "SELECT count(*) FROM pragma_table_info('people') WHERE name IN "
                            "('contact_record_id', 'contact_source_index', 'designation')"),
            "3");
  EXPECT_EQ(query_text(*db, "SELECT count(*) FROM pragma_table_info('slack_later') WHERE name IN "
                            "('text', 'sender_name', 'sender_id', 'channel_name')"),
            "4");
  // The old accounts table goes even though it holds a row.
  EXPECT_EQ(query_text(*db, "SELECT count(*) FROM sqlite_schema WHERE name = 'accounts'"), "0");
  // The people indexes: those replaced are gone, and those over a migrated column are built
  // (this layout's people have no updated_at for the repairs' index).
  EXPECT_EQ(query_text(*db, "SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_schema WHERE type = "
                            "'index' AND tbl_name IN ('people', 'person_handles', 'conversation_participants') "
                            "AND name LIKE 'idx_%' ORDER BY name)"),
            "idx_cp_handle_conversation idx_people_known idx_people_named idx_person_handles_id_person "
            "idx_person_handles_owner");
  // The person stored under the old layout is still there once the columns and indexes have been
  // changed.
  EXPECT_EQ(query_text(*db, "SELECT display_name FROM people WHERE id = 'person:1'"), "Ann");
  EXPECT_EQ(query_text(*db, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(mode_of(home.db_path()), 0600u);
}

// Earlier builds said an unknown outcome only in the words of the error: the opening that adds
// the column reads those words once, and later openings leave the column as its writers set it.
TEST(StoreOpening, AnEarlierBuildsUnknownOutcomesAreReadOnceByTheirWords) {
  TestHome home;
  fs::create_directories(home.db_path().parent_path());
  {
    auto old = velto::Db::open(home.db_path().string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(old);
    // The old table has no outcome_unknown column. The rows try the edges of the wording: the
    // phrase at the start, further along, with a capital, some other error, and no error at all.
    ASSERT_TRUE(old->exec(R"SQL(
      CREATE TABLE actions (id TEXT PRIMARY KEY, created_by TEXT NOT NULL DEFAULT 'quarn', type TEXT NOT NULL,
        source_platform TEXT, source_conversation_id TEXT, source_message_id TEXT, from_connection_id TEXT,
        target_kind TEXT, target_ref TEXT, payload TEXT, status TEXT NOT NULL DEFAULT 'proposed', result TEXT,
        error TEXT, created_at TEXT NOT NULL DEFAULT (datetime('now')),
        updated_at TEXT NOT NULL DEFAULT (datetime('now')));
      INSERT INTO actions (id, type, status, error) VALUES
        ('act_gog', 'reply', 'failed', 'outcome unknown: gog timed out after 45s; check the conversation before retrying'),
        ('act_stop', 'event', 'failed', 'outcome unknown: Velto stopped during the send; check the conversation before retrying'),
        ('act_plain', 'send', 'failed', 'Slack refused the message'),
        ('act_within', 'send', 'failed', 'the outcome unknown: x'),
        ('act_upper', 'send', 'failed', 'Outcome unknown: x'),
        ('act_done', 'send', 'done', NULL),
        ('act_draft', 'reply', 'proposed', NULL);
    )SQL"));
  }
  // Puts every row into one string of id=flag, sorted by id in the inner query, so all seven are
  // compared at once.
  const std::string flags =
      "SELECT group_concat(id || '=' || outcome_unknown, ' ') FROM (SELECT id, outcome_unknown FROM actions ORDER BY id)";
  // Only an error that begins with the exact lower-case phrase is marked. "the outcome unknown: x"
  // and "Outcome unknown: x" both stay 0.
  const std::string first = "act_done=0 act_draft=0 act_gog=1 act_plain=0 act_stop=1 act_upper=0 act_within=0";
  {
    auto db = local_state::init();
    ASSERT_TRUE(db) << db.error();
    EXPECT_EQ(query_text(*db, flags), first);
    // Today's writers set the column: a send refused in those words keeps its mark.
    ASSERT_TRUE(db->exec("UPDATE actions SET error = 'outcome unknown: not on WhatsApp' WHERE id = 'act_plain';"
                         "UPDATE actions SET outcome_unknown = 0 WHERE id = 'act_gog'"));
    local_state::forget_last_repairs(*db);
  }
  auto again = local_state::init();
  ASSERT_TRUE(again) << again.error();
  // Both changed rows now disagree with their wording: act_plain has the phrase but the flag 0,
  // and act_gog had its flag cleared. Reading the words a second time would turn both to 1.
  EXPECT_EQ(query_text(*again, flags), "act_done=0 act_draft=0 act_gog=0 act_plain=0 act_stop=1 act_upper=0 act_within=0");
}

TEST(StoreOpening, ConnectionIdentityIsUniqueOnlyWhenKnown) {
  TestHome home;
  auto db = local_state::init();
  ASSERT_TRUE(db);
  // Two connections of one platform with no external id can stand side by side, since neither is
  // known to be the same account as the other.
  ASSERT_TRUE(db->exec("INSERT INTO connections (id, platform) VALUES ('conn_a', 'slack'), ('conn_b', 'slack')"));
  ASSERT_TRUE(db->exec("INSERT INTO connections (id, platform, external_id) VALUES ('conn_c', 'slack', 'U1')"));
  // The same platform with the same known id is refused by the database itself, so the rule also
  // holds for code that does not look first.
  auto dup = db->exec("INSERT INTO connections (id, platform, external_id) VALUES ('conn_d', 'slack', 'U1')");
  ASSERT_FALSE(dup);
  EXPECT_NE(dup.error().find("UNIQUE constraint failed"), std::string::npos) << dup.error();
}

TEST(StoreOpening, FailuresNameTheirStep) {
  TestHome home;
  // the base directory is a file: its data folder cannot be made
  velto_testing::write_file(home.velto_home(), "not a folder");
  auto r = local_state::init();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Failed to create data dir: ")) << r.error();

  // a database path that is a folder cannot be opened
  fs::remove(home.velto_home());
  // Creates a folder at the very path of the database file. SQLite may report this on opening or
  // at the first statement, so the errors of both steps are accepted.
  fs::create_directories(home.db_path());
  auto r2 = local_state::init();
  ASSERT_FALSE(r2);
  EXPECT_TRUE(r2.error().starts_with("Failed to open database: ") || r2.error().starts_with("Failed to enable WAL: "))
      << r2.error();
}

TEST(StoreOpening, RestrictSkipsMissingCompanions) {
  velto_testing::TempDir dir;
  auto p = dir.path() / "x.db";
  velto_testing::write_file(p, "");
  fs::permissions(p, fs::perms(0644), fs::perm_options::replace);
  // Only the main file exists here; the missing -wal and -shm files must not turn the call into a
  // failure.
  ASSERT_TRUE(local_state::restrict_sqlite_file_permissions(p));
  EXPECT_EQ(mode_of(p), 0600u);
}

// The base folder may be a link, as the user placed it; the store is made beneath the
// folder it names. Modes are set on the store's own files only, never through a link.
TEST(StoreOpening, TheBaseMayBeALinkModesAreNeverSetThroughOne) {
  TestHome home;
  const fs::path real_base = home.root() / "real-base";
  fs::create_directories(real_base);
  fs::create_directory_symlink(real_base, home.velto_home());
  {
    auto db = local_state::init();
    ASSERT_TRUE(db) << db.error();
  }
  // `symlink_status` does not follow links, so this shows that the database itself is a real file
  // inside the folder the link names.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(real_base / "data" / "velto.db")));
  EXPECT_EQ(mode_of(real_base / "data" / "velto.db"), 0600u);

  const fs::path outside = home.root() / "outside";
  fs::create_directories(outside);
  // These files stand outside the store with mode 0644. The -shm file is not linked to, so it
  // would change only if the companion names were worked out from the link's target.
  for (const char* name : {"theirs.db", "theirs.db-wal", "theirs.db-shm"}) {
    velto_testing::write_file(outside / name, "theirs");
    fs::permissions(outside / name, fs::perms(0644), fs::perm_options::replace);
  }
  const fs::path own = home.root() / "own";
  fs::create_directories(own);
  // The database and its -wal are links, while -shm is an ordinary file. One call must leave the
  // targets of the first two alone, still narrow the third, and report success.
  fs::create_symlink(outside / "theirs.db", own / "x.db");
  fs::create_symlink(outside / "theirs.db-wal", own / "x.db-wal");
  velto_testing::write_file(own / "x.db-shm", "");
  fs::permissions(own / "x.db-shm", fs::perms(0644), fs::perm_options::replace);
  ASSERT_TRUE(local_state::restrict_sqlite_file_permissions(own / "x.db"));
  for (const char* name : {"theirs.db", "theirs.db-wal", "theirs.db-shm"}) {
    EXPECT_EQ(mode_of(outside / name), 0644u) << name;
    EXPECT_EQ(velto_testing::read_file(outside / name), "theirs") << name;
  }
  EXPECT_EQ(mode_of(own / "x.db-shm"), 0600u);
}

}  // namespace

namespace {

// The default file layer with its sleep noted: SQLite's busy handler sleeps between its
// tries at a lock, so a sleep on a connection opened meanwhile means an opening is waiting.
class SleepWatch {
 public:
  // Makes a copy of the default file layer the new default, so connections opened from now on
  // sleep through it, while those already open keep theirs. Call it after the lock holder is
  // opened and before the opening under test.
  static void arm() {
    std::lock_guard lock(mutex_);
    // The copy is made once for the process. Looking up the default again while the copy held that
    // place would make `real_` the copy itself, and its sleep would then call itself without end.
    if (!real_) {
      real_ = sqlite3_vfs_find(nullptr);
      watched_ = *real_;
      watched_.zName = "velto-test-sleep-watch";
      // SQLite takes a plain function pointer here, so the lambda cannot capture anything; that is
      // why the state of this class is static.
      watched_.xSleep = [](sqlite3_vfs*, int micros) {
        {
          // The mutex is let go before the real sleep, so the waiting thread can wake and release
          // the lock in the meantime.
          std::lock_guard lock(mutex_);
          slept_ = true;
        }
        changed_.notify_all();
        return real_->xSleep(real_, micros);
      };
    }
    slept_ = false;
    over_ = false;
    sqlite3_vfs_register(&watched_, 1);
  }
  // True once a sleep came; false when the opening ended first.
  static bool wait_for_sleep() {
    // The condition is tested under the mutex before waiting, so a sleep that came before this
    // call is not missed.
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [] { return slept_ || over_; });
    return slept_;
  }
  // Puts the default file layer back; whether a sleep came.
  static bool disarm() {
    // The real layer becomes the default before the copy is taken out. The copy has to outlive
    // this call, because a connection opened through it goes on using it, and as a static member
    // it does.
    sqlite3_vfs_register(real_, 1);
    sqlite3_vfs_unregister(&watched_);
    std::lock_guard lock(mutex_);
    // Wakes a waiter even if no sleep came; without it the releasing thread would never end.
    over_ = true;
    changed_.notify_all();
    return slept_;
  }

 private:
  static inline std::mutex mutex_;
  static inline std::condition_variable changed_;
  static inline sqlite3_vfs* real_ = nullptr;
  static inline sqlite3_vfs watched_{};
  // Both flags are read and written under the mutex, since the opening and the releasing thread
  // share them.
  static inline bool slept_ = false, over_ = false;
};

// Another process holds the file's write lock while this one opens it: the opening waits
// for the lock, within its busy timeout, instead of failing at the first statement.
TEST(StoreOpening, WaitsForALockHeldElsewhere) {
  // The two journal modes lock differently: with a rollback journal an exclusive transaction also
  // keeps readers out, while in WAL mode it keeps out just other writers. The opening has to wait
  // in both.
  for (const char* journal : {"DELETE", "WAL"}) {
    SCOPED_TRACE(journal);
    TestHome home;
    fs::create_directories(home.db_path().parent_path());
    // Opened before the watch is armed, so a sleep on this connection cannot be taken for one by
    // the opening.
    auto other = velto::Db::open(home.db_path().string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(other) << other.error();
    ASSERT_TRUE(other->exec(std::string("PRAGMA journal_mode = ") + journal));
    ASSERT_TRUE(other->exec("CREATE TABLE elsewhere (x)"));
    ASSERT_TRUE(other->exec("BEGIN EXCLUSIVE"));
    ASSERT_TRUE(other->exec("INSERT INTO elsewhere VALUES (1)"));
    // The lock goes once the opening has been seen waiting for it, or when the opening is over.
    SleepWatch::arm();
    // The commit runs on this thread while the main thread is inside the opening. The main thread
    // does not touch `other` again until the join, so the two never use that connection at once.
    std::jthread release([&] {
      (void)SleepWatch::wait_for_sleep();
      (void)other->exec("COMMIT");
    });
    auto db = local_state::init();
    // Has to come before the join: if the opening never slept, this call is what ends the other
    // thread's wait.
    const bool waited = SleepWatch::disarm();
    release.join();
    EXPECT_TRUE(waited) << "the opening never waited for the lock";
    EXPECT_TRUE(db) << db.error();
    if (db) {
      // Whichever journal mode the file started in, it ends up in WAL once the lock is gone.
      EXPECT_EQ(query_text(*db, "PRAGMA journal_mode"), "wal");
    }
  }
}

}  // namespace
