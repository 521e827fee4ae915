/*
 * Checks the two tools that list saved items and activity from a local SQLite store. A test
 * inserts rows through the fixture's sql(), calls a tool with JSON arguments, and unwraps the
 * reply with ok() or error_of() before comparing it. The store is the only state shared between
 * setup and call, so rows must go in before the tool runs. Exact lists are compared, which relies
 * on a test starting with no rows of its own kind. Filtering, ordering, limits, fallback text and
 * error prefixes are all pinned here.
 */
#include "tools/workspace_tools.h"

#include <vector>

#include "tools_fixture.h"

namespace velto_mcp_test {
namespace {

using velto_mcp::tool_list_activity;
using velto_mcp::tool_list_later;

class WorkspaceToolsTest : public ToolStoreTest {
 protected:
  // Values are spliced into the SQL unescaped. state goes in raw so that a caller can pass NULL; a
  // text state must therefore bring its own single quotes, as in "'completed'". ts serves as a
  // readable row label in the results.
  void add_later(const std::string& ts, const std::string& state, int archived, int due, const std::string& updated) {
    sql("INSERT INTO slack_later (conversation_id, ts, state, is_archived, date_due, updated_at) VALUES ('C1', '" +
         ts + "', " + state + ", " + std::to_string(archived) + ", " + std::to_string(due) + ", '" + updated +
         "')");
  }

  // message_id is derived from id, giving distinct ids without extra arguments; no messages row is
  // needed for the item to be listed.
  void add_activity(const std::string& id, const std::string& type, const std::string& feed_ts) {
    sql("INSERT INTO slack_activity (id, workspace_hint, event_type, feed_ts, conversation_id, message_id) "
         "VALUES ('" + id + "', 'acme', '" + type + "', '" + feed_ts + "', 'C1', 'm-" + id + "')");
  }

  // Keeps the row order, so one comparison checks both which rows came back and their sequence. A
  // missing key or a non-string value throws instead of being skipped.
  static std::vector<std::string> column(const json& rows, const std::string& key) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.at(key).get<std::string>());
    return out;
  }
};

TEST_F(WorkspaceToolsTest, LaterTabsFilterAndOrderItems) {
  add_later("undated-old", "NULL", 0, 0, "2026-01-01 10:00:00");
  add_later("undated-new", "'in_progress'", 0, 0, "2026-01-02 10:00:00");
  add_later("due5", "NULL", 0, 5, "2026-01-01 09:00:00");
  add_later("due3", "'completed'", 0, 3, "2026-01-01 08:00:00");
  add_later("archived-flag", "'in_progress'", 1, 0, "2026-01-01 07:00:00");
  add_later("archived-state", "'archived'", 0, 0, "2026-01-01 06:00:00");

  struct Case {
    json args;
    std::vector<std::string> ts;
  };
  // Dated items come first, soonest due first: due3 precedes due5 although due5 was updated later.
  // Undated ones follow by updated_at, newest first. The archived rows have the oldest updated_at,
  // so those two rules alone put them last.
  const std::vector<std::string> all = {"due3",          "due5",          "undated-new", "undated-old",
                                        "archived-flag", "archived-state"};
  // A NULL state counts as in progress, which is why due5 and undated-old appear there. Either the
  // flag or the state makes an item archived, and the flag wins: archived-flag is in_progress yet
  // shows only under archived. Tab names are case-sensitive, and an unknown or non-string tab
  // filters nothing.
  const std::vector<Case> cases = {
      {json::object(), all},
      {{{"tab", "in_progress"}}, {"due5", "undated-new", "undated-old"}},
      {{{"tab", "completed"}}, {"due3"}},
      {{{"tab", "archived"}}, {"archived-flag", "archived-state"}},
      {{{"tab", "Completed"}}, all},
      {{{"tab", 3}}, all},
  };
  for (const auto& c : cases) {
    auto result = ok(tool_list_later(c.args));
    EXPECT_EQ(column(result.at("later"), "ts"), c.ts) << c.args.dump();
  }
}

TEST_F(WorkspaceToolsTest, LaterItemsFallBackToStoredChannelAndMessage) {
  sql("INSERT INTO conversations (platform, conversation_id, name) VALUES ('slack', 'C1', 'general')");
  // The saved item's ts, 111.1, must equal this message_id within the same conversation for the
  // text and sender to be found.
  sql("INSERT INTO messages (platform, conversation_id, message_id, text, sender_name) "
       "VALUES ('slack', 'C1', '111.1', 'stored text', 'Ann')");
  sql("INSERT INTO slack_later (conversation_id, ts, todo_state, date_completed, workspace_hint, updated_at) "
       "VALUES ('C1', '111.1', 'saved', 7, 'acme', '2026-01-02')");
  // C2 has no conversation or message row, so these values can only come from the item itself.
  // is_archived is 2 to show that the flag need not be exactly 1 to read as true.
  sql("INSERT INTO slack_later (conversation_id, ts, text, channel_name, sender_name, is_archived, updated_at) "
       "VALUES ('C2', '222.2', 'own text', 'random', 'Bob', 2, '2026-01-01')");

  auto later = ok(tool_list_later(json::object())).at("later");
  ASSERT_EQ(later.size(), 2u);
  EXPECT_EQ(later[0], json::parse(R"({"channelName":"general","conversationId":"C1","dateCompleted":7,"dateDue":0,
    "isArchived":false,"platform":"slack","senderName":"Ann","state":null,"text":"stored text","todoState":"saved",
    "ts":"111.1","workspaceHint":"acme"})"));
  EXPECT_EQ(later[1].at("text"), "own text");
  EXPECT_EQ(later[1].at("channelName"), "random");
  EXPECT_EQ(later[1].at("senderName"), "Bob");
  EXPECT_EQ(later[1].at("isArchived"), true);

  // With the message gone the item is still listed, and its keys stay present with null values;
  // at() would throw if they were dropped.
  sql("DELETE FROM messages");
  later = ok(tool_list_later(json::object())).at("later");
  EXPECT_TRUE(later[0].at("text").is_null());
  EXPECT_TRUE(later[0].at("senderName").is_null());
}

TEST_F(WorkspaceToolsTest, ActivityViewsKeepTheirEventTypes) {
  add_activity("a1", "dm", "2026-01-01T00:00:01Z");
  add_activity("a2", "thread_v2", "2026-01-01T00:00:02Z");
  add_activity("a3", "thread_reply", "2026-01-01T00:00:03Z");
  add_activity("a4", "at_user", "2026-01-01T00:00:04Z");
  add_activity("a5", "keyword", "2026-01-01T00:00:05Z");
  add_activity("a6", "reaction", "2026-01-01T00:00:06Z");
  add_activity("a7", "unjoined_channel_mention", "2026-01-01T00:00:07Z");

  struct Case {
    json args;
    std::vector<std::string> ids;
    std::string view;
  };
  const std::vector<std::string> all = {"a7", "a6", "a5", "a4", "a3", "a2", "a1"};
  // Reactions appear only in the unfiltered list. An unknown string such as "Mentions" filters
  // nothing but is echoed back as given, while a non-string view is reported as "all".
  const std::vector<Case> cases = {
      {json::object(), all, "all"},
      {{{"view", "all"}}, all, "all"},
      {{{"view", "dms"}}, {"a1"}, "dms"},
      {{{"view", "threads"}}, {"a3", "a2"}, "threads"},
      {{{"view", "mentions"}}, {"a7", "a5", "a4"}, "mentions"},
      {{{"view", "Mentions"}}, all, "Mentions"},
      {{{"view", 7}}, all, "all"},
      {{{"view", "dms"}, {"limit", 0}}, {"a1"}, "dms"},
      {{{"limit", 2}}, {"a7", "a6"}, "all"},
  };
  for (const auto& c : cases) {
    auto result = ok(tool_list_activity(c.args));
    EXPECT_EQ(column(result.at("activity"), "id"), c.ids) << c.args.dump();
    EXPECT_EQ(result.at("view"), c.view) << c.args.dump();
  }
}

TEST_F(WorkspaceToolsTest, ActivityLimitIsClampedAndDefaultsTo100) {
  // 520 rows exceed the cap of 500, so the clamp is visible. Zero-padded minutes and seconds make
  // text order match time order: i = 520 becomes 00:08:40, the newest.
  sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 520) "
       "INSERT INTO slack_activity (id, workspace_hint, event_type, feed_ts, conversation_id, message_id) "
       "SELECT 'a' || i, 'acme', 'dm', printf('2026-01-01T00:%02d:%02dZ', i / 60, i % 60), 'C1', 'm' || i FROM n");
  struct Case {
    json limit;
    size_t expected;
  };
  // Integers are clamped to 1..500, so -4 gives 1 and 10000 gives 500. A fraction or a numeric
  // string is not converted and gets the default of 100.
  const std::vector<Case> cases = {{nullptr, 100}, {0, 1}, {-4, 1}, {10000, 500}, {2.5, 100}, {"7", 100}, {7, 7}};
  for (const auto& c : cases) {
    json args = json::object();
    // A null limit stands for leaving the key out, so that case covers an absent argument, not an
    // explicit null.
    if (!c.limit.is_null()) args["limit"] = c.limit;
    EXPECT_EQ(ok(tool_list_activity(args)).at("activity").size(), c.expected) << args.dump();
  }
  // Sorting by id as text would put a99 first; a520 shows that feed_ts decides.
  EXPECT_EQ(ok(tool_list_activity(json::object())).at("activity")[0].at("id"), "a520");
}

TEST_F(WorkspaceToolsTest, ActivityItemsFallBackToStoredChannelAndMessage) {
  sql("INSERT INTO conversations (platform, conversation_id, name) VALUES ('slack', 'C1', 'general')");
  sql("INSERT INTO messages (platform, conversation_id, message_id, text) VALUES ('slack', 'C1', '1.5', 'hi')");
  // channel_name and text are left unset so both must come from the stored rows. message_id 1.5
  // differs from thread_ts 1.0, which shows that the text is looked up by message. An is_unread of
  // 3 reads as true.
  sql("INSERT INTO slack_activity (id, workspace_hint, event_type, feed_ts, is_unread, unread_count, "
       "conversation_id, message_id, thread_ts, actor_id, actor_name, reaction_name) VALUES ('acme:1', 'acme', "
       "'reaction', '2026-01-01T00:00:00Z', 3, 2, 'C1', '1.5', '1.0', 'U1', 'Ann', 'tada')");
  auto activity = ok(tool_list_activity(json::object())).at("activity");
  ASSERT_EQ(activity.size(), 1u);
  EXPECT_EQ(activity[0], json::parse(R"({"actorId":"U1","actorName":"Ann","channelName":"general",
    "conversationId":"C1","feedTs":"2026-01-01T00:00:00Z","id":"acme:1","isUnread":true,"messageId":"1.5",
    "platform":"slack","reactionName":"tada","text":"hi","threadTs":"1.0","type":"reaction","unreadCount":2,
    "workspaceHint":"acme"})"));
}

// Every column holds its own value, so a field read from another's column fails; a bad
// cell in a column only the page reads leaves the agent's item as it is.
TEST_F(WorkspaceToolsTest, EachLaterFieldComesFromItsOwnColumn) {
  // Comparing the whole array also catches extra fields: sender_id and date_snoozed_until are
  // filled in but must not appear in the item.
  sql("INSERT INTO slack_later (conversation_id, ts, state, todo_state, date_due, date_completed, "
       "date_snoozed_until, is_archived, workspace_hint, text, sender_name, sender_id, channel_name) VALUES "
       "('C7', '7.0', 'st', 'todo', 11, 12, 'soon', 1, 'hint', 'words', 'Sam', 'U7', 'chan')");
  EXPECT_EQ(ok(tool_list_later(json::object())).at("later"), json::parse(R"([{"channelName":"chan",
    "conversationId":"C7","dateCompleted":12,"dateDue":11,"isArchived":true,"platform":"slack","senderName":"Sam",
    "state":"st","text":"words","todoState":"todo","ts":"7.0","workspaceHint":"hint"}])"));
  // The feed_ts value is not a timestamp, so the match also shows it is passed through unparsed.
  sql("INSERT INTO slack_activity (id, workspace_hint, workspace_id, event_type, feed_ts, is_unread, unread_count, "
       "conversation_id, message_id, thread_ts, actor_id, actor_name, channel_name, text, reaction_name) VALUES "
       "('act', 'hint', 5, 'dm', 'feed', 1, 9, 'C8', 'msg', 'thr', 'U8', 'Ann', 'chan', 'words', 'tada')");
  EXPECT_EQ(ok(tool_list_activity(json::object())).at("activity"), json::parse(R"([{"actorId":"U8",
    "actorName":"Ann","channelName":"chan","conversationId":"C8","feedTs":"feed","id":"act","isUnread":true,
    "messageId":"msg","platform":"slack","reactionName":"tada","text":"words","threadTs":"thr","type":"dm",
    "unreadCount":9,"workspaceHint":"hint"}])"));
}

TEST_F(WorkspaceToolsTest, ReachedByTheirToolNames) {
  add_activity("a1", "dm", "2026-01-01T00:00:01Z");
  // With nothing saved, the reply still holds an empty array.
  EXPECT_EQ(ok("list_later"), json::parse(R"({"later":[]})"));
  EXPECT_EQ(ok("list_activity", {{"view", "dms"}}).at("activity").size(), 1u);
}

TEST_F(WorkspaceToolsTest, StoreFailuresCarryTheToolsPrefixes) {
  // SQLite stores text it cannot convert even in an integer column, so the insert succeeds and the
  // error arises only when the row is read, under the "collect" prefix.
  sql("INSERT INTO slack_later (conversation_id, ts, date_due) VALUES ('C1', '1', 'soon')");
  EXPECT_TRUE(error_of(tool_list_later(json::object())).starts_with("collect list_later: Invalid column type"));
  sql("INSERT INTO slack_activity (id, workspace_hint, event_type, feed_ts, unread_count, conversation_id, "
       "message_id) VALUES ('x', 'acme', 'dm', 't', 'many', 'C1', 'm')");
  EXPECT_TRUE(error_of(tool_list_activity(json::object())).starts_with("collect list_activity: Invalid column type"));

  // Without the table the statement cannot be compiled, so the error moves to the "prepare" stage,
  // before any row is read.
  sql("DROP TABLE slack_later");
  sql("DROP TABLE slack_activity");
  EXPECT_EQ(error_of(tool_list_later(json::object())), "prepare list_later: no such table: slack_later");
  EXPECT_EQ(error_of(tool_list_activity(json::object())), "prepare list_activity: no such table: slack_activity");

  // This comes last because a store that cannot be opened fails ahead of both earlier stages, with
  // the same prefix for either tool.
  use_missing_store();
  EXPECT_TRUE(error_of(tool_list_later(json::object())).starts_with(kCannotOpen));
  EXPECT_TRUE(error_of(tool_list_activity(json::object())).starts_with(kCannotOpen));
}

}  // namespace
}  // namespace velto_mcp_test
