/*
 * Checks the tools that read stored messages: search, list_recent_messages, get_messages and
 * get_new_messages. SetUp seeds seven messages whose insertion order is also their time order, and
 * the tests call the tools by name and compare the message ids in the order answered. The tools
 * differ in what they hide: search looks through everything with a text, while the recent and new
 * listings leave out feeds, muted conversations and messages without a conversation row. Changing
 * the seed rows or their order changes the row ids that the cursor test counts on.
 */
#include <gtest/gtest.h>

#include "mcp_fixture.h"

namespace {

using velto::Json;

class MessageToolsTest : public velto_mcp_test::StoreFixture {
 protected:
  // The base set-up runs first so that the inserts have its store to go to.
  void SetUp() override {
    StoreFixture::SetUp();
    // chat: plain; feed: a broadcast channel; star: a feed marked important; quiet: muted.
    sql(R"(INSERT INTO conversations (platform, conversation_id, kind) VALUES
           ('slack', 'chat', NULL), ('slack', 'feed', 'feed'), ('slack', 'star', 'feed'), ('slack', 'quiet', 'dm'),
           ('x', 'other', 'dm'))");
    sql(R"(INSERT INTO channel_prefs (platform, conversation_id, pref) VALUES
           ('slack', 'star', 'important'), ('slack', 'quiet', 'muted'))");
    // Two rows are odd on purpose: n1 belongs to a conversation with no row of its own, and c2 has
    // no text. The "+01:00" of o1 matters to the "since" comparison below.
    sql(R"(INSERT INTO messages (platform, conversation_id, message_id, text, timestamp) VALUES
           ('slack', 'chat', 'c1', 'hello world', '2024-01-01T10:00:00Z'),
           ('slack', 'feed', 'f1', 'feed news', '2024-01-02T10:00:00Z'),
           ('slack', 'star', 's1', 'star news', '2024-01-03T10:00:00Z'),
           ('slack', 'quiet', 'q1', 'quiet hello', '2024-01-04T10:00:00Z'),
           ('x', 'other', 'o1', '100% sure', '2024-01-05T10:00:00+01:00'),
           ('slack', 'orphan', 'n1', 'no conversation row', '2024-01-06T10:00:00Z'),
           ('slack', 'chat', 'c2', NULL, '2024-01-07T10:00:00Z'))");
  }
  // Keeps the order of the answer, so comparing with a list checks the sorting as well as the
  // selection.
  std::vector<std::string> ids(const Json& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r["messageId"]);
    return out;
  }
  using Ids = std::vector<std::string>;
};

// Every column of the stored message holds its own value, so a field read from another's
// column fails; each tool that answers messages hands out the same object.
TEST_F(MessageToolsTest, EachMessageFieldComesFromItsOwnColumn) {
  sql("INSERT INTO conversations (platform, conversation_id, kind) VALUES ('zz', 'full', 'dm')");
  sql(R"(INSERT INTO messages (platform, conversation_id, message_id, account_id, sender_id, sender_name, text,
         timestamp, type, thread_id, reply_to_id, is_from_me, edited_at, deleted_at, delivery_status,
         attachments_json, reactions_json, mentions_json, platform_meta_json) VALUES
         ('zz', 'full', 'mid', 'acct', 'sid', 'sname', 'unique words', '2030-03-01T00:00:00Z', 'kind', 'thr', 'rep',
          1, 'edited', 'deleted', 'sent', '["att"]', '["rea"]', '["men"]', '{"meta":1}'))");
  // The whole object is compared, so an added or dropped member fails. account_id and thread_id
  // are stored above but not handed out, and reply_to_id comes back wrapped in a replyTo object.
  const Json want = Json::parse(R"({"attachments":["att"],"conversationId":"full","deletedAt":"deleted",
    "deliveryStatus":"sent","editedAt":"edited","isFromMe":true,"mentions":["men"],"messageId":"mid",
    "platform":"zz","platformMeta":{"meta":1},"reactions":["rea"],"replyTo":{"messageId":"rep"},"senderId":"sid",
    "senderName":"sname","text":"unique words","timestamp":"2030-03-01T00:00:00Z","type":"kind"})");
  struct Case {
    const char* tool;
    Json args;
    const char* member;  // where the list is in the answer; none: the answer itself
  };
  // The platform "zz" and the word "unique" occur in no seed row, so each call finds this message
  // alone.
  const std::vector<Case> cases = {
      {"search", {{"query", "unique"}}, nullptr},
      {"list_recent_messages", {{"platform", "zz"}}, nullptr},
      {"get_messages", {{"platform", "zz"}, {"conversationId", "full"}}, nullptr},
      {"get_new_messages", {{"platform", "zz"}}, "messages"},
      {"get_new_messages", {{"platform", "zz"}, {"cursor", 0}}, "messages"},
  };
  for (const auto& c : cases) {
    const Json answer = ok(c.tool, c.args);
    EXPECT_EQ(c.member ? answer.at(c.member) : answer, Json::array({want})) << c.tool << " " << c.args;
  }
  // The cursor is the message's row id.
  EXPECT_EQ(ok("get_new_messages", {{"platform", "zz"}})["cursor"],
            count_rows("SELECT rowid FROM messages WHERE message_id = 'mid'"));
}

TEST_F(MessageToolsTest, Search) {
  struct Case {
    Json args;
    Ids want;
  };
  // Results are newest first and ignore case. The query works as an SQL LIKE pattern: "h_llo"
  // finds "hello", and "e%s" also finds n1 through "conversation". A limit of zero or less gives
  // nothing, while 1.0 is not an integer and counts as absent. The empty query matches each
  // message that has a text, so c2 with its NULL is missing, but feeds, muted conversations and n1
  // are there.
  const std::vector<Case> cases = {
      {{{"query", "hello"}}, {"q1", "c1"}},
      {{{"query", "HELLO"}}, {"q1", "c1"}},
      {{{"query", "news"}, {"limit", 1}}, {"s1"}},
      {{{"query", "news"}, {"limit", 0}}, {}},
      {{{"query", "news"}, {"limit", -3}}, {}},
      {{{"query", "news"}, {"limit", 1.0}}, {"s1", "f1"}},
      {{{"query", "h_llo"}}, {"q1", "c1"}},
      {{{"query", "100%"}}, {"o1"}},
      {{{"query", "e%s"}}, {"n1", "s1", "f1"}},
      {{{"query", "conversation"}}, {"n1"}},
      {{{"query", ""}}, {"n1", "o1", "q1", "s1", "f1", "c1"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(ok("search", c.args)), c.want) << c.args;
  EXPECT_EQ(err("search"), "missing required arg: query");
  EXPECT_EQ(err("search", {{"query", 5}}), "missing required arg: query");
}

TEST_F(MessageToolsTest, ListRecentMessages) {
  struct Case {
    Json args;
    Ids want;
  };
  // By default f1 (feed), q1 (muted) and n1 (no conversation row) are left out, while s1 stays
  // because its feed is marked important. includeFeeds brings back f1 and q1 but not n1, and must
  // be a boolean: the text "true" changes nothing. "since" includes a message with exactly that
  // time.
  const std::vector<Case> cases = {
      {{}, {"c2", "o1", "s1", "c1"}},
      {{{"includeFeeds", true}}, {"c2", "o1", "q1", "s1", "f1", "c1"}},
      {{{"includeFeeds", "true"}}, {"c2", "o1", "s1", "c1"}},
      {{{"platform", "slack"}}, {"c2", "s1", "c1"}},
      {{{"platform", "slack"}, {"since", "2024-01-03T10:00:00Z"}}, {"c2", "s1"}},
      // Texts compare character by character: the stored "+01:00" sorts before "Z".
      {{{"since", "2024-01-05T10:00:00Z"}}, {"c2"}},
      {{{"limit", 1}}, {"c2"}},
      {{{"limit", -1}}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(ok("list_recent_messages", c.args)), c.want) << c.args;
}

TEST_F(MessageToolsTest, StatusDoesNotHideMessages) {
  sql("INSERT INTO conversation_status (platform, conversation_id, status) VALUES ('slack', 'chat', 'excluded')");
  EXPECT_EQ(ids(ok("search", {{"query", "hello world"}})), Ids{"c1"});
  // The newest slack message, c2, lies in the excluded conversation itself, so with a limit of one
  // a hidden status would show at once.
  EXPECT_EQ(ids(ok("list_recent_messages", {{"platform", "slack"}, {"limit", 1}})), Ids{"c2"});
  EXPECT_EQ(ids(ok("get_new_messages", {{"platform", "slack"}, {"limit", 1}})["messages"]), Ids{"c2"});
}

TEST_F(MessageToolsTest, GetNewMessagesStreamsByRowId) {
  // Row ids follow insertion: c1=1 f1=2 s1=3 q1=4 o1=5 n1=6 c2=7.
  Json first = ok("get_new_messages");
  EXPECT_EQ(ids(first["messages"]), (Ids{"c1", "s1", "o1", "c2"}));
  EXPECT_EQ(first["cursor"], 7);
  EXPECT_EQ(first["hasMore"], false);
  EXPECT_EQ(velto::json_text(Json(first.items().begin().key())), "\"cursor\"");

  // Without a cursor the limit picks the latest visible messages, but they are still answered in
  // rising row order: 5, then 7.
  Json window = ok("get_new_messages", {{"limit", 2}});
  EXPECT_EQ(ids(window["messages"]), (Ids{"o1", "c2"}));
  EXPECT_EQ(window["hasMore"], false);  // a first call never reports more

  // A cursor of 0 is not the same as none: it reads forward from the oldest row, and the answered
  // cursor is the row id of the last message on the page.
  Json page = ok("get_new_messages", {{"cursor", 0}, {"limit", 2}, {"includeFeeds", true}});
  EXPECT_EQ(ids(page["messages"]), (Ids{"c1", "f1"}));
  EXPECT_EQ(page["cursor"], 2);
  EXPECT_EQ(page["hasMore"], true);
  page = ok("get_new_messages", {{"cursor", 2}, {"limit", 4}, {"includeFeeds", true}});
  EXPECT_EQ(ids(page["messages"]), (Ids{"s1", "q1", "o1", "c2"}));  // n1 has no conversation row
  EXPECT_EQ(page["cursor"], 7);
  // A full page reports more even when nothing follows: four were asked for and four came, ending
  // at row 7, the last. The next call settles it with an empty page, which keeps the cursor it was
  // given.
  EXPECT_EQ(page["hasMore"], true);
  page = ok("get_new_messages", {{"cursor", 7}, {"limit", 4}});
  EXPECT_EQ(page, (Json{{"cursor", 7}, {"hasMore", false}, {"messages", Json::array()}}));

  // An update in place keeps the row id: not delivered again.
  sql("UPDATE messages SET text = 'edited' WHERE message_id = 'c1'");
  EXPECT_EQ(ok("get_new_messages", {{"cursor", 7}})["messages"], Json::array());
  // The time "2023" is older than the rest, yet the message counts as new because its row id is 8.
  sql("INSERT INTO messages (platform, conversation_id, message_id, timestamp) VALUES ('x', 'other', 'o2', '2023')");
  page = ok("get_new_messages", {{"cursor", 7}, {"platform", "x"}});
  EXPECT_EQ(ids(page["messages"]), Ids{"o2"});
  EXPECT_EQ(page["cursor"], 8);

  // A cursor beyond the last row is handed back unchanged, not pulled down to 8.
  EXPECT_EQ(ok("get_new_messages", {{"cursor", 500}})["cursor"], 500);
  // A limit of 0 is raised to one here, unlike in search, where it gives an empty list.
  EXPECT_EQ(ids(ok("get_new_messages", {{"cursor", 0}, {"limit", 0}})["messages"]), Ids{"c1"});
  // Eight rows are stored by now; n1 is the one left out.
  EXPECT_EQ(ok("get_new_messages", {{"cursor", 0}, {"limit", 5000}, {"includeFeeds", true}})["messages"].size(), 7u);
  // A cursor that is not an integer counts as absent: the latest window.
  EXPECT_EQ(ok("get_new_messages", {{"cursor", "3"}})["cursor"], 8);
}

TEST_F(MessageToolsTest, GetNewMessagesOnAnEmptyStore) {
  sql("DELETE FROM messages");
  // The cursor 0 answered here can be passed back and then reads from the first row on.
  EXPECT_EQ(ok("get_new_messages"), (Json{{"cursor", 0}, {"hasMore", false}, {"messages", Json::array()}}));
}

}  // namespace
