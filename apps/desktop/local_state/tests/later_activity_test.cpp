/*
 * Checks how Slack's saved-for-later items and activity events are read from the local store,
 * filtered and put in order. Two fixtures seed the tables by SQL before each test, and the tests
 * then call the listing functions on the shared `db_`. The Json listings are checked for tab or
 * view, order, limit and fallbacks to stored conversations and messages. The typed readers are
 * checked column by column, and there a bad cell shows up as an error in its own field.
 */
#include "local_state/later_activity.h"

#include <gtest/gtest.h>

#include "store_fixture.h"

namespace {

using velto::Json;

// Holds one stored conversation, C1, and one stored message, 1.0. An item of C2, or one with
// another timestamp, therefore has less to fall back on, and the tests tell the cases apart by
// that.
class Listings : public store_tests::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    exec("INSERT INTO conversations (platform, conversation_id, name, conversation_type) VALUES ('slack', 'C1', 'general', 'channel')");
    exec("INSERT INTO messages (platform, conversation_id, message_id, text, sender_name, sender_id, timestamp) VALUES "
         "('slack', 'C1', '1.0', 'hello', 'Ann', 'U1', '2024-01-01T00:00:00Z')");
    // Each row serves one case: 1.0 has no state and lies on the stored message; 2.0 is archived
    // by its state alone; 3.0 is archived by its flag alone, though its state says in progress;
    // 4.0 is completed and updated last. Only 2.0 and 3.0 have a due date other than 0.
    exec("INSERT INTO slack_later (conversation_id, ts, state, is_archived, date_due, text, channel_name, updated_at) VALUES "
         "('C1', '1.0', NULL, 0, 0, NULL, NULL, '2024-01-01 00:00:00'), "
         "('C2', '2.0', 'archived', 0, 5, NULL, NULL, '2024-01-01 00:00:00'), "
         "('C1', '3.0', 'in_progress', 1, 3, 'mine', 'own-ch', '2024-01-01 00:00:00'), "
         "('C1', '4.0', 'completed', 0, 0, NULL, NULL, '2024-02-01 00:00:00')");
  }
  // Joins two text fields of each item, giving for instance "C1/3.0 C2/2.0", so that one string
  // comparison checks which items are listed and in which order. Both fields must hold text,
  // because `get<std::string>` throws on null.
  std::string keys(const std::vector<Json>& items, const char* a, const char* b) {
    std::string out;
    for (const Json& j : items) out += (out.empty() ? "" : " ") + j[a].get<std::string>() + "/" + j[b].get<std::string>();
    return out;
  }
};

TEST_F(Listings, LaterTabsFilterAndDueItemsComeFirst) {
  struct Case {
    std::optional<std::string> tab;
    const char* listed;
  };
  // Due dates 3 and 5 put 3.0 before 2.0; the two rows with due date 0 follow, newest first.
  // "Archived" with a capital is no known tab and lists the same as no tab. The in_progress tab
  // takes in 1.0, whose state is null, and leaves out 3.0, because the archive flag outweighs the
  // state.
  const std::vector<Case> cases = {
      {std::nullopt, "C1/3.0 C2/2.0 C1/4.0 C1/1.0"},
      {"Archived", "C1/3.0 C2/2.0 C1/4.0 C1/1.0"},
      {"in_progress", "C1/1.0"},
      {"completed", "C1/4.0"},
      {"archived", "C1/3.0 C2/2.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tab.value_or("(none)"));
    auto items = local_state::list_later_items(db_, c.tab);
    ASSERT_TRUE(items) << items.error();
    EXPECT_EQ(keys(*items, "conversationId", "ts"), c.listed);
  }
}

TEST_F(Listings, LaterItemsFallBackToTheStoredConversationAndMessage) {
  auto items = local_state::list_later_items(db_, std::nullopt);
  ASSERT_TRUE(items) << items.error();
  ASSERT_EQ(items->size(), 4u);
  // Index 3 is item 1.0, last in the order above. The whole object is compared, so an added,
  // dropped or renamed key fails here. Its channel name, text and sender come from the stored
  // rows, while its null state stays null even though the in_progress tab lists it.
  EXPECT_EQ((*items)[3], Json::parse(R"({"platform":"slack","conversationId":"C1","ts":"1.0","state":null,"todoState":null,
      "dateDue":0,"dateCompleted":0,"dateSnoozedUntil":0,"isArchived":false,"workspaceHint":null,"channelName":"general",
      "conversationType":"channel","text":"hello","senderName":"Ann","senderId":"U1","messageTs":"2024-01-01T00:00:00Z"})"));
  // Nothing of C2 is stored and the item carries nothing of its own.
  const Json& bare = (*items)[1];
  for (const char* key : {"channelName", "conversationType", "text", "senderName", "senderId", "messageTs"})
    EXPECT_TRUE(bare[key].is_null()) << key;
  // What the item holds itself wins over the store: 3.0 belongs to C1, stored as "general", yet
  // keeps "own-ch".
  EXPECT_EQ((*items)[0]["channelName"], "own-ch");
  EXPECT_EQ((*items)[0]["text"], "mine");
  EXPECT_EQ((*items)[0]["isArchived"], true);
}

TEST_F(Listings, AnUnreadableLaterRowIsLeftOut) {
  // SQLite keeps text that does not look like a number as text even in an integer column, so the
  // insert succeeds and the trouble appears only on reading. This listing drops the one row and
  // still succeeds; the activity listing fails as a whole in the like case.
  exec("INSERT INTO slack_later (conversation_id, ts, is_archived) VALUES ('C9', '9.0', 'not a number')");
  auto items = local_state::list_later_items(db_, std::nullopt);
  ASSERT_TRUE(items) << items.error();
  EXPECT_EQ(keys(*items, "conversationId", "ts"), "C1/3.0 C2/2.0 C1/4.0 C1/1.0");
}

class ActivityListing : public store_tests::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    exec("INSERT INTO conversations (platform, conversation_id, name, conversation_type) VALUES ('slack', 'C1', 'general', 'channel')");
    exec("INSERT INTO messages (platform, conversation_id, message_id, text) VALUES ('slack', 'C1', 'm1', 'from the store')");
    // One event of each kind, a second apart. a1 has no text but its message is stored, a2 brings
    // its own text, and a3 belongs to a conversation that is not stored.
    exec("INSERT INTO slack_activity (id, workspace_hint, event_type, feed_ts, conversation_id, message_id, is_unread, "
         "unread_count, reaction_name, text) VALUES "
         "('a1', 'w1', 'dm', '2024-01-01T00:00:01Z', 'C1', 'm1', 1, 2, NULL, NULL), "
         "('a2', 'w1', 'thread_v2', '2024-01-01T00:00:02Z', 'C1', 'm2', 0, 0, NULL, 'own'), "
         "('a3', 'w1', 'at_user', '2024-01-01T00:00:03Z', 'C2', 'm3', 0, 0, NULL, NULL), "
         "('a4', 'w1', 'message_reaction', '2024-01-01T00:00:04Z', 'C1', 'm4', 0, 0, 'tada', NULL)");
  }
  // Lists the ids in order as one string. A failed call is noted with EXPECT, since ASSERT cannot
  // be used in a function that returns a value, and the check on `items` then keeps the error from
  // being read as a list.
  std::string ids(const std::optional<std::string>& view, int64_t limit) {
    auto items = local_state::list_slack_activity(db_, view, limit);
    EXPECT_TRUE(items) << items.error();
    std::string out;
    if (items)
      for (const Json& j : *items) out += (out.empty() ? "" : " ") + j["id"].get<std::string>();
    return out;
  }
};

TEST_F(ActivityListing, ViewsFilterNewestFirst) {
  struct Case {
    std::optional<std::string> view;
    const char* listed;
  };
  // Three views pick by event type: threads finds thread_v2, mentions finds at_user and dms finds
  // dm. The reactions view does not narrow the list to message_reaction; it gives the same four
  // events as no view.
  const std::vector<Case> cases = {
      {std::nullopt, "a4 a3 a2 a1"}, {"reactions", "a4 a3 a2 a1"}, {"threads", "a2"}, {"mentions", "a3"}, {"dms", "a1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.view.value_or("(none)"));
    EXPECT_EQ(ids(c.view, 50), c.listed);
  }
}

TEST_F(ActivityListing, LimitsAreHeldBetweenOneAndFiveHundred) {
  // Zero and negative limits are raised to one, so the newest event alone comes back, not an empty
  // list and not the whole table.
  EXPECT_EQ(ids(std::nullopt, 0), "a4");
  EXPECT_EQ(ids(std::nullopt, -7), "a4");
  // The recursive query counts from 1 to 600, which with the four seeded events makes 604 rows. A
  // limit of 10000 would take them all, so a result of 500 can only come from the upper bound.
  exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600) "
       "INSERT INTO slack_activity (id, workspace_hint, event_type, feed_ts, conversation_id, message_id) "
       "SELECT 'b' || i, 'w1', 'dm', '2023-01-01T00:00:00Z', 'C1', 'x' || i FROM n");
  auto items = local_state::list_slack_activity(db_, std::nullopt, 10000);
  ASSERT_TRUE(items) << items.error();
  EXPECT_EQ(items->size(), 500u);
}

TEST_F(ActivityListing, ItemsCarryTheirKeysWithFallbacks) {
  auto items = local_state::list_slack_activity(db_, "dms", 10);
  ASSERT_TRUE(items) << items.error();
  ASSERT_EQ(items->size(), 1u);
  // The event's own text and channel name are null, so "from the store" comes from message m1 and
  // "general" from conversation C1. The stored 1 in is_unread turns into a boolean, while
  // unread_count stays a number. Columns with no value appear as null keys and are not left out.
  EXPECT_EQ((*items)[0], Json::parse(R"({"id":"a1","platform":"slack","workspaceHint":"w1","workspaceId":null,
      "accountId":null,"type":"dm","feedTs":"2024-01-01T00:00:01Z","isUnread":true,"unreadCount":2,"conversationId":"C1",
      "messageId":"m1","threadTs":null,"actorId":null,"actorName":null,"channelName":"general","text":"from the store",
      "reactionName":null,"conversationType":"channel"})"));
}

TEST_F(ActivityListing, AnUnreadableRowFailsTheCall) {
  // A word in is_unread cannot be read as a number. Here one bad row fails the whole call,
  // although the other three could be read, and the error begins with the step that failed.
  exec("UPDATE slack_activity SET is_unread = 'maybe' WHERE id = 'a2'");
  auto items = local_state::list_slack_activity(db_, std::nullopt, 10);
  ASSERT_FALSE(items);
  EXPECT_TRUE(items.error().starts_with("collect list activity: ")) << items.error();
}

}  // namespace

namespace {

// The result has two layers: the outer one tells whether the read worked, the inner one whether
// the id exists. An unknown id is a success holding nothing, while a missing table is an error.
// Callers have to check both before they use the item.
TEST_F(ActivityListing, OneStoredItemByItsId) {
  exec("UPDATE slack_activity SET thread_ts = '0.5', actor_id = 'U7' WHERE id = 'a2'");
  auto item = local_state::stored_activity_item(db_, "a2");
  ASSERT_TRUE(item) << item.error();
  ASSERT_TRUE(*item);
  EXPECT_EQ((*item)->workspace_hint, "w1");
  EXPECT_EQ((*item)->event_type, "thread_v2");
  EXPECT_EQ((*item)->conversation_id, "C1");
  EXPECT_EQ((*item)->message_id, "m2");
  EXPECT_EQ((*item)->thread_ts, "0.5");
  EXPECT_EQ((*item)->actor_id, "U7");
  auto plain = local_state::stored_activity_item(db_, "a1");
  ASSERT_TRUE(plain && *plain);
  EXPECT_FALSE((*plain)->thread_ts);
  EXPECT_FALSE((*plain)->actor_id);
  auto none = local_state::stored_activity_item(db_, "zz");
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none);

  exec("DROP TABLE slack_activity");
  auto failed = local_state::stored_activity_item(db_, "a1");
  ASSERT_FALSE(failed);
  // The message is SQLite's own, with no step put in front of it, unlike the errors of the
  // listing.
  EXPECT_EQ(failed.error(), "no such table: slack_activity");
}

}  // namespace

namespace {

using velto_testing::clean;
using velto_testing::some;

// Every column of the row holds its own value, so two fields read from each other's column fail.
TEST_F(Listings, EachColumnReadsIntoItsOwnField) {
  // Clears the fixture's four rows so that the one inserted below is the whole list.
  exec("DELETE FROM slack_later");
  exec("INSERT INTO conversations (platform, conversation_id, name, conversation_type) VALUES "
       "('slack', 'C7', 'conv-name', 'conv-type')");
  // The message holds a time but no text or sender, so "msg-time" is the one value taken from it.
  // The conversation's name has to give way to the item's own "chan", while its type is used.
  exec("INSERT INTO messages (platform, conversation_id, message_id, timestamp) VALUES "
       "('slack', 'C7', '7.0', 'msg-time')");
  exec("INSERT INTO slack_later (conversation_id, ts, state, todo_state, date_due, date_completed, "
       "date_snoozed_until, is_archived, workspace_hint, text, sender_name, sender_id, channel_name) VALUES "
       "('C7', '7.0', 'st', 'todo', 11, 12, 13, 1, 'hint', 'words', 'Sam', 'U7', 'chan')");
  // Three different prefixes, so that an error shows which of them was put before it; dropping the
  // table at the end brings out the first.
  const local_state::ReadContexts contexts{"p: ", "q: ", "c: "};
  auto items = local_state::read_later_items(db_, std::nullopt, contexts);
  ASSERT_TRUE(items) << items.error();
  // Designated initializers must follow the order in which the struct declares its fields, so a
  // new field has to be named here in its own place.
  const local_state::ListedLaterItem want{
      .conversation_id = clean<std::string>("C7"), .ts = clean<std::string>("7.0"), .state = some("st"),
      .todo_state = some("todo"), .date_due = clean<int64_t>(11), .date_completed = clean<int64_t>(12),
      .is_archived = clean(true), .workspace_hint = some("hint"), .channel_name = some("chan"),
      .text = some("words"), .sender_name = some("Sam"), .date_snoozed_until = clean<int64_t>(13),
      .conversation_type = some("conv-type"), .sender_id = some("U7"), .message_ts = some("msg-time")};
  ASSERT_EQ(items->size(), 1u);
  EXPECT_TRUE(items->front() == want);

  // A bad cell stays in its field; the page leaves such an item out.
  exec("UPDATE slack_later SET date_snoozed_until = 'soon'");
  items = local_state::read_later_items(db_, std::nullopt, contexts);
  ASSERT_TRUE(items) << items.error();
  ASSERT_EQ(items->size(), 1u);
  EXPECT_TRUE(items->front().date_snoozed_until.error.starts_with("Invalid column type Text"));
  // The neighbouring date is still read properly, which shows that the error is held per field and
  // does not spoil the row.
  EXPECT_EQ(items->front().date_due, clean<int64_t>(11));
  EXPECT_TRUE(local_state::list_later_items(db_, std::nullopt)->empty());

  exec("DROP TABLE slack_later");
  EXPECT_EQ(local_state::read_later_items(db_, std::nullopt, contexts).error(), "p: no such table: slack_later");
}

// Uses the Listings fixture because it puts nothing in slack_activity, so the row inserted here is
// the only one. The event carries its own channel name and text, and no message is stored for it,
// so the conversation supplies just the type.
TEST_F(Listings, EachActivityColumnReadsIntoItsOwnField) {
  exec("INSERT INTO conversations (platform, conversation_id, name, conversation_type) VALUES "
       "('slack', 'C8', 'conv-name', 'conv-type')");
  exec("INSERT INTO slack_activity (id, workspace_hint, workspace_id, account_id, event_type, feed_ts, is_unread, "
       "unread_count, conversation_id, message_id, thread_ts, actor_id, actor_name, channel_name, text, "
       "reaction_name) VALUES ('act', 'hint', 'W8', 'acct', 'dm', 'feed', 1, 9, 'C8', 'msg', 'thr', 'U8', 'Ann', "
       "'chan', 'words', 'tada')");
  auto items = local_state::read_slack_activity(db_, std::nullopt, 10, {"p: ", "q: ", "c: "});
  ASSERT_TRUE(items) << items.error();
  const local_state::ListedActivityItem want{
      .id = clean<std::string>("act"), .workspace_hint = clean<std::string>("hint"),
      .event_type = clean<std::string>("dm"), .feed_ts = clean<std::string>("feed"), .is_unread = clean(true),
      .unread_count = clean<int64_t>(9), .conversation_id = clean<std::string>("C8"),
      .message_id = clean<std::string>("msg"), .thread_ts = some("thr"), .actor_id = some("U8"),
      .actor_name = some("Ann"), .channel_name = some("chan"), .text = some("words"), .reaction_name = some("tada"),
      .workspace_id = some("W8"), .account_id = some("acct"), .conversation_type = some("conv-type")};
  ASSERT_EQ(items->size(), 1u);
  EXPECT_TRUE(items->front() == want);
}

}  // namespace
