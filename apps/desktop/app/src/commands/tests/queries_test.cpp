// The page's lists (messages, conversations, Slack activity, Later items, the activity log)
// as the page reaches them: through the headless harness, over a store the test fills.
#include <gtest/gtest.h>

#include <fstream>

#include <fmt/format.h>

#include "bridge_files/bridge_files.h"
#include "local_state_testing/store_fixture.h"
#include "velto_testing/testing.h"

namespace {

namespace fs = std::filesystem;
using velto::Json;

// Fixture for lists read back through the harness. A test fills the store with seed(), hands run()
// a batch of JSON command lines, and reads the answers by position, so a[i] belongs to the i-th
// line. Inserting a request in the middle of a batch shifts every index after it. An answer
// carries its result under "ok" or its refusal under "error".
class Lists : public velto_testing::HarnessStore {
 protected:
  Lists() : HarnessStore(VELTO_COMMAND_HARNESS) {}
  // One value of every element of the answer's array, in order.
  static std::vector<std::string> field(const Json& answer, const char* key) {
    // Strings are taken bare and other values as their JSON text, so a null reads "null". The at()
    // calls throw on a missing key, so an error answer fails the test instead of passing for an
    // empty list.
    std::vector<std::string> out;
    for (const auto& v : answer.at("ok")) out.push_back(v.at(key).is_string() ? v.at(key).get<std::string>()
                                                                            : v.at(key).dump());
    return out;
  }
  static size_t size_of(const Json& answer) { return answer.at("ok").size(); }
};

using Names = std::vector<std::string>;

// The limit picks the newest rows, and the answer then lists them oldest first. The imessage rows
// are inserted as b, a, c, so insertion order cannot pass for time order.
TEST_F(Lists, MessagesNewestLimitOldestFirst) {
  // 501 messages m001..m501, one a minute; and three in another conversation.
  seed(R"SQL(
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 501)
    INSERT INTO messages (platform, conversation_id, message_id, text, timestamp)
    SELECT 'slack', 'C1', printf('m%03d', i), 'text', strftime('%Y-%m-%dT%H:%M:%SZ', '2026-01-01', printf('+%d minutes', i))
    FROM n;
    INSERT INTO messages (platform, conversation_id, message_id, sender_name, timestamp)
    VALUES ('imessage', '7', 'b', 'Bo', '2026-02-02T00:00:00Z'), ('imessage', '7', 'a', 'Bo', '2026-02-01T00:00:00Z'),
           ('imessage', '7', 'c', 'Bo', '2026-02-03T00:00:00Z');
  )SQL");
  // In order: no limit given, a small one, zero, a negative one, one far above the row count, an
  // unknown conversation, and a required key left out.
  auto a = run({R"({"cmd":"db_get_messages","args":{"platform":"slack","conversationId":"C1"}})",
                R"({"cmd":"db_get_messages","args":{"platform":"imessage","conversationId":"7","limit":2}})",
                R"({"cmd":"db_get_messages","args":{"platform":"imessage","conversationId":"7","limit":0}})",
                R"({"cmd":"db_get_messages","args":{"platform":"imessage","conversationId":"7","limit":-5}})",
                R"({"cmd":"db_get_messages","args":{"platform":"imessage","conversationId":"7","limit":10000}})",
                R"({"cmd":"db_get_messages","args":{"platform":"slack","conversationId":"C-none"}})",
                R"({"cmd":"db_get_messages","args":{"platform":"slack"}})"});
  // Asserted, not expected, because front() and back() below are undefined on an empty array. 501
  // rows against a default limit of 500 leave exactly one out.
  ASSERT_EQ(size_of(a[0]), 500u);
  // The row dropped is the oldest, m001.
  EXPECT_EQ(a[0]["ok"].front()["messageId"], "m002");
  EXPECT_EQ(a[0]["ok"].back()["messageId"], "m501");
  // By timestamp the order is a, b, c; a limit of 2 keeps b and c, still oldest first.
  EXPECT_EQ(field(a[1], "messageId"), (Names{"b", "c"}));
  EXPECT_EQ(a[2]["ok"], Json::array());
  EXPECT_EQ(a[3]["ok"], Json::array());
  EXPECT_EQ(field(a[4], "messageId"), (Names{"a", "b", "c"}));
  EXPECT_EQ(a[5]["ok"], Json::array());
  EXPECT_EQ(a[6]["error"], "invalid args `conversationId` for command `db_get_messages`: command db_get_messages "
                           "missing required key conversationId");
  // Every key of the record, absent values null.
  EXPECT_EQ(a[1]["ok"][0],
            (Json{{"platform", "imessage"}, {"conversationId", "7"}, {"messageId", "b"}, {"senderId", nullptr},
                  {"senderName", "Bo"}, {"text", nullptr}, {"timestamp", "2026-02-02T00:00:00Z"}, {"type", nullptr},
                  {"replyToId", nullptr}, {"isFromMe", nullptr}, {"editedAt", nullptr}, {"deletedAt", nullptr},
                  {"deliveryStatus", nullptr}, {"attachmentsJson", nullptr}, {"reactionsJson", nullptr},
                  {"mentionsJson", nullptr}, {"platformMetaJson", nullptr}}));
}

// The store holds 201 + 1 = 202 rows, just over the default limit of 200, so both the default and
// a larger limit show in the counts.
TEST_F(Lists, ConversationsOfAllPlatformsOrOneMostRecentFirst) {
  // 201 Slack channels c001..c201 (c201 the most recent) and one iMessage chat, newest of all.
  seed(R"SQL(
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 201)
    INSERT INTO conversations (platform, conversation_id, last_activity_at)
    SELECT 'slack', printf('c%03d', i), strftime('%Y-%m-%dT%H:%M:%SZ', '2026-01-01', printf('+%d minutes', i)) FROM n;
    INSERT INTO conversations (platform, conversation_id, name, last_activity_at)
    VALUES ('imessage', '7', 'Bo', '2026-03-01T00:00:00Z');
  )SQL");
  auto a = run({R"({"cmd":"db_list_conversations"})",
                R"({"cmd":"db_list_conversations","args":{"platform":"imessage"}})",
                R"({"cmd":"db_list_conversations","args":{"platform":"slack","limit":2}})",
                R"({"cmd":"db_list_conversations","args":{"platform":"whatsapp"}})",
                R"({"cmd":"db_list_conversations","args":{"limit":0}})",
                R"({"cmd":"db_list_conversations","args":{"limit":-1}})",
                R"({"cmd":"db_list_conversations","args":{"limit":10000}})"});
  // Stops the test here if the list is short, since index 199 is read below.
  ASSERT_EQ(size_of(a[0]), 200u);
  EXPECT_EQ(a[0]["ok"][0]["conversationId"], "7");
  EXPECT_EQ(a[0]["ok"][1]["conversationId"], "c201");
  // The chat takes the first place and leaves 199 for channels: c201 down to c003. c002 and c001
  // fall off.
  EXPECT_EQ(a[0]["ok"][199]["conversationId"], "c003");
  EXPECT_EQ(field(a[1], "name"), (Names{"Bo"}));
  // Counts keys, not rows. The seed sets only four columns, so the unset ones must still appear in
  // the record; a field added to it changes this number.
  EXPECT_EQ(a[1]["ok"][0].size(), 18u) << a[1];
  EXPECT_EQ(field(a[2], "conversationId"), (Names{"c201", "c200"}));
  EXPECT_EQ(a[3]["ok"], Json::array());
  EXPECT_EQ(a[4]["ok"], Json::array());
  // SQLite itself reads a negative LIMIT as no limit, so the empty answer shows that the value
  // does not act that way here.
  EXPECT_EQ(a[5]["ok"], Json::array());
  // All 202 rows come back, so 200 is only the default here, not a ceiling.
  EXPECT_EQ(size_of(a[6]), 202u);
}

// Both feed_ts patterns have eight digits before the point (10000520 for d520, 20000001 for t1),
// so they sort alike as text and as numbers. The store holds 525 items, more than the highest
// limit.
TEST_F(Lists, ActivityByViewWithTheLimitHeldToOneThroughFiveHundred) {
  // 520 "dm" items d001..d520 (d520 the newest) and one item of each other kind, newer still.
  seed(R"SQL(
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 520)
    INSERT INTO slack_activity (id, workspace_hint, event_type, feed_ts, conversation_id, message_id)
    SELECT printf('d%03d', i), 'acme', 'dm', printf('1000%04d.000000', i), 'D1', printf('%d', i) FROM n;
    INSERT INTO slack_activity (id, workspace_hint, event_type, feed_ts, conversation_id, message_id)
    VALUES ('t1', 'acme', 'thread_v2', '20000001.000000', 'C1', 'x1'),
           ('t2', 'acme', 'thread_reply', '20000002.000000', 'C1', 'x2'),
           ('m1', 'acme', 'at_user', '20000003.000000', 'C1', 'x3'),
           ('m2', 'acme', 'keyword', '20000004.000000', 'C1', 'x4'),
           ('r1', 'acme', 'reaction', '20000005.000000', 'C1', 'x5');
  )SQL");
  auto a = run({R"({"cmd":"db_list_activity","args":{"view":"threads"}})",
                R"({"cmd":"db_list_activity","args":{"view":"mentions"}})",
                R"({"cmd":"db_list_activity","args":{"view":"dms","limit":3}})",
                R"({"cmd":"db_list_activity","args":{"view":"all","limit":3}})",
                R"({"cmd":"db_list_activity","args":{"view":"Threads","limit":3}})",
                R"({"cmd":"db_list_activity"})",
                R"({"cmd":"db_list_activity","args":{"limit":0}})",
                R"({"cmd":"db_list_activity","args":{"limit":-7}})",
                R"({"cmd":"db_list_activity","args":{"limit":10000}})"});
  EXPECT_EQ(field(a[0], "id"), (Names{"t2", "t1"}));
  EXPECT_EQ(field(a[1], "id"), (Names{"m2", "m1"}));
  EXPECT_EQ(field(a[2], "id"), (Names{"d520", "d519", "d518"}));
  EXPECT_EQ(field(a[3], "id"), (Names{"r1", "m2", "m1"}));
  // View names are case-sensitive: "Threads" is not "threads" and gives the same items as "all".
  EXPECT_EQ(field(a[4], "id"), (Names{"r1", "m2", "m1"}));
  EXPECT_EQ(size_of(a[5]), 100u);
  // Limits below one are raised to one here, whereas the message and conversation lists answer
  // them with nothing.
  EXPECT_EQ(field(a[6], "id"), (Names{"r1"}));
  EXPECT_EQ(field(a[7], "id"), (Names{"r1"}));
  EXPECT_EQ(size_of(a[8]), 500u);
}

// Each row differs in what decides its tab or place: a NULL state counts as in progress, and
// is_archived moves 'shelved' to the archived tab although its state says in_progress.
TEST_F(Lists, LaterByTabAndEveryItemForAnyOtherTab) {
  seed(R"SQL(
    INSERT INTO slack_later (conversation_id, ts, state, is_archived, date_due, updated_at) VALUES
      ('C1', 'open', 'in_progress', 0, 0, '2026-01-03 00:00:00'),
      ('C1', 'unset', NULL, 0, 0, '2026-01-02 00:00:00'),
      ('C1', 'due', 'in_progress', 0, 50, '2026-01-01 00:00:00'),
      ('C1', 'done', 'completed', 0, 0, '2026-01-01 00:00:00'),
      ('C1', 'stored', 'archived', 0, 0, '2026-01-01 01:00:00'),
      ('C1', 'shelved', 'in_progress', 1, 0, '2026-01-01 02:00:00');
  )SQL");
  auto a = run({R"({"cmd":"db_list_later","args":{"tab":"in_progress"}})",
                R"({"cmd":"db_list_later","args":{"tab":"completed"}})",
                R"({"cmd":"db_list_later","args":{"tab":"archived"}})",
                R"({"cmd":"db_list_later","args":{"tab":"everything"}})",
                R"({"cmd":"db_list_later"})"});
  // 'due' has the oldest updated_at of the three and still leads, because it has a due date.
  EXPECT_EQ(field(a[0], "ts"), (Names{"due", "open", "unset"}));
  EXPECT_EQ(field(a[1], "ts"), (Names{"done"}));
  EXPECT_EQ(field(a[2], "ts"), (Names{"shelved", "stored"}));
  // Due items first, then the most recently updated.
  EXPECT_EQ(field(a[3], "ts"), (Names{"due", "open", "unset", "shelved", "stored", "done"}));
  // Leaving the tab out equals naming an unknown one, order included.
  EXPECT_EQ(a[4], a[3]);
}

class RecentActivity : public Lists {
 protected:
  void write_log(const std::string& text) { velto_testing::write_file(home.velto_home() / "activity.jsonl", text); }
  // Each limit is pasted in as raw JSON text, so "-1" arrives as a number; an empty entry sends
  // the command without args, which brings in the default.
  std::vector<Json> recent(const std::vector<std::string>& limits) {
    std::vector<std::string> lines;
    for (const auto& l : limits)
      lines.push_back(l.empty() ? R"({"cmd":"recent_activity"})"
                                : R"({"cmd":"recent_activity","args":{"limit":)" + l + "}}");
    return run(lines);
  }
  // Throws on an entry that is not an object with an "n", so answers with mixed values are
  // compared whole instead.
  static std::vector<int> numbers(const Json& answer) {
    std::vector<int> out;
    for (const auto& e : answer.at("ok")) out.push_back(e.at("n"));
    return out;
  }
};

TEST_F(RecentActivity, NoLogGivesNothing) {
  auto a = recent({"", "30"});
  EXPECT_EQ(a[0], (Json{{"ok", Json::array()}}));
  EXPECT_EQ(a[1], (Json{{"ok", Json::array()}}));
}

TEST_F(RecentActivity, TheLastLinesNewestFirstWithoutTheBadOnes) {
  // Lines 1..50 with CRLF endings; line 30 is empty and line 40 is not JSON.
  std::string log;
  for (int n = 1; n <= 50; ++n) {
    if (n == 30) log += "\r\n";
    else if (n == 40) log += "{\"n\": 40,\r\n";
    else log += fmt::format("{{\"n\":{},\"ts\":{}}}\r\n", n, 1700000000000 + n);
  }
  write_log(log);
  auto a = recent({"30", "", "1", "0", "100", "-1"});
  // The limit counts lines, not entries: 30 lines reach back from 50 to 21, and the two bad ones
  // among them leave 28.
  std::vector<int> want;
  for (int n = 50; n >= 21; --n) {
    if (n != 30 && n != 40) want.push_back(n);
  }
  EXPECT_EQ(numbers(a[0]), want);
  ASSERT_EQ(size_of(a[1]), 38u);  // 40 lines kept, two of them bad
  EXPECT_EQ(a[1]["ok"].back()["n"], 11);
  // The final line feed makes no empty last line.
  EXPECT_EQ(a[2], (Json{{"ok", Json::array({Json{{"n", 50}, {"ts", 1700000000050}}})}}));
  EXPECT_EQ(a[3], (Json{{"ok", Json::array()}}));
  EXPECT_EQ(size_of(a[4]), 48u);
  // Unlike the store's lists, a negative limit is refused outright.
  EXPECT_EQ(a[5]["error"], "invalid args `limit` for command `recent_activity`: invalid value: integer `-1`, "
                           "expected u64");

  // An entry is whatever JSON value its line holds; a last line without a line feed counts.
  write_log("{\"n\":1}\n[2]\n\"three\"\n4");
  auto b = recent({""});
  EXPECT_EQ(b[0], (Json{{"ok", Json::array({4, "three", Json::array({2}), Json{{"n", 1}}})}}));
}

// A line that cannot be read costs only itself: after an append every entry within the
// kept count is answered, newest first.
TEST_F(RecentActivity, AnUnreadableLineCostsOnlyItself) {
  auto good = [](int from, int to) {
    std::string out;
    for (int n = from; n <= to; ++n) out += fmt::format("{{\"n\":{}}}\n", n);
    return out;
  };
  // Valid JSON, but longer than kMaxLogTail bytes. Its n of -1 would show up in the numbers if the
  // line were answered.
  const std::string too_long = "{\"n\":-1,\"t\":\"" + std::string(bridge_files::kMaxLogTail, 'x') + "\"}";
  struct Case {
    std::string shape, log;
    int oldest, newest;  // the entries answered besides the appended one
  };
  // In the last case 52 to 450 is 399 entries, which with the appended one makes 400: after an
  // append, bad lines take no place in the kept count.
  const std::vector<Case> cases = {
      {"invalid UTF-8 among lines", good(1, 50) + "{\"action\":\"bad\",\"t\":\"\xff\xfe\"}\n" + good(51, 100), 1, 100},
      {"last line cut inside a character", good(1, 99) + "{\"n\":100,\"t\":\"caf\xc3", 1, 99},
      {"over-long last line", good(1, 100) + too_long, 1, 100},
      {"more than the log keeps, bad lines among",
       good(1, 200) + too_long + "\n" + good(201, 450) + "\xff\n", 52, 450},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shape);
    write_log(c.log);
    // In two cases the log ends without a line feed; the new entry must still come out as a line
    // of its own.
    bridge_files::append_activity(home.velto_home(), Json{{"n", 1000}});
    std::vector<int> want{1000};
    for (int n = c.newest; n >= c.oldest; --n) want.push_back(n);
    EXPECT_EQ(numbers(recent({"1000"})[0]), want);
  }
}

// Only a regular file of the base folder is read, and only its end.
TEST_F(RecentActivity, OnlyTheEndOfARegularLogIsRead) {
  velto_testing::write_file(home.root() / "notes.txt", "{\"n\":1}\n");
  fs::create_directories(home.velto_home());
  // The target holds a valid entry, so the empty answer comes from the link and not from a lack of
  // entries.
  fs::create_symlink(home.root() / "notes.txt", home.velto_home() / "activity.jsonl");
  EXPECT_EQ(recent({""})[0], (Json{{"ok", Json::array()}}));

  // Removes the link itself; left in place, the writes below would go through it into notes.txt.
  fs::remove(home.velto_home() / "activity.jsonl");
  std::string log;
  for (int n = 1; n <= 450; ++n) log += fmt::format("{{\"n\":{}}}\n", n);
  velto_testing::write_sparse_file(home.velto_home() / "activity.jsonl", "", velto_testing::kHugeFile);
  {
    // The block closes the stream, so everything is on disk before the harness reads. The leading
    // line feed parts the first entry from the filler before it.
    std::ofstream out(home.velto_home() / "activity.jsonl", std::ios::binary | std::ios::app);
    out << "\n" << log;
  }
  auto a = recent({"2", "1000"});
  EXPECT_EQ(numbers(a[0]), (std::vector<int>{450, 449}));
  // No more than the 400 lines the log keeps.
  ASSERT_EQ(size_of(a[1]), 400u);
  // 450 - 400 + 1 = 51 is the oldest line kept.
  EXPECT_EQ(a[1]["ok"].back()["n"], 51);
}

}  // namespace
