// The pass over a document's text, a conversation at a time, against the pass over the
// parsed value: the same rows in every table, for the same documents.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "local_state/connections.h"
#include "local_state/ingest.h"
#include "local_state/open.h"
#include "velto/json_skim.h"
#include "velto_testing/testing.h"

namespace {

namespace fs = std::filesystem;

// Columns that take the clock's time: two passes a second apart differ there and only there.
bool clock_column(const std::string& name) {
  // The match goes by name alone, so created_at in one table and updated_at in another are both
  // left out with no list of tables to keep.
  return name.ends_with("_at") || name == "last_fetched";
}

// Every table's rows as text, in a stable order, clock columns left out.
std::map<std::string, std::vector<std::string>> all_rows(velto::Db& db) {
  // An ordered map keyed by table name, so == on two results compares the set of tables and the
  // rows of each in one step.
  std::map<std::string, std::vector<std::string>> out;
  std::vector<std::string> tables;
  {
    // The names are gathered in a block of their own, so the listing statement is gone before the
    // tables themselves are queried. SQLite's internal tables are passed over.
    auto st = db.prepare("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'");
    EXPECT_TRUE(st);
    while (st && st->step().value_or(false)) tables.push_back(st->text(0));
  }
  for (const std::string& table : tables) {
    std::vector<std::string> columns;
    auto info = db.prepare("SELECT name FROM pragma_table_info(?1)");
    info->bind(1, table);
    while (info->step().value_or(false)) {
      // quote() writes a value as an SQL literal, so NULL, '' and the number 5 against the text
      // '5' stay apart. Without it one NULL column would turn the whole joined row into NULL.
      if (!clock_column(info->text(0))) columns.push_back("quote(" + velto::quote_identifier(info->text(0)) + ")");
    }
    auto st = db.prepare(fmt::format("SELECT {} FROM {} ORDER BY 1", fmt::join(columns, " || '|' || "),
                                     velto::quote_identifier(table)));
    EXPECT_TRUE(st) << table << ": " << st.error();
    // Taking the reference adds the key even for a table without rows, which lets callers use at()
    // on an empty table.
    auto& rows = out[table];
    while (st && st->step().value_or(false)) rows.push_back(st->text(0));
    // Equal rows are kept, so a row written twice still shows as a difference.
    std::sort(rows.begin(), rows.end());
  }
  return out;
}

// Conversation i of platform slack with two messages, one of them without an id.
std::string conversation(int i, const std::string& extra = "") {
  // Doubled braces are literal ones to fmt. The day is i % 9 + 1, which stays within 1 to 9 and so
  // fits after the fixed 0: conversation(4) is D4 with U4, message m4, unreadCount 5 and
  // 2024-01-05. `extra` goes in after the messages array and must bring its own leading comma.
  return fmt::format(
      R"({{"conversationId":"D{0}","accountId":"A1","participants":[{{"id":"me","name":"Me"}},)"
      R"({{"id":"U{0}","name":"Person {0}","email":"P{0}@Example.com"}}],"lastActivityAt":"2024-01-0{1}T00:00:00Z",)"
      R"("unreadCount":{1},"messages":[{{"id":"m{0}","senderId":"U{0}","text":"hi {0}","raw":{{"ts":{0}}}}},)"
      R"({{"senderId":"me","text":"back","isFromMe":true}}]{2}}})",
      i, i % 9 + 1, extra);
}

// A1 is the accountId that conversation() names. A conversation whose account is not admitted is
// refused, so a document built from conversation() must list this account for its rows to appear.
std::string account() { return R"({"id":"A1","workspaceId":"T1","username":"me"})"; }

// A value nested `depth` levels deep (arrays), as a message's "raw".
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// One document and what ingesting it must report. Both counts are of distinct rows, which can be
// fewer than the elements in the text.
struct Case {
  const char* what;
  std::string text;
  int conversations;  // distinct ones the pass admits; -1: not JSON, nothing is read
  int messages;       // distinct messages it writes
};

// Both tests run over this table. The refused texts sit beside accepted neighbours: 512 levels
// pass and 513 do not; 1e-400 and an integer beyond 64 bits are accepted while 1e400 is refused;
// escaped lone surrogates are read while the raw bytes C0 80 are invalid UTF-8.
std::vector<Case> cases() {
  const std::string accounts = "\"accounts\":[" + account() + "]";
  // Depth of a message's "raw" inside the document: document, platforms, entry,
  // conversations, conversation, messages, message.
  constexpr int kAbove = 7;
  auto slack = [&](const std::string& conversations) {
    return R"({"platforms":{"slack":{)" + accounts + R"(,"conversations":[)" + conversations + "]}}}";
  };
  // Fills the document to exactly `depth` levels: deep(512) puts 505 arrays under the 7 levels
  // above them. The depth must be at least kAbove, since a negative length cannot make a string.
  auto deep = [&](int depth) {
    return R"({"platforms":{"slack":{)" + accounts + R"(,"conversations":[{"conversationId":"D1","messages":[{"raw":)" +
           nested(depth - kAbove) + "}]}]}}}";
  };
  // Some counts need tracing. In the conversation delivered twice, the message without an id has
  // the same content and position both times, so it is one row; two equal ones at positions 0 and
  // 1 are two rows. Messages m1, m2 and m2, m3 make three. For keys that run together,
  // slack+D1+2m, slack+D12+m and slackD+12+m all join to slackD12m, yet must stay three rows. W1
  // and E1 write one phone number in two ways, so which platform goes first decides who makes the
  // person.
  return {
      {"accounts first", R"({"platforms":{"slack":{)" + accounts + R"(,"conversations":[)" + conversation(1) + "," +
                             conversation(2) + "]}}}",
       2, 4},
      {"accounts after the conversations",
       R"({"platforms":{"slack":{"conversations":[)" + conversation(1) + "]," + accounts + "}}}", 1, 2},
      {"a duplicated platform key: the last counts",
       R"({"platforms":{"slack":{)" + accounts + R"(,"conversations":[)" + conversation(1) + R"(]},"slack":{)" +
           accounts + R"(,"conversations":[)" + conversation(2) + "," + conversation(3) + "]}}}",
       2, 4},
      {"duplicated conversations and platforms: the last counts",
       R"({"platforms":{},"platforms":{"slack":{)" + accounts + R"(,"conversations":[)" + conversation(1) +
           R"(],"conversations":[)" + conversation(4) + "]}}}",
       1, 2},
      {"platforms in byte order of their keys",
       R"({"platforms":{"whatsapp":{"conversations":[{"conversationId":"W1","participants":[{"id":"P9","phone":"+1 555 0100"}]}]},)"
       R"("slack":{)" + accounts + R"(,"conversations":[)" + conversation(1) + R"(]},"email":{"conversations":[{"conversationId":"E1","participants":[{"id":"P9","phone":"+15550100"}]}]}}})",
       3, 2},
      {"a platform that is not an object", R"({"platforms":{"x":5,"y":[1],"slack":{)" + accounts +
                                              R"(,"conversations":[)" + conversation(1) + "]}}}",
       1, 2},
      {"platforms not an object", R"({"platforms":[{"slack":{}}]})", 0, 0},
      {"conversations without id and elements that are not objects",
       R"({"platforms":{"slack":{)" + accounts +
           R"(,"conversations":[1,"x",null,[],{"participants":[{"id":"U7","name":"Seven"}]},{"conversationId":""},)" +
           conversation(5) + "]}}}",
       1, 2},
      {"excluded conversations", R"({"platforms":{"slack":{)" + accounts + R"(,"conversations":[)" + conversation(1) +
                                     "," + R"({"conversationId":"X1","participants":[{"id":"U8"}]})" + "]}}}",
       1, 2},
      {"escaped keys and lone surrogates",
       R"({"pl\u0061tforms":{"sl\u0061ck":{)" + accounts + R"(,"conversati\u006fns":[{"conversationId":"D\ud83d",)"
       R"("participants":[{"id":"U\udc00","name":"\ud83d\ude00 \ud800"}],"messages":[{"id":"m","text":"a\uD83Dz"}]}]},)"
       R"("\ud83d":{"conversations":[{"conversationId":"L1"}]}}})",
       2, 1},
      {"message texts that are not strings",
       R"({"platforms":{"slack":{)" + accounts +
           R"(,"conversations":[{"conversationId":"T1","messages":[{"id":"m1","text":5},{"id":"m2","text":null},)"
           R"({"id":"m3","text":["a"]},{"id":"m4","text":"kept"}],"lastMessage":{"text":7}}]}}})",
       1, 4},
      {"numbers at the edges",
       R"({"platforms":{"slack":{)" + accounts +
           R"(,"conversations":[{"conversationId":"N1","unreadCount":99999999999999999999,"platformMeta":{"mentionCount":1e-400}}]}}})",
       1, 0},
      // A delivery can carry a conversation or a message more than once; each is one row.
      {"a conversation twice", slack(conversation(1) + "," + conversation(1)), 1, 2},
      {"a conversation twice with other messages",
       slack(R"({"conversationId":"D1","messages":[{"id":"m1","text":"a"},{"id":"m2","text":"b"}]},)"
             R"({"conversationId":"D1","messages":[{"id":"m2","text":"b again"},{"id":"m3","text":"c"}]})"),
       1, 3},
      {"a message twice in a conversation",
       slack(R"({"conversationId":"D1","messages":[{"id":"m1","text":"a"},{"id":"m1","text":"b"}]})"), 1, 1},
      {"the same message without an id at two places",
       slack(R"({"conversationId":"D1","messages":[{"senderId":"U1","text":"x"},{"senderId":"U1","text":"x"}]})"), 1,
       2},
      {"a conversation twice, once with an account that feeds nothing",
       slack(R"({"conversationId":"D1","accountId":"nobody","messages":[{"id":"m9"}]},)"
             R"({"conversationId":"D1","messages":[{"id":"m1"}]})"),
       1, 1},
      {"one id in two conversations and on two platforms",
       R"({"platforms":{"slack":{)" + accounts +
           R"(,"conversations":[{"conversationId":"D1","messages":[{"id":"m1"}]},)"
           R"({"conversationId":"D2","messages":[{"id":"m1"}]}]},)"
           R"("whatsapp":{"conversations":[{"conversationId":"D1","messages":[{"id":"m1"}]}]}}})",
       3, 3},
      {"keys whose parts run together",
       R"({"platforms":{"slack":{)" + accounts +
           R"(,"conversations":[{"conversationId":"D1","messages":[{"id":"2m"}]},)"
           R"({"conversationId":"D12","messages":[{"id":"m"}]}]},)"
           R"("slackD":{"conversations":[{"conversationId":"12","messages":[{"id":"m"}]}]}}})",
       3, 3},
      {"a byte-order mark and spaces", "\xEF\xBB\xBF \n" + deep(20) + " \r\n", 1, 1},
      {"nested to the limit", deep(512), 1, 1},
      {"nested past the limit", deep(513), -1, -1},
      {"a trailing comma", R"({"platforms":{"slack":{)" + accounts + R"(,"conversations":[)" + conversation(1) + ",]}}}",
       -1, -1},
      {"a number out of range", R"({"platforms":{"slack":{"conversations":[{"conversationId":"D1","unreadCount":1e400}]}}})",
       -1, -1},
      {"invalid UTF-8", "{\"platforms\":{\"slack\":{\"conversations\":[{\"conversationId\":\"D\xC0\x80\"}]}}}", -1, -1},
      {"text after the value", R"({"platforms":{}} {})", -1, -1},
  };
}

// The base store is built once per test and copied for each pass of each case, so no case sees
// rows left by another.
class IngestStream : public ::testing::Test {
 protected:
  // The store both passes start from: a pending Slack connection and one excluded conversation.
  void SetUp() override {
    // copy() takes the main database file alone. This handle goes out of scope at the end of
    // SetUp, before a copy is made.
    auto db = local_state::open_store(base_);
    ASSERT_TRUE(db) << db.error();
    // Without a Slack connection the account A1 would be dropped and the conversations naming it
    // refused, leaving many cases with nothing to compare.
    ASSERT_TRUE(local_state::add_connection(*db, "slack", "extension", std::nullopt, std::nullopt, std::nullopt));
    ASSERT_TRUE(db->exec(
        "INSERT INTO conversation_status (platform, conversation_id, status) VALUES ('slack', 'X1', 'excluded')"));
  }

  // A copy of the base store under the name.
  velto::Db copy(const std::string& name) {
    const fs::path path = home_.root() / name;
    // The names are reused by each case. copy_file fails on an existing target, and a leftover
    // -wal would belong to the previous case's database.
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path.string() + suffix);
    fs::copy_file(base_, path);
    auto db = local_state::open_store(path);
    EXPECT_TRUE(db) << db.error();
    return std::move(*db);
  }

  // Declared before base_, whose initializer reads home_.root(); members are initialized in order
  // of declaration.
  velto_testing::TestHome home_;
  fs::path base_ = home_.root() / "base.db";
};

// The pass over a value given up to it (which moves its texts) writes the same too.
TEST_F(IngestStream, TheTextPassWritesWhatTheValuePassWrites) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    velto::Db by_value = copy("value.db"), by_text = copy("text.db"), by_given = copy("given.db");
    // One snapshot serves for all three stores, as they are copies of the same file.
    const auto before = all_rows(by_value);

    auto value = velto::parse_json(c.text);
    auto checked = velto::check_json(c.text);
    // The checker and the parser must agree on what is JSON. The message takes the error from
    // whichever of the two refused.
    ASSERT_EQ(checked.has_value(), value.has_value()) << (value ? checked.error() : value.error());
    if (!value) {
      EXPECT_EQ(c.conversations, -1);
      continue;
    }
    auto counts = local_state::ingest_velto_json(by_value, *value);
    ASSERT_TRUE(counts) << counts.error();
    // Without a stream nothing is ingested and `streamed` keeps its initial counts, so the
    // comparisons below hold only if the value pass reported the same.
    auto stream = local_state::stream_bridge_text(c.text);
    local_state::IngestCounts streamed;
    if (stream) {
      auto r = local_state::ingest_bridge_document(by_text, *stream);
      ASSERT_TRUE(r) << r.error();
      streamed = *r;
    }
    // A text that parses although its case says -1 fails here, because the cast turns -1 into the
    // largest uint64_t.
    EXPECT_EQ(counts->conversations, uint64_t(c.conversations));
    EXPECT_EQ(counts->messages, uint64_t(c.messages));
    EXPECT_EQ(streamed.conversations, counts->conversations);
    EXPECT_EQ(streamed.messages, counts->messages);
    EXPECT_EQ(streamed.handles, counts->handles);
    EXPECT_EQ(streamed.people_created, counts->people_created);
    // The temporary copy is what gets given up; `value` itself stays whole.
    auto given = local_state::ingest_velto_json(by_given, velto::Json(*value));
    ASSERT_TRUE(given) << given.error();
    EXPECT_EQ(given->conversations, counts->conversations);
    EXPECT_EQ(given->messages, counts->messages);
    EXPECT_EQ(given->handles, counts->handles);
    EXPECT_EQ(given->people_created, counts->people_created);
    const auto rows = all_rows(by_value);
    // The counts are of rows written: the base store holds no conversation and no message.
    EXPECT_EQ(rows.at("conversations").size() - before.at("conversations").size(), counts->conversations);
    EXPECT_EQ(rows.at("messages").size() - before.at("messages").size(), counts->messages);
    // The whole map is compared, so differences in tables that no count covers, such as
    // identifiers, show as well.
    EXPECT_EQ(all_rows(by_text), rows);
    EXPECT_EQ(all_rows(by_given), rows);
    // Keeps the equalities above from holding merely because no pass wrote anything.
    if (c.conversations > 0) {
      EXPECT_NE(rows, before);
    }
  }
}

// The same comparison one step earlier and without a store: the documents as read, before
// admission or writing. A difference here points at the reading, one only in the test above at the
// ingest.
TEST_F(IngestStream, TheTextIsReadAsTheValueIs) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    auto value = velto::parse_json(c.text);
    // That the text check refuses the same texts is settled in the test above.
    if (!value) continue;
    auto from_value = local_state::read_bridge_document(*value);
    auto stream = local_state::stream_bridge_text(c.text);
    // Both ways must also agree on whether there is a document to ingest at all.
    ASSERT_EQ(stream.has_value(), from_value.has_value());
    if (!stream) continue;
    EXPECT_TRUE(local_state::collect_bridge_document(*stream) == *from_value);
    // The third way in, a stream over a value handed over by copy, must collect to the same
    // document.
    auto given = local_state::stream_bridge_document(velto::Json(*value));
    ASSERT_TRUE(given);
    EXPECT_TRUE(local_state::collect_bridge_document(*given) == *from_value);
  }
}

}  // namespace
