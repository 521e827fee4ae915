// The iMessage commands as the page reaches them, through the headless harness over a
// store and a Messages database of the test's own; the switch, the background refresh and
// the bridge document called directly.
#include "connectors/imessage_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "addressbook_fixture.h"
#include "connectors/imessage.h"
#include "imessage_fixture.h"
#include "local_state/ingest.h"
#include "local_state/open.h"
#include "local_state_testing/store_fixture.h"
#include "velto/log.h"
#include "velto_testing/testing.h"

namespace {

using velto::Json;
using namespace imessage_testing;

// `count` chats, newest first from chat 1, with one message each, and chat 1 with `extra` more.
std::string chats_sql(int count, int extra) {
  // Handle 3 has no message in the chats built here unless count is above 1, but it must exist for
  // the chat_handle_join rows below.
  std::string s = "INSERT INTO handle VALUES (1, '+18005550199'), (2, 'anna.berg@example.com'), (3, 'zed@example.com');";
  int64_t message = 1;
  // One running number gives each message its ROWID, guid and text, so ids stay unique across
  // chats. Callers that insert more messages into the same database must pick ROWIDs above that
  // range, as the tests below do with 77 and 90.
  auto add = [&](int chat, int64_t date, std::string_view handle) {
    s += fmt::format("INSERT INTO message (ROWID, guid, text, handle_id, date) VALUES ({0}, 'G{0}', 'text {0}', {1}, {2});"
                     "INSERT INTO chat_message_join VALUES ({3}, {0});",
                     message++, handle, date, chat);
  };
  for (int chat = 1; chat <= count; ++chat) {
    s += fmt::format("INSERT INTO chat (ROWID, guid, chat_identifier, display_name) VALUES ({0}, 'g{0}', 'c{0}', '');",
                     chat);
    // Dates step back a minute per chat: chat 1 is 660 seconds old and chat 51 is 3660. That makes
    // chat 51 the one a limit of fifty leaves out.
    add(chat, nanos_ago(600 + chat * 60), chat == 1 ? "1" : "3");
  }
  // The extra messages start at 600 seconds ago and get newer, so they all follow chat 1's first
  // message and chat 1 stays the most recent chat. With extra at 11, chat 1 holds 12 messages, two
  // over the default cap of ten.
  for (int i = 0; i < extra; ++i) add(1, nanos_ago(600 - i), "1");
  // Chat 1 gets three participants; the other chats have no joined handles at all, even though
  // their messages have a sender.
  s += "INSERT INTO chat_handle_join VALUES (1, 1), (1, 2), (1, 3);";
  return s;
}

// A chat last active 31 days ago: outside the default window.
const std::string kOldChat =
    "INSERT INTO chat (ROWID, guid, chat_identifier) VALUES (900, 'g900', 'old');"
    "INSERT INTO message (ROWID, guid, text, date) VALUES (900, 'G900', 'old', " +
    std::to_string(nanos_ago(31 * 86'400)) + ");INSERT INTO chat_message_join VALUES (900, 900);";

Json ok(const Json& value) { return {{"ok", value}}; }
// The counts are compared as part of the whole answer text, so a changed wording fails these tests
// as much as a changed number.
Json synced(int chats, int messages) { return ok(fmt::format("Synced {} chats ({} messages) from iMessage", chats, messages)); }
// Both parts go into the request unescaped: name must need no JSON escaping, and args must already
// be a complete JSON object.
std::string cmd(std::string_view name, std::string_view args = "{}") {
  return fmt::format(R"({{"cmd":"{}","args":{}}})", name, args);
}

class IMessageCommands : public velto_testing::HarnessStore {
 protected:
  IMessageCommands() : HarnessStore(VELTO_COMMAND_HARNESS) {}
  // Returns the first column of the first row. A store that fails to open, a statement that fails
  // to prepare or a missing row gives -1, which no count(*) can equal, so the calling expectation
  // fails too. The store is opened anew on each call and closed on return, so it reads what the
  // harness has committed.
  int64_t count(const std::string& sql) {
    auto db = local_state::init();
    EXPECT_TRUE(db) << db.error();
    if (!db) return -1;
    auto st = db->prepare(sql);
    EXPECT_TRUE(st) << st.error();
    if (!st || !st->step().value_or(false)) return -1;
    return st->int64(0);
  }
  // A missing row comes back as the marker "(no row)", which lets a test assert that a setting was
  // never written. A NULL column is not marked, so queries that care about NULL wrap the column in
  // coalesce.
  std::string text(const std::string& sql) {
    auto db = local_state::init();
    auto st = db->prepare(sql);
    EXPECT_TRUE(st) << st.error();
    if (!st || !st->step().value_or(false)) return "(no row)";
    return st->text(0);
  }
  int64_t stored_messages() { return count("SELECT count(*) FROM messages WHERE platform = 'imessage'"); }
  int64_t stored_conversations() { return count("SELECT count(*) FROM conversations WHERE platform = 'imessage'"); }
};

TEST_F(IMessageCommands, SyncReadsThirtyDaysFiftyChatsTenMessagesUnlessTold) {
  make_chat_db(home.home(), chats_sql(51, 11) + kOldChat);
  // Explicit nulls must behave like absent arguments, so both runs expect the same answer. Chat 1
  // gives 10 of its 12 messages and the 49 other chats one each: 10 + 49 = 59. The second run
  // reads the same rows again and must not add to the stored totals.
  auto a = run({cmd("sync_imessage"), cmd("sync_imessage", R"({"days":null,"limit":null,"messagesPerChat":null})")});
  EXPECT_EQ(a[0], synced(50, 59));
  EXPECT_EQ(a[1], synced(50, 59));
  EXPECT_EQ(stored_conversations(), 50);
  EXPECT_EQ(stored_messages(), 59);
  // 51 falls to the chat limit and 900 to the thirty-day window; the totals alone would not show
  // which chats were left out.
  EXPECT_EQ(count("SELECT count(*) FROM conversations WHERE platform = 'imessage' AND conversation_id IN ('51', '900')"), 0);

  // The largest unsigned 32-bit day count must widen the window instead of overflowing. A negative
  // count must be answered with an error.
  a = run({cmd("sync_imessage", R"({"days":4294967295,"limit":100,"messagesPerChat":20})"),
           cmd("sync_imessage", R"({"days":-1})")});
  // All 51 recent chats plus the old one make 52. Chat 1 now gives all 12 messages, 50 chats give
  // one each and the old chat one: 12 + 50 + 1 = 63.
  EXPECT_EQ(a[0], synced(52, 63));
  EXPECT_EQ(stored_conversations(), 52);
  ASSERT_TRUE(a[1].contains("error"));
  // The refused sync leaves the stored conversations as they were.
  EXPECT_EQ(stored_conversations(), 52);
}

TEST_F(IMessageCommands, AnEmptyWindowStillIngests) {
  make_chat_db(home.home(), kOldChat);
  // The only chat is older than the window, so both commands succeed with zero counts instead of
  // reporting an error.
  auto a = run({cmd("connect_imessage"), cmd("sync_imessage")});
  EXPECT_EQ(a[0], synced(0, 0));
  EXPECT_EQ(a[1], synced(0, 0));
  EXPECT_EQ(stored_conversations(), 0);
  // The document's account bound the declared connection.
  EXPECT_EQ(count("SELECT count(*) FROM connection_sources WHERE account_id = 'imessage:local'"), 1);
}

// The iMessage page and the Connections tile count the connection's conversations: every
// conversation a sync stores is one of them, after the first sync and after later ones.
TEST_F(IMessageCommands, TheConnectionCountsEveryConversationASyncStores) {
  make_chat_db(home.home(), chats_sql(3, 2));
  // Gives the conversationCount of the iMessage connection, or -1 when the answer is an error, is
  // not a list, or does not hold exactly one iMessage row. A duplicated connection therefore fails
  // the comparison instead of passing on the last row seen.
  auto imessage_count = [](const Json& answer) -> int64_t {
    const Json* listed = answer.contains("ok") ? &answer["ok"] : nullptr;
    if (!listed || !listed->is_array()) return -1;
    int64_t n = -1, rows = 0;
    for (const auto& c : *listed) {
      if (c.value("platform", "") != "imessage") continue;
      n = c.value("conversationCount", int64_t{-1});
      ++rows;
    }
    return rows == 1 ? n : -1;
  };
  auto a = run({cmd("connect_imessage"), cmd("list_connections")});
  EXPECT_EQ(a[0], synced(3, 5));
  EXPECT_EQ(stored_conversations(), 3);
  EXPECT_EQ(imessage_count(a[1]), 3) << a[1];

  // This adds to the database made above, which still holds handle 3 and messages 1 to 5. The
  // later sync therefore finds 3 + 1 chats and 5 + 1 messages, and the new conversation has to
  // join a connection that already exists.
  make_chat_db(home.home(), "INSERT INTO chat (ROWID, guid, chat_identifier, display_name) VALUES (4, 'g4', 'c4', '');"
                            "INSERT INTO message (ROWID, guid, text, handle_id, date) VALUES (90, 'G90', 'new', 3, " +
                                std::to_string(nanos_ago(5)) + ");INSERT INTO chat_message_join VALUES (4, 90);");
  a = run({cmd("sync_imessage"), cmd("list_connections")});
  EXPECT_EQ(a[0], synced(4, 6));
  EXPECT_EQ(stored_conversations(), 4);
  EXPECT_EQ(imessage_count(a[1]), 4) << a[1];
  // A conversation without a connection_id would be stored yet missing from its connection's
  // count.
  EXPECT_EQ(count("SELECT count(*) FROM conversations WHERE platform = 'imessage' AND connection_id IS NULL"), 0);
}

TEST_F(IMessageCommands, ContactsNameTheParticipantsTheyKnow) {
  contacts_testing::make_standard_book(home.home());
  make_chat_db(home.home(), chats_sql(1, 0));
  EXPECT_EQ(run({cmd("sync_imessage")})[0], synced(1, 1));
  const Json participants = Json::parse(
      text("SELECT participants_json FROM conversations WHERE platform = 'imessage' AND conversation_id = '1'"));
  std::vector<std::pair<std::string, std::string>> names;
  for (const auto& p : participants) names.emplace_back(p.value("id", ""), p.value("name", ""));
  // The third address is not in the book, so its name falls back to the id. The comparison is of
  // ordered lists, so the participants must also keep this order.
  EXPECT_EQ(names, (std::vector<std::pair<std::string, std::string>>{
                       {"+18005550199", "Carl Anders"}, {"anna.berg@example.com", "Anna Berg"}, {"zed@example.com", "zed@example.com"}}))
      << participants;
}

// Four chats: two named groups, one without a name and a one-to-one chat, each with a
// message of a member and one of the user's.
std::string groups_sql() {
  std::string s =
      "INSERT INTO handle VALUES (1, '+18005550199'), (2, 'anna.berg@example.com'), (3, 'zed@example.com'),"
      " (4, 'bob@example.com');"
      "INSERT INTO chat (ROWID, guid, chat_identifier, display_name) VALUES"
      " (1, 'g1', 'chat-book', 'Book club 📚'), (2, 'g2', 'chat-family', 'عائلة'),"
      " (3, 'g3', 'chat-plain', ''), (4, 'g4', '+18005550199', '');"
      "INSERT INTO chat_handle_join VALUES (1, 1), (1, 2), (1, 3), (2, 2), (2, 4), (3, 3), (3, 4), (4, 1);";
  // Each pair is a chat and the handle that writes its member message; in every chat that handle
  // is also a joined participant.
  const std::pair<int, int> members[] = {{1, 3}, {2, 4}, {3, 4}, {4, 1}};
  for (const auto& [chat, handle] : members) {
    // Chat 2, for example, gets message 20 from the member and 21 from the user. The user's
    // message is dated ten seconds later, so the member's comes first when messages are read
    // oldest to newest, which the snapshot checks rely on.
    const int m = chat * 10;
    s += fmt::format("INSERT INTO message (ROWID, guid, text, handle_id, is_from_me, date) VALUES"
                     " ({0}, 'G{0}', 'from a member', {1}, 0, {2}), ({3}, 'G{3}', 'from me', 0, 1, {4});"
                     "INSERT INTO chat_message_join VALUES ({5}, {0}), ({5}, {3});",
                     m, handle, nanos_ago(900 - chat * 60), m + 1, nanos_ago(890 - chat * 60), chat);
  }
  return s;
}

// A store written before groups were told apart: the same chats, typeless and named by their
// members, their senders without names. The next sync sets both right, and the snapshot the
// page titles rows from carries the group's type, name and senders.
TEST_F(IMessageCommands, GroupsAreStoredAsGroupsWithTheirNamesAndSenders) {
  contacts_testing::make_standard_book(home.home());
  make_chat_db(home.home(), groups_sql());
  {
    // The rows come from the real reader with the command's default limits, so the older store has
    // the same conversation and message ids as the later sync, and that sync updates these rows
    // instead of adding new ones.
    auto earlier = connectors::imessage::fetch_imessage_conversations(30, 50, 10);
    ASSERT_TRUE(earlier) << earlier.error();
    for (auto& c : *earlier) {
      c.conversation_type.reset();
      c.name.reset();
      for (auto& m : c.messages) m.sender_name.reset();
      // last_message is a separate copy of a message, so its sender name has to be cleared as
      // well.
      if (c.last_message) c.last_message->sender_name.reset();
    }
    auto db = local_state::init();
    ASSERT_TRUE(db) << db.error();
    auto done = local_state::ingest_velto_json(
        *db, connectors::imessage::imessage_payload_json({.last_fetched = "2026-01-01T00:00:00Z", .conversations = *earlier}));
    ASSERT_TRUE(done) << done.error();
  }
  // Joins name and type into one string. In SQL a NULL operand makes the whole || result NULL,
  // hence the coalesce on each column.
  const auto stored = [&](std::string_view chat) {
    return text(fmt::format("SELECT coalesce(name, '(null)') || ' | ' || coalesce(conversation_type, '(null)') FROM "
                            "conversations WHERE platform = 'imessage' AND conversation_id = '{}'",
                            chat));
  };
  // Proves the starting state before the sync: with no name given, the stored one is the joined
  // participant ids. Without this check the test could pass on rows that were right from the
  // start.
  ASSERT_EQ(stored("1"), "+18005550199, anna.berg@example.com, zed@example.com | (null)");

  EXPECT_EQ(run({cmd("sync_imessage")})[0], synced(4, 8));
  struct Case {
    std::string chat, stored;
    std::string member;  // the member's message's stored sender name
  };
  // Chats 1 and 2 keep their own titles, and chat 3, which has none, is titled by its members.
  // Chat 4 is one-to-one: it takes the contact's name, stays without a type, and its messages
  // carry no sender name.
  const std::vector<Case> cases = {
      {"1", "Book club 📚 | group_dm", "zed@example.com"},
      {"2", "عائلة | group_dm", "Bob"},
      {"3", "zed@example.com, Bob | group_dm", "Bob"},
      {"4", "Carl Anders | (null)", "(null)"},
  };
  // The answer's ok value is a string that itself holds a JSON document, so it is parsed a second
  // time.
  auto snapshot = run({cmd("load_conversations")})[0];
  ASSERT_TRUE(snapshot["ok"].is_string()) << snapshot;
  const Json snap = Json::parse(snapshot["ok"].get<std::string>());
  // Keyed by conversation id, so the checks do not depend on the order in which the snapshot lists
  // conversations.
  std::map<std::string, Json> rows;
  for (const auto& c : snap["platforms"]["imessage"]["conversations"]) rows[c.value("conversationId", "")] = c;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chat);
    EXPECT_EQ(stored(c.chat), c.stored);
    const auto sender = [&](int message) {
      return text(fmt::format("SELECT coalesce(sender_name, '(null)') FROM messages WHERE platform = 'imessage' AND "
                              "conversation_id = '{}' AND message_id = '{}'",
                              c.chat, message));
    };
    // The member's message has id chat * 10 and the user's the one after, as groups_sql numbers
    // them: chat 3 has 30 and 31.
    EXPECT_EQ(sender(std::stoi(c.chat) * 10), c.member);
    EXPECT_EQ(sender(std::stoi(c.chat) * 10 + 1), "(null)");  // the user's own
    ASSERT_TRUE(rows.contains(c.chat));
    const Json& row = rows[c.chat];
    const bool group = c.chat != "4";
    // The default "(absent)" tells a missing key from a value: a one-to-one chat must leave
    // conversationType out of the snapshot.
    EXPECT_EQ(row.value("conversationType", "(absent)"), group ? "group_dm" : "(absent)") << row;
    // The snapshot row is put into the same "name | type" form as the database row, so one
    // expected string checks both.
    EXPECT_EQ(row.value("name", "") + " | " + row.value("conversationType", "(null)"), c.stored);
    // The size is asserted first because the next checks index both messages.
    ASSERT_EQ(row["messages"].size(), 2u) << row;
    EXPECT_EQ(row["messages"][0].value("senderName", "(null)"), c.member);
    EXPECT_FALSE(row["messages"][1].contains("senderName")) << row;
  }
  // Each member keeps their own name, never the group's.
  const Json participants = Json::parse(
      text("SELECT participants_json FROM conversations WHERE platform = 'imessage' AND conversation_id = '1'"));
  EXPECT_EQ(participants, Json::parse(R"([{"id":"+18005550199","name":"Carl Anders"},)"
                                      R"({"id":"anna.berg@example.com","name":"Anna Berg"},)"
                                      R"({"id":"zed@example.com","name":"zed@example.com"}])"));
}

// The second connect has to reuse the declared connection while still reading messages that
// arrived in between: the answer goes from one message to two, and the connections table stays at
// one row.
TEST_F(IMessageCommands, ConnectTwiceDeclaresOnceAndSyncsTwiceDisconnectKeepsEverything) {
  make_chat_db(home.home(), chats_sql(1, 0));
  EXPECT_EQ(run({cmd("connect_imessage")})[0], synced(1, 1));
  make_chat_db(home.home(), "INSERT INTO message (ROWID, guid, text, handle_id, date) VALUES (77, 'G77', 'new', 1, " +
                                std::to_string(nanos_ago(1)) + ");INSERT INTO chat_message_join VALUES (1, 77);");
  EXPECT_EQ(run({cmd("connect_imessage")})[0], synced(1, 2));
  EXPECT_EQ(count("SELECT count(*) FROM connections WHERE platform = 'imessage'"), 1);
  EXPECT_EQ(text("SELECT method || ' ' || label FROM connections WHERE platform = 'imessage'"), "local iMessage");
  EXPECT_EQ(text("SELECT value FROM settings WHERE key = 'imessage_enabled'"), "true");

  EXPECT_EQ(run({cmd("disconnect_imessage")})[0], ok(nullptr));
  // Disconnecting writes "false" to the setting and does not delete the row; the connection and
  // both messages stay in the store.
  EXPECT_EQ(text("SELECT value FROM settings WHERE key = 'imessage_enabled'"), "false");
  EXPECT_EQ(count("SELECT count(*) FROM connections WHERE platform = 'imessage'"), 1);
  EXPECT_EQ(stored_messages(), 2);
}

TEST_F(IMessageCommands, WithoutMessagesAndFullDiskAccess) {
  // No chat.db has been made yet. The settings command is expected to fail here with its macOS
  // message, so this test's expectations hold for a build on another platform.
  auto a = run({cmd("sync_imessage"), cmd("connect_imessage"), cmd("full_disk_access_status"), cmd("open_fda_settings")});
  EXPECT_EQ(a[0], Json({{"error", "chat.db not found. Is this a Mac with Messages?"}}));
  EXPECT_EQ(a[1], Json({{"error", "chat.db not found. Is this a Mac with Messages?"}}));
  EXPECT_EQ(a[2], ok({{"checkable", false}, {"granted", false}, {"reason", "no chat.db"}}));
  EXPECT_EQ(a[3], Json({{"error", "Failed to open settings: Full Disk Access settings exist only on macOS"}}));
  // Nothing to connect: no switch is on and no connection is declared.
  EXPECT_EQ(text("SELECT value FROM settings WHERE key = 'imessage_enabled'"), "(no row)");
  EXPECT_EQ(count("SELECT count(*) FROM connections"), 0);

  // An unreadable database keeps the switch and the declaration, as on a Mac that has not
  // granted access yet; the connection stays pending until a read succeeds.
  std::filesystem::create_directories(chat_db(home.home()));
  a = run({cmd("full_disk_access_status"), cmd("connect_imessage"), cmd("sync_imessage")});
  EXPECT_EQ(a[0], ok({{"checkable", true}, {"granted", false}, {"reason", "Is a directory"}}));
  for (const auto& answer : {a[1], a[2]}) {
    const std::string err = answer.value("error", "");
    // Only the fixed start and end of the message are compared; the text between them is the cause
    // of the failure and is not pinned.
    EXPECT_TRUE(err.starts_with("Failed to open chat.db: ") && err.ends_with(". Is Full Disk Access granted?")) << answer;
  }
  EXPECT_EQ(text("SELECT value FROM settings WHERE key = 'imessage_enabled'"), "true");
  EXPECT_EQ(text("SELECT method || ' ' || status FROM connections WHERE platform = 'imessage'"), "local pending");

  // The directory has to go before a database file can be created at the same path.
  std::filesystem::remove(chat_db(home.home()));
  // Empty SQL leaves a database with tables but no rows. Reading nothing still counts as a
  // successful read, so a plain sync, with no new connect, moves the connection from pending to
  // active.
  make_chat_db(home.home(), "");
  a = run({cmd("full_disk_access_status"), cmd("sync_imessage")});
  EXPECT_EQ(a[0], ok({{"checkable", true}, {"granted", true}}));
  EXPECT_EQ(a[1], synced(0, 0));
  EXPECT_EQ(text("SELECT status FROM connections WHERE platform = 'imessage'"), "active");
}

TEST_F(IMessageCommands, TheSwitchIsOnOnlyForExactlyTrue) {
  struct Case {
    std::optional<std::string> stored;
    bool on;
  };
  // The first case has no stored row at all. "TRUE" and "1" must read as off, so the comparison is
  // neither case-insensitive nor a general truth test.
  for (const auto& c : std::vector<Case>{{{}, false}, {"TRUE", false}, {"1", false}, {"true", true}, {"false", false}}) {
    // The row is removed first so that no case sees the value left by the one before it.
    seed("DELETE FROM settings WHERE key = 'imessage_enabled'");
    if (c.stored) seed(fmt::format("INSERT INTO settings (key, value) VALUES ('imessage_enabled', '{}')", *c.stored));
    EXPECT_EQ(connectors::imessage::imessage_enabled(), c.on) << c.stored.value_or("(absent)");
  }
  // A store that cannot be opened reads as off.
  velto_testing::write_file(home.root() / "not-a-folder", "");
  // The home path now names a regular file, so no store can be created beneath it. ScopedEnv
  // limits the change to the rest of this test.
  velto_testing::ScopedEnv base("VELTO_HOME", (home.root() / "not-a-folder").string());
  EXPECT_FALSE(connectors::imessage::imessage_enabled());
}

TEST_F(IMessageCommands, TheRefreshLogsItsTwoFailures) {
  std::vector<std::string> logged;
  // The refresh runs in this process, so its log lines reach this sink. Levels other than Warn are
  // dropped, which keeps unrelated lines out of the count.
  velto::log::set_sink([&](velto::log::Level level, std::string_view target, std::string_view message) {
    if (level == velto::log::Level::Warn) logged.push_back(std::string(target) + " " + std::string(message));
  });
  // First failure: there is no chat.db, so the read itself fails and nothing reaches the store.
  connectors::imessage::refresh_imessage_to_db();
  make_chat_db(home.home(), chats_sql(1, 12));
  // Second failure: reading succeeds, but the trigger aborts the insert into conversations, so the
  // error comes from the ingest step and carries the trigger's text.
  seed("CREATE TRIGGER refuse BEFORE INSERT ON conversations BEGIN SELECT RAISE(ABORT, 'refused'); END");
  connectors::imessage::refresh_imessage_to_db();
  seed("DROP TRIGGER refuse");
  // With the trigger gone the same call succeeds and must log nothing, leaving two warnings in
  // all.
  connectors::imessage::refresh_imessage_to_db();
  // The sink refers to a local vector, so it has to be cleared before the test returns. That also
  // has to precede the assertion below, which can leave the function early.
  velto::log::set_sink({});
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0], "app_lib iMessage refresh failed: chat.db not found. Is this a Mac with Messages?");
  EXPECT_TRUE(logged[1].starts_with("app_lib iMessage ingest failed: ") && logged[1].find("refused") != std::string::npos)
      << logged[1];
  // The chat holds 13 messages, so ten stored shows that the refresh applies the same per-chat cap
  // as the command's default.
  EXPECT_EQ(stored_messages(), 10);
}

// One message whose date Messages never writes costs that message alone: the chat's other
// messages are stored, its last activity is theirs and the answer counts what was stored. A
// REAL in range is an integer to the column and is read as one.
TEST_F(IMessageCommands, AnOddDateCostsOnlyItsOwnMessage) {
  // The date column's integer affinity decides stored_as. SQLite turns a REAL with an exact
  // integer value into an INTEGER, but keeps one outside the 64-bit range as REAL, non-numeric
  // text as TEXT, and a BLOB as it is.
  struct Case {
    const char* name;
    std::string date;       // the SQL value of the odd message's date
    const char* stored_as;  // its type in chat.db
    bool read;              // whether that message is stored
  } cases[] = {
      {"a REAL out of range", "1.5e300", "real", false},
      {"a TEXT", "'yesterday'", "text", false},
      {"a BLOB", "X'00FF'", "blob", false},
      {"a REAL in range", fmt::format("{}.0", nanos_ago(90)), "integer", true},
  };
  int chat = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The store lives through all cases while chat.db is rebuilt, so each case uses its own chat
    // number and message ids. Case 2 has chat 2 with messages 20, 21 and 22, and cannot be
    // satisfied by rows stored for case 1.
    ++chat;
    const int older = chat * 10, odd = older + 1, newest = older + 2;
    // Kept in a variable because the same value is needed again for the expected last activity; a
    // second nanos_ago call could give a later time.
    const int64_t newest_date = nanos_ago(60);
    std::filesystem::remove(chat_db(home.home()));
    make_chat_db(home.home(),
                 fmt::format("INSERT INTO chat (ROWID, guid, chat_identifier) VALUES ({0}, 'g{0}', 'c{0}');"
                             "INSERT INTO message (ROWID, guid, text, date) VALUES ({1}, 'G{1}', 'older', {4}),"
                             " ({2}, 'G{2}', 'odd', {5}), ({3}, 'G{3}', 'newest', {6});"
                             "INSERT INTO chat_message_join VALUES ({0}, {1}), ({0}, {2}), ({0}, {3});",
                             chat, older, odd, newest, nanos_ago(120), c.date, newest_date));
    {
      // Confirms that SQLite stored the odd date with the type the case is about, since the test
      // would otherwise prove nothing. The block closes this handle before the sync opens the
      // file.
      auto chat_db_file = velto::Db::open(chat_db(home.home()).string(), SQLITE_OPEN_READONLY);
      ASSERT_TRUE(chat_db_file) << chat_db_file.error();
      auto st = chat_db_file->prepare(fmt::format("SELECT typeof(date) FROM message WHERE ROWID = {}", odd));
      ASSERT_TRUE(st && st->step().value_or(false));
      ASSERT_EQ(st->text(0), c.stored_as);
    }
    const int kept = c.read ? 3 : 2;
    // The answer counts this run alone: one chat, with three messages when the odd date is
    // readable and two when it is not.
    EXPECT_EQ(run({cmd("sync_imessage")})[0], synced(1, kept));
    const std::string in_chat =
        fmt::format(" FROM messages WHERE platform = 'imessage' AND conversation_id = '{}'", chat);
    EXPECT_EQ(count("SELECT count(*)" + in_chat), kept);
    // The inner query orders the rows before they are joined. Ids are compared by name, so
    // dropping the wrong message fails even when the count is right.
    EXPECT_EQ(text("SELECT group_concat(message_id, ' ') FROM (SELECT message_id" + in_chat + " ORDER BY message_id)"),
              c.read ? fmt::format("{} {} {}", older, odd, newest) : fmt::format("{} {}", older, newest));
    // The odd message sits between two good ones, so the newest message sets the last activity
    // whether or not the odd one is read.
    EXPECT_EQ(text(fmt::format("SELECT last_activity_at FROM conversations WHERE platform = 'imessage' AND "
                               "conversation_id = '{}'",
                               chat)),
              connectors::imessage::apple_nanos_to_iso(newest_date));
  }
}

// Compares serialized text, so key order, omitted keys and defaults all count. The unset name,
// conversation type and sender name must leave no key behind, while unreadCount appears as 0
// although the test does not set it.
TEST(IMessageBridgeDocument, TheExactDocument) {
  connectors::imessage::Conversation c;
  c.conversation_id = "7";
  c.participants = {{"ann@example.com", "Ann"}};
  c.messages = {{.id = "70", .sender_id = "me", .text = "hi", .timestamp = "2024-05-01T09:30:00.250Z", .type = "text",
                 .is_from_me = true, .delivery_status = "sent"}};
  c.last_message = c.messages.back();
  c.last_activity_at = "2024-05-01T09:30:00.250Z";
  // lastFetched is written with an offset and the message times with Z, which shows that each
  // timestamp is passed through as given and not reformatted.
  const Json doc = connectors::imessage::imessage_payload_json({.last_fetched = "2026-01-02T03:04:05.500+00:00", .conversations = {c}});
  const std::string message =
      R"({"deliveryStatus":"sent","id":"70","isFromMe":true,"senderId":"me","text":"hi","timestamp":"2024-05-01T09:30:00.250Z","type":"text"})";
  // The message text appears twice, as lastMessage and inside messages, and must be identical in
  // both places. The account id here is the one the connection source is looked up by in the
  // empty-window test.
  EXPECT_EQ(velto::json_text(doc),
            R"({"_profile":{"id":"imessage","name":"imessage"},"platforms":{"imessage":{"accounts":[{"displayName":"iMessage",)"
            R"("id":"imessage:local","platform":"imessage","platformUserId":"local"}],"conversations":[{"conversationId":"7",)"
            R"("lastActivityAt":"2024-05-01T09:30:00.250Z","lastMessage":)" +
                message + R"(,"messages":[)" + message +
                R"(],"participants":[{"id":"ann@example.com","name":"Ann"}],"platform":"imessage","unreadCount":0}],)"
                R"("enabled":true,"lastFetched":"2026-01-02T03:04:05.500+00:00"}}})");
}

}  // namespace
