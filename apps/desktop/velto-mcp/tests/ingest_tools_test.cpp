/*
 * Checks how conversations and messages sent as JSON arrays are written to the store. A test
 * passes items to an ingest tool, compares the returned counts, and then reads the rows back as
 * one text line with a mark for each column. Many tests send the same id again with different
 * fields, so their cases run in order and build on the row the earlier ones left. Others cover
 * skipped elements, refusals, the raw payload table, the conversation touched by a message, and
 * the undoing of a call that fails halfway.
 */
#include "tools/ingest_tools.h"

#include <vector>

#include "tools_fixture.h"

namespace velto_mcp_test {
namespace {

using namespace velto_mcp;

// The row helpers look at platform 'whatsapp' only; rows written under another platform are
// checked by count.
class IngestToolsTest : public ToolStoreTest {
 protected:
  std::string conversation(const std::string& id, const std::string& columns) {
    return value("SELECT " + columns + " FROM conversations WHERE platform = 'whatsapp' AND conversation_id = '" + id +
                 "'");
  }
  std::string message(const std::string& id, const std::string& columns) {
    return value("SELECT " + columns + " FROM messages WHERE platform = 'whatsapp' AND message_id = '" + id + "'");
  }
  void exclude(const std::string& platform, const std::string& id) {
    sql("INSERT INTO conversation_status (platform, conversation_id, status) VALUES ('" + platform + "', '" + id +
         "', 'excluded')");
  }
  // skippedIgnored counts elements of excluded conversations. Elements without usable ids appear
  // in neither number, so the two need not add up to the length of the input.
  static json counts(int ingested, int skipped) { return {{"ingested", ingested}, {"skippedIgnored", skipped}}; }
};

// quote() keeps SQL NULL, the text 'null' and the empty text apart in the output. It also keeps
// the line alive: joining a bare NULL with || would make the whole result NULL.
constexpr const char* kConversationColumns =
    "quote(account_id) || '|' || quote(conversation_type) || '|' || quote(name) || '|' || quote(last_activity_at) "
    "|| '|' || quote(unread_count) || '|' || quote(last_message_text) || '|' || quote(participants_json) || '|' || "
    "quote(kind) || '|' || quote(subject) || '|' || quote(avatar_url) || '|' || quote(owner_id) || '|' || "
    "quote(is_active) || '|' || quote(created_at_platform)";

TEST_F(IngestToolsTest, ReachedByTheirToolNames) {
  // The innermost pairs form an object, and the extra braces around it make a list of one. With
  // one pair of braces fewer the argument would be an object, which the tools refuse as not being
  // an array.
  EXPECT_EQ(ok("ingest_conversations", {{"conversations", {{{"platform", "x"}, {"conversationId", "c"}}}}}),
            counts(1, 0));
  EXPECT_EQ(ok("ingest_messages", {{"messages", {{{"platform", "x"}, {"conversationId", "c"}, {"messageId", "m"}}}}}),
            counts(1, 0));
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages"), 1);
}

// Fills every column this test reads, then sends the same conversation again with fewer or odd
// fields. Each expected row therefore starts from the row before it, and moving a case changes
// what the later ones must expect.
TEST_F(IngestToolsTest, ConversationUpsertsKeepWhatIsNotSentAgain) {
  json first = {{"platform", "whatsapp"},
                {"conversationId", "g1"},
                {"accountId", "whatsapp:+1555"},
                {"conversationType", "group_dm"},
                {"name", "Family"},
                {"lastActivityAt", "2026-01-01T10:00:00Z"},
                {"unreadCount", 4},
                {"lastMessageText", "hello"},
                {"participants", json::array({{{"id", "p1"}, {"name", "Ann"}}})},
                {"kind", "feed"},
                {"subject", "Plans"},
                {"avatarUrl", "https://x/a.png"},
                {"ownerId", "p1"},
                {"isActive", false},
                {"createdAt", "2025-01-01T00:00:00Z"}};
  EXPECT_EQ(ok(tool_ingest_conversations({{"conversations", {first}}})), counts(1, 0));
  EXPECT_EQ(conversation("g1", kConversationColumns),
            "'whatsapp:+1555'|'group_dm'|'Family'|'2026-01-01T10:00:00Z'|4|'hello'|'[{\"id\":\"p1\",\"name\":\"Ann\"}]'|"
            "'feed'|'Plans'|'https://x/a.png'|'p1'|0|'2025-01-01T00:00:00Z'");
  // An old fixed stamp makes a later write visible without waiting for the clock to move on.
  sql("UPDATE conversations SET updated_at = '2000-01-01 00:00:00'");

  struct Case {
    json item;  // platform and conversationId added
    std::string row;
  };
  // Unread goes 4, 0, 0, 0, -3. The 2.0 is refused for being a floating-point number,
  // 18446744073709551615 for being above the signed 64-bit range, while -3 is a valid integer and
  // is kept. An empty name is a present string and so replaces "Family", whereas the number 5 as a
  // name does not.
  const std::vector<Case> cases = {
      // Absent fields keep their values, except the unread count, which is always replaced.
      {json::object(),
       "'whatsapp:+1555'|'group_dm'|'Family'|'2026-01-01T10:00:00Z'|0|'hello'|'[{\"id\":\"p1\",\"name\":\"Ann\"}]'|"
       "'feed'|'Plans'|'https://x/a.png'|'p1'|0|'2025-01-01T00:00:00Z'"},
      // A present null participants list is stored as the text null; the account never changes; a
      // fractional or out-of-range unread count reads as 0; wrongly typed fields count as absent.
      {{{"participants", nullptr}, {"accountId", "whatsapp:+1999"}, {"unreadCount", 2.0}, {"name", 5},
        {"isActive", "true"}},
       "'whatsapp:+1555'|'group_dm'|'Family'|'2026-01-01T10:00:00Z'|0|'hello'|'null'|"
       "'feed'|'Plans'|'https://x/a.png'|'p1'|0|'2025-01-01T00:00:00Z'"},
      {{{"unreadCount", 18446744073709551615ull}, {"isActive", true}, {"name", ""}, {"kind", "dm"}},
       "'whatsapp:+1555'|'group_dm'|''|'2026-01-01T10:00:00Z'|0|'hello'|'null'|"
       "'dm'|'Plans'|'https://x/a.png'|'p1'|1|'2025-01-01T00:00:00Z'"},
      {{{"unreadCount", -3}},
       "'whatsapp:+1555'|'group_dm'|''|'2026-01-01T10:00:00Z'|-3|'hello'|'null'|"
       "'dm'|'Plans'|'https://x/a.png'|'p1'|1|'2025-01-01T00:00:00Z'"},
  };
  for (const auto& c : cases) {
    json item = c.item;
    item["platform"] = "whatsapp";
    item["conversationId"] = "g1";
    EXPECT_EQ(ok(tool_ingest_conversations({{"conversations", {item}}})), counts(1, 0));
    EXPECT_EQ(conversation("g1", kConversationColumns), c.row) << item.dump();
  }
  EXPECT_NE(conversation("g1", "updated_at"), "2000-01-01 00:00:00");
}

// Exclusion is looked up by platform and conversation id, and it works without a conversation row:
// neither excluded id has one.
TEST_F(IngestToolsTest, ElementsWithoutIdsOrOfExcludedConversationsAreNotWritten) {
  exclude("whatsapp", "gone");
  exclude("whatsapp", "gone-too");
  // Of seven elements, "a" is written and "gone" is skipped as excluded. The other five lack an
  // id, have an empty or numeric one, or are no objects; they are dropped without a count and
  // without failing the call, which gives 1 and 1.
  json conversations = json::array({
      {{"platform", "whatsapp"}, {"conversationId", "a"}},
      {{"platform", "whatsapp"}, {"conversationId", "gone"}, {"name", "back?"}},
      {{"platform", "whatsapp"}},
      {{"platform", ""}, {"conversationId", "b"}},
      {{"platform", "whatsapp"}, {"conversationId", 9}},
      "not an object",
      42,
  });
  EXPECT_EQ(ok(tool_ingest_conversations({{"conversations", conversations}})), counts(1, 1));
  EXPECT_EQ(count("SELECT COUNT(*) FROM conversations"), 1);

  // m2 carries a time and a raw payload, either of which would leave a trace outside the messages
  // table if the exclusion were checked too late. The last three elements have no usable message
  // id and go uncounted.
  json messages = json::array({
      {{"platform", "whatsapp"}, {"conversationId", "a"}, {"messageId", "m1"}},
      {{"platform", "whatsapp"}, {"conversationId", "gone-too"}, {"messageId", "m2"}, {"timestamp", "2026"},
       {"raw", {{"x", 1}}}},
      {{"platform", "whatsapp"}, {"conversationId", "a"}, {"messageId", ""}},
      {{"platform", "whatsapp"}, {"conversationId", "a"}},
      nullptr,
  });
  EXPECT_EQ(ok(tool_ingest_messages({{"messages", messages}})), counts(1, 1));
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM message_raw"), 0);
  // The id "gone-too" appears only among the messages, so a row here could come only from a
  // message touching its conversation.
  EXPECT_EQ(count("SELECT COUNT(*) FROM conversations WHERE conversation_id = 'gone-too'"), 0);

  // An empty array is valid input with nothing to do, unlike a missing one, which is refused.
  EXPECT_EQ(ok(tool_ingest_conversations({{"conversations", json::array()}})), counts(0, 0));
  EXPECT_EQ(ok(tool_ingest_messages({{"messages", json::array()}})), counts(0, 0));
}

TEST_F(IngestToolsTest, ArgumentAndStoreRefusals) {
  struct Case {
    json args;
    bool messages;
    std::string error;
  };
  // The argument must be an array under the tool's own key. A single object is not taken as a list
  // of one, the text "[]" is not parsed, and the messages tool does not look at "conversations".
  const std::vector<Case> cases = {
      {json::object(), false, "missing required arg: conversations (array)"},
      {{{"conversations", {{"platform", "x"}, {"conversationId", "y"}}}}, false,
       "missing required arg: conversations (array)"},
      {json::array(), false, "missing required arg: conversations (array)"},
      {{{"messages", "[]"}}, true, "missing required arg: messages (array)"},
      {{{"conversations", json::array()}}, true, "missing required arg: messages (array)"},
  };
  for (const auto& c : cases) {
    auto outcome = c.messages ? tool_ingest_messages(c.args) : tool_ingest_conversations(c.args);
    EXPECT_EQ(error_of(outcome), c.error) << c.args.dump();
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM conversations"), 0);

  sql("DROP TABLE conversation_status");
  // When the exclusion lookup itself fails, the call ends with an error instead of treating the
  // conversation as not excluded.
  EXPECT_EQ(error_of(tool_ingest_messages(
                {{"messages", {{{"platform", "x"}, {"conversationId", "y"}, {"messageId", "z"}}}}})),
            "Failed to check ignored conversation: no such table: conversation_status");

  // The store is opened before the arguments are looked at.
  use_missing_store();
  EXPECT_TRUE(error_of(tool_ingest_conversations(json::object())).starts_with(kCannotOpen));
  EXPECT_TRUE(error_of(tool_ingest_messages(json::object())).starts_with(kCannotOpen));
}

// The order here is the order of the values in the expected rows below; a column added or moved
// has to change in both places.
constexpr const char* kMessageColumns =
    "quote(account_id) || '|' || quote(sender_id) || '|' || quote(sender_name) || '|' || quote(text) || '|' || "
    "quote(timestamp) || '|' || quote(type) || '|' || quote(thread_id) || '|' || quote(reply_to_id) || '|' || "
    "quote(is_from_me) || '|' || quote(edited_at) || '|' || quote(deleted_at) || '|' || quote(delivery_status) || "
    "'|' || quote(attachments_json) || '|' || quote(reactions_json) || '|' || quote(mentions_json) || '|' || "
    "quote(platform_meta_json)";

// Like the conversation test, this one fills every column first and then sends the same message id
// again, with each case building on the last row.
TEST_F(IngestToolsTest, MessageUpsertsFollowTheirConflictRules) {
  // Nested values are stored as JSON text with their keys in sorted order, so platformMeta goes in
  // as b, a and comes out as a, b. The mentions value is an object rather than a list and is
  // stored as given. From replyTo just the message id reaches the columns read here.
  json first = {{"platform", "whatsapp"},
                {"conversationId", "c"},
                {"messageId", "m"},
                {"accountId", "acct"},
                {"senderId", "s1"},
                {"senderName", "Ann"},
                {"text", "hi"},
                {"timestamp", "2026-01-01T10:00:00Z"},
                {"type", "image"},
                {"threadId", "t1"},
                {"replyTo", {{"messageId", "m0"}, {"textPreview", "earlier"}}},
                {"isFromMe", true},
                {"editedAt", "2026-01-01T10:01:00Z"},
                {"deletedAt", "2026-01-01T10:02:00Z"},
                {"deliveryStatus", "read"},
                {"attachments", json::array({{{"type", "image"}}})},
                {"reactions", json::array()},
                {"mentions", {{"participantId", "p"}}},
                {"platformMeta", {{"b", 2}, {"a", 1}}}};
  EXPECT_EQ(ok(tool_ingest_messages({{"messages", {first}}})), counts(1, 0));
  const std::string stored =
      "'acct'|'s1'|'Ann'|'hi'|'2026-01-01T10:00:00Z'|'image'|'t1'|'m0'|1|'2026-01-01T10:01:00Z'|"
      "'2026-01-01T10:02:00Z'|'read'|'[{\"type\":\"image\"}]'|'[]'|'{\"participantId\":\"p\"}'|'{\"a\":1,\"b\":2}'";
  EXPECT_EQ(message("m", kMessageColumns), stored);

  struct Case {
    json item;  // ids added
    std::string row;
  };
  // The type is the exception among absent fields: it falls back to "text", so "image" is lost by
  // the first case. In the second, a null reactions value is present and stored as the text null,
  // while the numeric reply id 5 counts as absent and leaves m0 in place.
  const std::vector<Case> cases = {
      // Without a type the message becomes "text"; the rest stays.
      {json::object(),
       "'acct'|'s1'|'Ann'|'hi'|'2026-01-01T10:00:00Z'|'text'|'t1'|'m0'|1|'2026-01-01T10:01:00Z'|"
       "'2026-01-01T10:02:00Z'|'read'|'[{\"type\":\"image\"}]'|'[]'|'{\"participantId\":\"p\"}'|'{\"a\":1,\"b\":2}'"},
      // Account, sender id and send time never change; present values overwrite.
      {{{"accountId", "other"}, {"senderId", "s2"}, {"timestamp", "2027-01-01T00:00:00Z"}, {"text", "edited"},
        {"isFromMe", false}, {"reactions", nullptr}, {"replyTo", {{"messageId", 5}}}, {"type", "reaction"}},
       "'acct'|'s1'|'Ann'|'edited'|'2026-01-01T10:00:00Z'|'reaction'|'t1'|'m0'|0|'2026-01-01T10:01:00Z'|"
       "'2026-01-01T10:02:00Z'|'read'|'[{\"type\":\"image\"}]'|'null'|'{\"participantId\":\"p\"}'|'{\"a\":1,\"b\":2}'"},
  };
  for (const auto& c : cases) {
    json item = c.item;
    item["platform"] = "whatsapp";
    item["conversationId"] = "c";
    item["messageId"] = "m";
    EXPECT_EQ(ok(tool_ingest_messages({{"messages", {item}}})), counts(1, 0));
    EXPECT_EQ(message("m", kMessageColumns), c.row) << item.dump();
  }
}

// The payload has its own table with one row for the message, replaced when a new payload comes
// and left alone when a message is sent without one.
TEST_F(IngestToolsTest, RawPayloadsAreStoredBesideTheMessage) {
  auto ingest = [&](json extra) {
    json item = {{"platform", "whatsapp"}, {"conversationId", "c"}, {"messageId", "m"}};
    item.update(extra);
    ok(tool_ingest_messages({{"messages", {item}}}));
  };
  ingest({{"raw", {{"key", {{"id", "m"}}}, {"b", 1}}}});
  EXPECT_EQ(value("SELECT raw_json FROM message_raw"), "{\"b\":1,\"key\":{\"id\":\"m\"}}");
  sql("UPDATE message_raw SET captured_at = '2000-01-01 00:00:00'");
  ingest(json::object());
  // Payload and capture time are read as one text, so a single comparison shows that the second
  // ingest, which had no payload, changed neither.
  EXPECT_EQ(value("SELECT raw_json || captured_at FROM message_raw"),
            "{\"b\":1,\"key\":{\"id\":\"m\"}}2000-01-01 00:00:00");
  ingest({{"raw", "plain"}});
  // A plain string is stored as JSON too, so its quotes are part of the stored text.
  EXPECT_EQ(value("SELECT raw_json FROM message_raw"), "\"plain\"");
  EXPECT_NE(value("SELECT captured_at FROM message_raw"), "2000-01-01 00:00:00");
  EXPECT_EQ(count("SELECT COUNT(*) FROM message_raw"), 1);
}

// A message moves its conversation's last activity and last text when its time is not older than
// the stored one. The unread count is left to the conversation tool.
TEST_F(IngestToolsTest, MessagesTouchTheirConversationOnlyWhenNewer) {
  auto ingest = [&](const std::string& id, std::optional<std::string> ts, std::optional<std::string> text) {
    json item = {{"platform", "whatsapp"}, {"conversationId", "c"}, {"messageId", id}};
    if (ts) item["timestamp"] = *ts;
    if (text) item["text"] = *text;
    ok(tool_ingest_messages({{"messages", {item}}}));
  };
  const std::string cols = "quote(last_activity_at) || '|' || quote(last_message_text) || '|' || unread_count";

  ingest("m0", std::nullopt, "no time");
  // A message without a time does not create a conversation row. The next one, with a time, does,
  // with an unread count of 0.
  EXPECT_EQ(conversation("c", cols), "<none>");

  ingest("m1", "2026-01-02T00:00:00Z", "second");
  EXPECT_EQ(conversation("c", cols), "'2026-01-02T00:00:00Z'|'second'|0");
  // A value other than the starting 0 shows that the touches below leave the count alone and do
  // not reset it.
  sql("UPDATE conversations SET unread_count = 3");

  struct Case {
    std::string id;
    std::optional<std::string> ts;
    std::optional<std::string> text;
    std::string row;
  };
  // An equal time still wins, so m3 replaces the text of m1. m4 is newer but has no text and sets
  // the last text to NULL, since keeping the old one would pair it with the wrong time. m5 has no
  // time and changes neither column.
  const std::vector<Case> cases = {
      {"m2", "2026-01-01T00:00:00Z", "older", "'2026-01-02T00:00:00Z'|'second'|3"},
      {"m3", "2026-01-02T00:00:00Z", "same time", "'2026-01-02T00:00:00Z'|'same time'|3"},
      {"m4", "2026-01-03T00:00:00Z", std::nullopt, "'2026-01-03T00:00:00Z'|NULL|3"},
      {"m5", std::nullopt, "timeless", "'2026-01-03T00:00:00Z'|NULL|3"},
  };
  for (const auto& c : cases) {
    ingest(c.id, c.ts, c.text);
    EXPECT_EQ(conversation("c", cols), c.row) << c.id;
  }

  // A timeless message leaves the columns but marks the conversation as written.
  sql("UPDATE conversations SET updated_at = '2000-01-01 00:00:00'");
  // Sends m5 once more, now that the old stamp is set. The row exists, so the write can be seen in
  // updated_at although time and text stay as m4 left them.
  ingest("m5", std::nullopt, "timeless, again");
  EXPECT_NE(conversation("c", "updated_at"), "2000-01-01 00:00:00");
  EXPECT_EQ(conversation("c", cols), "'2026-01-03T00:00:00Z'|NULL|3");

  // An empty time is taken as the touch gives it; the recency repair of the same call then
  // moves the activity forward to the newest timed message.
  sql("UPDATE conversations SET last_activity_at = NULL, last_message_text = 'kept?'");
  ingest("m6", "", "empty time");
  // The time is that of m4, the newest among m1 to m4, while the text comes from m6. The two
  // columns can therefore stem from different messages after the repair.
  EXPECT_EQ(conversation("c", cols), "'2026-01-03T00:00:00Z'|'empty time'|3");
}

// Triggers make one chosen row fail, so the rows before it are already written when the error
// comes. The whole call has to be one transaction for the counts to be 0.
TEST_F(IngestToolsTest, AFailureHalfwayLeavesNothingOfTheCall) {
  sql("CREATE TRIGGER refuse_boom BEFORE INSERT ON messages WHEN NEW.message_id = 'boom' "
       "BEGIN SELECT RAISE(ABORT, 'boom refused'); END");
  // m1 would leave a row in all three tables: the message, its raw payload, and a conversation
  // because it has a time. It stands before "boom", otherwise nothing would need undoing.
  json messages = json::array({
      {{"platform", "whatsapp"}, {"conversationId", "c"}, {"messageId", "m1"}, {"timestamp", "2026"}, {"raw", 1}},
      {{"platform", "whatsapp"}, {"conversationId", "c"}, {"messageId", "boom"}},
  });
  // The text raised by the trigger reaches the caller unchanged.
  EXPECT_EQ(error_of(tool_ingest_messages({{"messages", messages}})), "boom refused");
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM message_raw"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM conversations"), 0);

  sql("CREATE TRIGGER refuse_conv BEFORE INSERT ON conversations WHEN NEW.conversation_id = 'bad' "
       "BEGIN SELECT RAISE(ABORT, 'conversation refused'); END");
  // The good row comes first here too, so the count of 0 shows an undone insert and not just one
  // that was never reached.
  json conversations = json::array({{{"platform", "whatsapp"}, {"conversationId", "good"}},
                                    {{"platform", "whatsapp"}, {"conversationId", "bad"}}});
  EXPECT_EQ(error_of(tool_ingest_conversations({{"conversations", conversations}})), "conversation refused");
  EXPECT_EQ(count("SELECT COUNT(*) FROM conversations"), 0);

  // The connection is released: the next call writes normally.
  EXPECT_EQ(ok(tool_ingest_conversations({{"conversations", {conversations[0]}}})), counts(1, 0));
}

}  // namespace
}  // namespace velto_mcp_test
