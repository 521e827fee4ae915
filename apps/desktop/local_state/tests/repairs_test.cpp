#include "local_state/repairs.h"

#include <gtest/gtest.h>

#include "local_state/identity.h"
#include "local_state/ingest.h"
#include "local_state/open.h"
#include "local_state/people_curation.h"
#include "local_state/schema.h"
#include "store_fixture.h"
#include "velto_testing/testing.h"

namespace {

using velto::Json;

class Repairs : public store_tests::StoreTest {
 protected:
  // Every row of the tables the repairs write, as text, for before/after comparisons.
  std::string dump() {
    // Ordering by rowid makes two dumps comparable, and "<null>" keeps NULL apart from an empty
    // string. SELECT * includes the time stamps, so a repair that merely restamps a row shows up
    // as a difference.
    std::string out;
    for (const char* table : {"conversations", "messages", "conversation_participants", "people", "person_handles",
                              "connections"}) {
      auto st = db_.prepare(std::string("SELECT * FROM ") + table + " ORDER BY rowid");
      while (st->step().value_or(false)) {
        for (int i = 0; i < st->column_count(); ++i) out += st->opt_text(i).value_or("<null>") + "|";
        out += "\n";
      }
    }
    return out;
  }
};

// One conversation before the repair, its messages, and the three columns expected afterwards.
// Empty optionals stand for SQL NULL, and changed is the number of rows the repair of this one
// conversation reports, 0 or 1.
struct RecencyCase {
  const char* what;
  std::optional<std::string> last_message_at, last_activity_at, last_message_text;
  std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> messages;  // time, text
  std::optional<std::string> want_at, want_activity, want_text;
  int64_t changed;
};

const std::vector<RecencyCase>& recency_cases() {
  // Times are compared as instants: 10:00+02:00 is 08:00Z and so older than 09:00Z, although its
  // text sorts higher, and 10:00+05:00 is 05:00Z and loses to 06:00Z. If the column cannot be read
  // as a time, text decides: "garbage" sorts after "2024", counts as newer and is kept. The two
  // time columns move separately, so in "newer activity stays" the message time goes from January
  // to March while the activity stays in June.
  static const std::vector<RecencyCase> cases = {
      {"no timed message", {}, {}, {}, {{{}, "x"}}, {}, {}, {}, 0},
      {"same time, no text yet", "2024-01-01T00:00:00Z", "2024-01-01T00:00:00Z", {},
       {{"2024-01-01T00:00:00Z", "hello"}}, "2024-01-01T00:00:00Z", "2024-01-01T00:00:00Z", "hello", 1},
      {"offsets compare as times", "2024-01-01T10:00:00+02:00", "2024-01-01T10:00:00+02:00", "old",
       {{"2024-01-01T09:00:00Z", "new"}}, "2024-01-01T09:00:00Z", "2024-01-01T09:00:00Z", "new", 1},
      {"unreadable column falls back to text", "garbage", "garbage", "old", {{"2024-01-01T00:00:00Z", "new"}},
       "garbage", "garbage", "old", 0},
      {"newer activity stays", "2024-01-01T00:00:00Z", "2024-06-01T00:00:00Z", "a", {{"2024-03-01T00:00:00Z", "b"}},
       "2024-03-01T00:00:00Z", "2024-06-01T00:00:00Z", "b", 1},
      {"newest by time, not by text", {}, {}, {},
       {{"2024-01-01T10:00:00+05:00", "first"}, {"2024-01-01T06:00:00Z", "second"}}, "2024-01-01T06:00:00Z",
       "2024-01-01T06:00:00Z", "second", 1},
      {"unreadable message time ranks last", {}, {}, {}, {{"soon", "x"}, {"2024-01-01T00:00:00Z", "y"}},
       "2024-01-01T00:00:00Z", "2024-01-01T00:00:00Z", "y", 1},
      {"a newest message without text keeps the text", "2023-01-01T00:00:00Z", "2023-01-01T00:00:00Z", "kept",
       {{"2024-01-01T00:00:00Z", {}}}, "2024-01-01T00:00:00Z", "2024-01-01T00:00:00Z", "kept", 1},
  };
  return cases;
}

// The fixed updated_at lets the test see whether a repair restamps the row. A failing ASSERT in
// here only leaves this helper, and the calling test continues.
void insert_case(velto::Db& db, const std::string& id, const RecencyCase& c) {
  auto conv = db.prepare(
      "INSERT INTO conversations (platform, conversation_id, last_message_at, last_activity_at, last_message_text, "
      "updated_at) VALUES ('slack', ?1, ?2, ?3, ?4, '2000-01-01 00:00:00')");
  conv->bind_all(id, c.last_message_at, c.last_activity_at, c.last_message_text);
  ASSERT_TRUE(conv->run());
  int k = 0;
  for (const auto& [time, text] : c.messages) {
    auto m = db.prepare(
        "INSERT INTO messages (platform, conversation_id, message_id, timestamp, text) VALUES ('slack', ?1, ?2, ?3, ?4)");
    // Message ids run m0, m1 and so on within the conversation, in the order the case lists them.
    m->bind_all(id, "m" + std::to_string(k++), time, text);
    ASSERT_TRUE(m->run());
  }
}

TEST_F(Repairs, RecencyMovesForwardToTheNewestTimedMessage) {
  // One conversation at a time, then all of them in the opening's single statement.
  for (size_t i = 0; i < recency_cases().size(); ++i) {
    const auto& c = recency_cases()[i];
    // Each case is stored twice: case 3 becomes "one3", repaired alone right away, and "all3",
    // left for the statement over the whole store.
    const std::string one = "one" + std::to_string(i), all = "all" + std::to_string(i);
    insert_case(db_, one, c);
    insert_case(db_, all, c);
    auto changed = local_state::repair_one_conversation_recency(db_, "slack", one);
    ASSERT_TRUE(changed) << changed.error();
    EXPECT_EQ(*changed, c.changed) << c.what;
    // The count covers only rows that really change, so a second run reports 0 even for the cases
    // that changed the first time.
    EXPECT_EQ(*local_state::repair_one_conversation_recency(db_, "slack", one), 0) << c.what << " (again)";
  }
  // This pass also visits the "one" rows, which are already repaired and have to come through
  // unaltered.
  ASSERT_TRUE(local_state::repair_all_conversation_recency(db_));
  for (size_t i = 0; i < recency_cases().size(); ++i) {
    const auto& c = recency_cases()[i];
    for (const std::string& id : {"one" + std::to_string(i), "all" + std::to_string(i)}) {
      auto st = db_.prepare(
          "SELECT last_message_at, last_activity_at, last_message_text, updated_at FROM conversations "
          "WHERE conversation_id = ?1");
      st->bind(1, id);
      ASSERT_TRUE(st->step().value_or(false));
      EXPECT_EQ(st->opt_text(0), c.want_at) << c.what << " " << id;
      EXPECT_EQ(st->opt_text(1), c.want_activity) << c.what << " " << id;
      EXPECT_EQ(st->opt_text(2), c.want_text) << c.what << " " << id;
      // A repair leaves the time of writing alone, so it cannot pass for a new write of the
      // conversation.
      EXPECT_EQ(st->opt_text(3), "2000-01-01 00:00:00") << c.what << " " << id;
    }
  }
}

TEST_F(Repairs, ParticipantBackfillFollowsTheHandleRule) {
  // An id wins over a username, an empty id gives way to the username, and an e-mail is trimmed
  // and lowercased, the non-ASCII Ü included. The number 7 is not turned into "slack:7", nor the
  // bare string into "slack:U9".
  const std::vector<std::string> participants = {
      R"({"id":"U1","username":"u1"})", R"({"id":"","username":"u2","email":"x@y.z"})",
      R"({"id":7,"username":"","email":"x@y.z"})", R"({"email":"  ÜNAL@Example.COM "})",
      R"({"email":"   "})", R"({"name":"Only","phone":"+1"})", R"("U9")", R"(null)"};
  Json array = Json::array();
  for (const auto& p : participants) array.push_back(Json::parse(p));
  std::set<std::string> want;
  for (const auto& p : array)
    if (auto h = local_state::participant_handle_id("slack", p)) want.insert(*h);
  // The shared rule is first pinned to literal values, and the backfill is then compared with the
  // rule. Without this step, both could drift together unnoticed.
  ASSERT_EQ(want, (std::set<std::string>{"slack:U1", "slack:u2", "slack:", "slack:ünal@example.com"}));

  auto st = db_.prepare("INSERT INTO conversations (platform, conversation_id, participants_json) VALUES ('slack', ?1, ?2)");
  // Only "c" holds an array of participant objects. The others are an empty array, a lone object,
  // cut-off JSON, a scalar and a nested array; they must yield no rows and must not make the
  // backfill fail for "c".
  for (const auto& [id, json] : std::vector<std::pair<std::string, std::string>>{
           {"c", velto::json_text(array)}, {"empty", "[]"}, {"object", R"({"id":"U5"})"}, {"broken", "[{\"id\":"},
           {"scalar", R"("U6")"}, {"nested", R"([[{"id":"U7"}]])"}}) {
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so the reset
    // comes before bind_all.
    st->reset();
    st->bind_all(id, json);
    ASSERT_TRUE(st->run());
  }
  ASSERT_TRUE(local_state::backfill_conversation_participants(db_));
  auto rows = db_.prepare("SELECT conversation_id, handle_id FROM conversation_participants");
  std::set<std::string> got;
  while (rows->step().value_or(false)) {
    EXPECT_EQ(rows->text(0), "c");
    got.insert(rows->text(1));
  }
  EXPECT_EQ(got, want);
}

TEST_F(Repairs, OpaqueNamesAreClearedOnlyOffContactCards) {
  // Opaque here are digits, even with spaces around them (p1), and the @lid and @s.whatsapp.net
  // forms (p3, p4). The plus sign saves p5, and p7 stays because the suffix is matched by case. p2
  // has the same digits as p1 but belongs to a contact card.
  exec("INSERT INTO people (id, display_name, contact_record_id, updated_at) VALUES "
       "('p1', ' 12345 ', NULL, '2000-01-01'), ('p2', '12345', 7, '2000-01-01'), ('p3', 'x@lid', NULL, '2000-01-01'), "
       "('p4', '4912@s.whatsapp.net', NULL, '2000-01-01'), ('p5', '+123', NULL, '2000-01-01'), "
       "('p6', 'Ann', NULL, '2000-01-01'), ('p7', 'x@LID', NULL, '2000-01-01')");
  auto cleared = local_state::repair_opaque_person_names(db_);
  ASSERT_TRUE(cleared) << cleared.error();
  EXPECT_EQ(*cleared, 3);
  EXPECT_EQ(text("SELECT group_concat(id, ',') FROM (SELECT id FROM people WHERE display_name IS NULL ORDER BY id)"),
            "p1,p3,p4");
  // All seven rows still carry their old stamp, the three cleared ones included.
  EXPECT_EQ(text("SELECT COUNT(*) FROM people WHERE updated_at = '2000-01-01'"), "7");
  EXPECT_EQ(*local_state::repair_opaque_person_names(db_), 0);
}

TEST_F(Repairs, NamesComeFromTheSenderNamesOfMessages) {
  // A name equal to the platform's own user id counts as no name, which is why handle U2 and
  // person pc, called "U3", are open to replacement. Person pc takes "Cy" from the message and not
  // "Handle" from its handle. U4 stays nameless because its messages offer only digits and blanks.
  exec("INSERT INTO people (id, display_name, contact_record_id) VALUES ('pa', NULL, NULL), ('pb', 'Card Name', 3), "
       "('pc', 'U3', NULL), ('pd', NULL, NULL), ('pe', 'Kept', NULL)");
  exec("INSERT INTO person_handles (id, person_id, platform, platform_user_id, display_name) VALUES "
       "('slack:U1', 'pa', 'slack', 'U1', NULL), ('slack:U2', 'pb', 'slack', 'U2', 'U2'), "
       "('slack:U3', 'pc', 'slack', 'U3', 'Handle'), ('slack:U4', 'pd', 'slack', 'U4', NULL), "
       "('slack:U5', 'pe', 'slack', 'U5', 'Named')");
  exec("INSERT INTO messages (platform, conversation_id, message_id, sender_id, sender_name) VALUES "
       "('slack','c','1','U1','Ann'), ('slack','c','2','U2','Bo'), ('slack','c','3','U3','Cy'), "
       "('slack','c','4','U4','55512'), ('slack','c','5','U4','  '), ('slack','c','6','U5','Other')");
  auto changed = local_state::repair_people_names_from_messages(db_);
  ASSERT_TRUE(changed) << changed.error();
  EXPECT_EQ(*changed, 4);  // U1 handle and person, U2 handle (its card keeps the person's), U3 person
  // group_concat leaves NULLs out, so they become "-" to keep every name at its position in the
  // list.
  auto names = [&](const char* table) {
    return text(std::string("SELECT group_concat(COALESCE(display_name, '-'), ',') FROM (SELECT display_name FROM ") +
                table + " ORDER BY id)");
  };
  EXPECT_EQ(names("person_handles"), "Ann,Bo,Handle,-,Named");
  EXPECT_EQ(names("people"), "Ann,Card Name,Cy,-,Kept");
  EXPECT_EQ(*local_state::repair_people_names_from_messages(db_), 0);
}

TEST_F(Repairs, AnOlderStoreIsRepairedAtOpeningAndASecondOpeningChangesNothing) {
  // The fixture's connection is released first so that its file can be replaced by one with the
  // old layout. The error code goes unread, but a file left in place would make the CREATE
  // statements below fail on existing tables.
  db_ = velto::Db();
  std::error_code ec;
  std::filesystem::remove(home_.db_path(), ec);
  {
    // An earlier layout: none of the migrated columns, an iMessage connection declared
    // for the extension, rows that predate the derived tables.
    auto old = velto::Db::open(home_.db_path().string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(old);
    // D1's account A1 is the one listed as a source of conn_s, while A9 of D2 is listed nowhere
    // and D3 has no account. D2 and D3 also hold participants that are not an array, one an object
    // and one not JSON at all.
    ASSERT_TRUE(old->exec(R"SQL(
      CREATE TABLE conversations (platform TEXT NOT NULL, conversation_id TEXT NOT NULL, account_id TEXT,
        conversation_type TEXT, name TEXT, last_activity_at TEXT, unread_count INTEGER NOT NULL DEFAULT 0,
        has_replied INTEGER, last_message_text TEXT, last_message_at TEXT, participants_json TEXT,
        platform_meta_json TEXT, subject TEXT, avatar_url TEXT, owner_id TEXT, is_active INTEGER,
        created_at_platform TEXT, updated_at TEXT NOT NULL DEFAULT (datetime('now')),
        PRIMARY KEY (platform, conversation_id));
      CREATE TABLE messages (platform TEXT NOT NULL, conversation_id TEXT NOT NULL, message_id TEXT NOT NULL,
        account_id TEXT, sender_id TEXT, sender_name TEXT, text TEXT, timestamp TEXT, type TEXT, thread_id TEXT,
        reply_to_id TEXT, is_from_me INTEGER, edited_at TEXT, deleted_at TEXT, delivery_status TEXT,
        attachments_json TEXT, reactions_json TEXT, mentions_json TEXT, platform_meta_json TEXT,
        PRIMARY KEY (platform, conversation_id, message_id));
      CREATE TABLE people (id TEXT PRIMARY KEY, display_name TEXT);
      CREATE TABLE connections (id TEXT PRIMARY KEY, platform TEXT NOT NULL, external_id TEXT,
        status TEXT NOT NULL DEFAULT 'pending');
      CREATE TABLE connection_sources (connection_id TEXT NOT NULL, chrome_profile_id TEXT, account_id TEXT,
        is_primary INTEGER NOT NULL DEFAULT 0, last_fetched TEXT, PRIMARY KEY (connection_id, chrome_profile_id));
      INSERT INTO connections (id, platform, external_id, status) VALUES ('conn_i', 'imessage', 'me', 'active'),
        ('conn_s', 'slack', 'T1', 'active');
      INSERT INTO connection_sources (connection_id, chrome_profile_id, account_id) VALUES ('conn_s', 'local', 'A1');
      INSERT INTO conversations (platform, conversation_id, account_id, participants_json, last_activity_at) VALUES
        ('slack', 'D1', 'A1', '[{"id":"U1"},{"username":"ann"}]', '2023-01-01T00:00:00Z'),
        ('slack', 'D2', 'A9', '{"id":"U2"}', NULL), ('slack', 'D3', NULL, 'not json', NULL);
      INSERT INTO messages (platform, conversation_id, message_id, account_id, text, timestamp) VALUES
        ('slack', 'D1', 'm1', 'A1', 'hello', '2024-01-01T00:00:00Z'), ('slack', 'D2', 'm2', 'A9', 'x', NULL);
      INSERT INTO people (id, display_name) VALUES ('person:1', '0049123'), ('person:2', 'Ann');
    )SQL"));
  }
  // The block has closed the old connection, so this opening is the first to meet the earlier
  // layout and has to add the missing columns and tables before it can fill them.
  reopen();
  EXPECT_EQ(text("SELECT method FROM connections WHERE id = 'conn_i'"), "local");
  EXPECT_EQ(text("SELECT method FROM connections WHERE id = 'conn_s'"), "extension");
  EXPECT_EQ(text("SELECT connection_id FROM conversations WHERE conversation_id = 'D1'"), "conn_s");
  EXPECT_EQ(text("SELECT connection_id FROM messages WHERE message_id = 'm1'"), "conn_s");
  // No source lists account A9, so the connection stays NULL and is not guessed from the platform.
  EXPECT_EQ(text("SELECT connection_id FROM conversations WHERE conversation_id = 'D2'"), std::nullopt);
  EXPECT_EQ(text("SELECT group_concat(handle_id, ',') FROM (SELECT handle_id FROM conversation_participants "
                 "ORDER BY handle_id)"),
            "slack:U1,slack:ann");
  // Both time columns move to m1's time, the activity from 2023 and the message time from NULL.
  EXPECT_EQ(text("SELECT last_message_text || '|' || last_message_at || '|' || last_activity_at FROM conversations "
                 "WHERE conversation_id = 'D1'"),
            "hello|2024-01-01T00:00:00Z|2024-01-01T00:00:00Z");
  EXPECT_EQ(text("SELECT group_concat(COALESCE(display_name, '-'), ',') FROM (SELECT display_name FROM people "
                 "ORDER BY id)"),
            "-,Ann");

  // Taken after the first opening has done its work, so the openings below must add nothing to it.
  const std::string before = dump();
  reopen();
  EXPECT_EQ(dump(), before);
  exec("PRAGMA user_version = 0");  // forget the last repairs: the whole store again, still nothing
  reopen();
  EXPECT_EQ(dump(), before);
}

TEST_F(Repairs, AnOpeningRepairsWhatOtherWritersStoredWhateverTheirStamps) {
  // As the agent server's tools or an older build write: no participants or recency of
  // their own, stamped now or long ago.
  exec("INSERT INTO conversations (platform, conversation_id, participants_json) VALUES ('slack', 'N1', "
       "'[{\"id\":\"U7\"}]')");
  exec("INSERT INTO conversations (platform, conversation_id, participants_json, updated_at) VALUES ('slack', 'O1', "
       "'[{\"id\":\"U8\"}]', '2000-01-01 00:00:00')");
  exec("INSERT INTO messages (platform, conversation_id, message_id, text, timestamp) VALUES "
       "('slack', 'N1', 'm', 'hi', '2024-01-01T00:00:00Z'), ('slack', 'O1', 'm', 'old', '2023-01-01T00:00:00Z')");
  exec("INSERT INTO people (id, display_name, updated_at) VALUES ('p1', '4915550001', '2000-01-01 00:00:00')");
  // Plain inserts alone have filled the queues. O1 and p1 are stamped in 2000 and are queued like
  // N1, so the stamp plays no part.
  EXPECT_EQ(count("conversation_repairs"), 2);
  EXPECT_EQ(count("person_repairs"), 1);
  reopen();
  EXPECT_EQ(text("SELECT group_concat(handle_id, ',') FROM (SELECT handle_id FROM conversation_participants "
                 "ORDER BY handle_id)"),
            "slack:U7,slack:U8");
  EXPECT_EQ(text("SELECT group_concat(last_message_text, ',') FROM (SELECT last_message_text FROM conversations "
                 "ORDER BY conversation_id)"),
            "hi,old");
  EXPECT_EQ(text("SELECT display_name FROM people WHERE id = 'p1'"), std::nullopt);
  // The opening empties the queues, and its own updates leave no new entries behind; otherwise
  // every opening would find work again.
  EXPECT_EQ(count("conversation_repairs"), 0);
  EXPECT_EQ(count("person_repairs"), 0);

  // A later write that only moves the time of writing, or the participants, queues again.
  exec("UPDATE conversations SET participants_json = '[{\"id\":\"U9\"}]' WHERE conversation_id = 'O1'");
  exec("INSERT INTO messages (platform, conversation_id, message_id, text, timestamp) VALUES "
       "('slack', 'N1', 'm2', 'later', '2024-02-01T00:00:00Z')");
  // The touch comes after the new message, so N1 is queued once "later" is stored and the next
  // opening can move its recency from January to February.
  exec("UPDATE conversations SET updated_at = datetime('now') WHERE conversation_id = 'N1'");
  reopen();
  EXPECT_EQ(text("SELECT handle_id FROM conversation_participants WHERE handle_id = 'slack:U9'"), "slack:U9");
  EXPECT_EQ(text("SELECT last_message_text FROM conversations WHERE conversation_id = 'N1'"), "later");
}

TEST_F(Repairs, AFileMarkedByAnotherBuildOrAnOlderVersionIsRepairedWhole) {
  const std::string mark = text("PRAGMA user_version").value_or("");
  // Marks of this kind start at 2^30, which is 1,073,741,824. The minutes since 1970 that an older
  // version recorded are around 29 million, so neither can be taken for the other.
  ASSERT_GE(std::stoll(mark), int64_t{1} << 30);
  reopen();
  // Opening a file that already carries the mark leaves the mark as it is.
  EXPECT_EQ(text("PRAGMA user_version"), mark);

  // Rows that no queue saw (written before the queue existed): a kept file's opening leaves
  // them, any other mark repairs them.
  struct Case {
    const char* what;
    std::string user_version;
    bool repaired;
  };
  const Case cases[] = {
      {"this build's mark", mark, false},
      {"nothing recorded", "0", true},
      {"an older version's minutes", *text("SELECT CAST(strftime('%s', 'now') AS INTEGER) / 60"), true},
      {"another build's mark", std::to_string((int64_t{1} << 30) + 12345), true},
  };
  int k = 0;
  for (const Case& c : cases) {
    // A new id per round keeps a row repaired in one round from being counted in the next.
    const std::string id = "D" + std::to_string(k++);
    exec("INSERT INTO conversations (platform, conversation_id, participants_json) VALUES ('slack', '" + id +
         "', '[{\"id\":\"U" + id + "\"}]')");
    // Without this delete the queue would have the row repaired under any mark, and the first case
    // could not show that the mark alone leaves it.
    exec("DELETE FROM conversation_repairs");
    exec("PRAGMA user_version = " + c.user_version);
    reopen();
    EXPECT_EQ(FreshStore::count("SELECT COUNT(*) FROM conversation_participants WHERE conversation_id = '" + id + "'"),
              c.repaired ? 1 : 0)
        << c.what;
    // Whatever mark was found, the opening ends by writing this build's own.
    EXPECT_EQ(text("PRAGMA user_version"), mark) << c.what;
  }
}

TEST_F(Repairs, TheWholeStoreRepairMendsEveryRowAndMarksTheFile) {
  // Rows no queue saw: a plain opening of the kept file leaves them.
  exec("INSERT INTO connections (id, platform, method, status) VALUES ('conn_i', 'imessage', 'extension', 'active')");
  exec("INSERT INTO conversations (platform, conversation_id, participants_json, updated_at) VALUES "
       "('slack', 'D1', '[{\"id\":\"U1\"}]', '2000-01-01 00:00:00')");
  exec("INSERT INTO messages (platform, conversation_id, message_id, sender_id, sender_name, text, timestamp) VALUES "
       "('slack', 'D1', 'm1', 'U1', 'Ann', 'hello', '2024-01-01T00:00:00Z')");
  exec("INSERT INTO people (id, display_name, updated_at) VALUES ('p1', NULL, '2000-01-01 00:00:00'), "
       "('p2', '555123', datetime('now')), ('p3', '777', '2000-01-01 00:00:00')");
  exec("INSERT INTO person_handles (id, person_id, platform, platform_user_id) VALUES ('slack:U1', 'p1', 'slack', 'U1')");
  // Only p2 stays queued. The untouched p3 has the same kind of name and shows the difference
  // between a queued row and an unseen one.
  exec("DELETE FROM conversation_repairs; DELETE FROM person_repairs WHERE person_id != 'p2'");
  const std::string mark = text("PRAGMA user_version").value_or("");
  reopen();
  // Five parts joined by bars: the connection's method, the number of participants, the last text,
  // the handle's name and the people's names in order of id. Joining with a NULL would turn the
  // whole string into NULL, hence the COALESCE around the parts that can be empty.
  const char* state =
      "SELECT (SELECT method FROM connections WHERE id = 'conn_i') || '|' || "
      "(SELECT COUNT(*) FROM conversation_participants) || '|' || "
      "COALESCE((SELECT last_message_text FROM conversations), '-') || '|' || "
      "COALESCE((SELECT display_name FROM person_handles), '-') || '|' || "
      "COALESCE((SELECT group_concat(COALESCE(display_name, '-'), ',') FROM (SELECT display_name FROM people "
      "ORDER BY id)), '')";
  // Only the queued person's opaque name.
  EXPECT_EQ(text(state), "extension|0|-|-|-,-,777");

  ASSERT_TRUE(local_state::repair_whole_store(db_));
  // The connection becomes local, U1 is the one participant, and "hello" is the last text. "Ann"
  // reaches the handle and then p1 from the sender of m1, while p3 loses "777" although it was
  // never queued.
  EXPECT_EQ(text(state), "local|1|hello|Ann|Ann,-,-");
  EXPECT_EQ(text("PRAGMA user_version"), mark);
  EXPECT_EQ(count("conversation_repairs") + count("person_repairs"), 0);
  ASSERT_TRUE(local_state::repair_whole_store(db_));
  EXPECT_EQ(text(state), "local|1|hello|Ann|Ann,-,-");
}

// An earlier build stored this Mac's conversations (iMessage, WhatsApp) with no connection,
// so the page counted none of them: an opening gives them the connection of the local source
// of their platform. Conversations of an account, of another platform or of a platform
// without a local source stay as they are.
TEST_F(Repairs, AnOpeningGivesThisMacsConversationsTheirLocalConnection) {
  // conn_x is older than conn_w but belongs to the extension, so it must not receive w1. conn_s
  // has a source under the "local" profile yet is an extension connection, so s1 must stay without
  // one.
  exec(R"SQL(
    INSERT INTO connections (id, platform, method, status, created_at) VALUES
      ('conn_i', 'imessage', 'local', 'active', '2024-01-01 00:00:00'),
      ('conn_w', 'whatsapp', 'local', 'active', '2024-01-01 00:00:00'),
      ('conn_x', 'whatsapp', 'extension', 'active', '2023-01-01 00:00:00'),
      ('conn_s', 'slack', 'extension', 'active', '2024-01-01 00:00:00');
    INSERT INTO connection_sources (connection_id, chrome_profile_id, account_id, is_primary) VALUES
      ('conn_i', 'local', 'imessage:local', 1), ('conn_w', 'local', 'whatsapp:49111', 1),
      ('conn_x', 'Default', 'whatsapp:49222', 1), ('conn_s', 'local', 'slack:T1', 1);
    INSERT INTO conversations (platform, conversation_id, account_id, connection_id) VALUES
      ('imessage', 'i1', NULL, NULL), ('imessage', 'i2', NULL, NULL), ('imessage', 'i3', NULL, 'conn_other'),
      ('whatsapp', 'w1', NULL, NULL), ('whatsapp', 'w2', 'whatsapp:49222', NULL),
      ('slack', 's1', NULL, NULL), ('email', 'e1', NULL, NULL);
  )SQL");
  // A mark of 0 sends all rows through the repairs, whatever the queue holds.
  exec("PRAGMA user_version = 0");
  reopen();
  const std::string connections =
      "SELECT group_concat(conversation_id || '=' || COALESCE(connection_id, '-'), ' ') FROM "
      "(SELECT conversation_id, connection_id FROM conversations ORDER BY conversation_id)";
  // i1, i2 and w1 have no account and get the local connection of their platform. w2 gets conn_x
  // through its account, i3 keeps the connection it already had, and e1 has no source for its
  // platform.
  EXPECT_EQ(text(connections), "e1=- i1=conn_i i2=conn_i i3=conn_other s1=- w1=conn_w w2=conn_x");
  EXPECT_EQ(text("SELECT COUNT(*) FROM conversations WHERE connection_id = 'conn_i'"), "2");

  // Without its local source, a platform's conversations keep no connection.
  exec("DELETE FROM connection_sources WHERE connection_id = 'conn_i'");
  exec("UPDATE conversations SET connection_id = NULL WHERE conversation_id = 'i1'");
  exec("PRAGMA user_version = 0");
  reopen();
  // i2 keeps conn_i, since a repair fills empty connections and does not take back those already
  // set.
  EXPECT_EQ(text(connections), "e1=- i1=- i2=conn_i i3=conn_other s1=- w1=conn_w w2=conn_x");
}

// Every statement a connection runs, with the steps it took through full table scans.
struct Traced {
  // In the order in which the statements finished, which is when SQLite reports them.
  std::vector<std::string> sql;
  int64_t full_scan_steps = 0;
};

// Callback for SQLITE_TRACE_PROFILE: ctx is the Traced handed over at registration and p the
// statement that has just finished.
int trace_statement(unsigned, void* ctx, void* p, void*) {
  auto* traced = static_cast<Traced*>(ctx);
  auto* stmt = static_cast<sqlite3_stmt*>(p);
  // The text belongs to the statement, so it is copied into a string that outlives it.
  traced->sql.emplace_back(sqlite3_sql(stmt));
  // The last argument 0 reads the counter without resetting it.
  traced->full_scan_steps += sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_FULLSCAN_STEP, 0);
  return 0;
}

TEST_F(Repairs, AnOpeningOfAStoreThisProgramWroteRunsOneStatementAndScansNothing) {
  // The writers of this program: the ingest, and a merge of people.
  auto document = [](int first, int count) {
    Json conversations = Json::array();
    for (int i = first; i < first + count; ++i) {
      const std::string n = std::to_string(i);
      conversations.push_back(Json{
          {"conversationId", "D" + n},
          {"participants", Json::array({Json{{"id", "U" + n}, {"name", "4915550" + n}}})},
          {"messages", Json::array({Json{{"id", "m" + n}, {"senderId", "U" + n}, {"senderName", "Person " + n},
                                         {"text", "hello"}, {"timestamp", "2024-01-01T00:00:00Z"}}})}});
    }
    return Json{{"platforms", {{"slack", {{"conversations", conversations}}}}}};
  };
  std::vector<std::string> first_opening;
  for (int size : {5, 50}) {
    ASSERT_TRUE(local_state::ingest_velto_json(db_, document(0, size)));
    auto from = text("SELECT person_id FROM person_handles WHERE id = 'slack:U1'");
    auto into = text("SELECT person_id FROM person_handles WHERE id = 'slack:U2'");
    ASSERT_TRUE(from && into);
    ASSERT_TRUE(local_state::merge_people(db_, *from, *into));
    // The fixture lets go of the file, so the opening traced below is done by a connection of its
    // own.
    db_ = velto::Db();

    // Opened by hand and not through reopen, because the trace has to be in place before
    // create_tables runs.
    auto db = velto::Db::open(home_.db_path().string(), SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(db);
    Traced traced;
    sqlite3_trace_v2(db->handle(), SQLITE_TRACE_PROFILE, trace_statement, &traced);
    ASSERT_TRUE(local_state::create_tables(*db));
    // The state's one statement, and the pragma it reads through.
    EXPECT_EQ(traced.sql.size(), 2u) << size << " conversations: " << traced.sql.back();
    EXPECT_EQ(traced.sql.back(), "PRAGMA user_version");
    // Zero at 5 and at 50 conversations means that an opening does not grow slower with the size
    // of the store.
    EXPECT_EQ(traced.full_scan_steps, 0) << size << " conversations";
    if (first_opening.empty()) first_opening = traced.sql;
    // The statements must be the same ones too, not merely as many.
    EXPECT_EQ(traced.sql, first_opening) << size << " conversations";
    // Closed while traced is still alive, as the connection holds a pointer to it.
    db = velto::Db();
    reopen();
  }
  // What the writers kept is what the repairs over the whole store derive.
  const std::string kept = dump();
  // With the mark cleared, the opening runs the repairs over all rows. Any difference below means
  // that a writer and a repair derive the same value in different ways.
  exec("PRAGMA user_version = 0");
  reopen();
  EXPECT_EQ(dump(), kept);
}

}  // namespace
