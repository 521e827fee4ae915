/*
 * Runs the server's tools by name against a temporary store and checks their answers and what they
 * leave in the tables. Tests insert rows with sql or the conversation helper, call a tool through
 * ok or err, then compare the JSON or count rows directly. The reading tools are checked for
 * order, limits, argument types and the column behind each field; the writing tools for their
 * effect, for repeated calls and for leaving the store unchanged on failure. Message ages are
 * counted from the current time, because needsReply depends on them.
 */
#include <gtest/gtest.h>

#include "mcp_fixture.h"

namespace {

using velto::Json;

class ToolsTest : public velto_mcp_test::StoreFixture {
 protected:
  // Collects one text field from the rows in their order, so a comparison checks both content and
  // sorting.
  std::vector<std::string> ids(const Json& rows, const char* key) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r[key]);
    return out;
  }
  // A conversation whose newest message is `age_days` old.
  void conversation(const std::string& platform, const std::string& id, const std::string& activity, int age_days,
                    int from_me = 0) {
    // The activity date is independent of the message ages: it sets the place in the list, while
    // the messages decide needsReply.
    sql("INSERT INTO conversations (platform, conversation_id, name, last_activity_at, unread_count) VALUES ('" +
        platform + "', '" + id + "', 'N " + id + "', '" + activity + "', 2)");
    // Adds an incoming message 40 days old and one of the given age, which has to be below 40 days
    // to be the newest. Times are computed by SQLite from now, so the tests give the same result
    // on any date.
    sql("INSERT INTO messages (platform, conversation_id, message_id, text, timestamp, is_from_me) VALUES ('" +
        platform + "', '" + id + "', 'old', 'first', strftime('%Y-%m-%dT%H:%M:%SZ', 'now', '-40 days'), 0), ('" +
        platform + "', '" + id + "', 'new', 'latest', strftime('%Y-%m-%dT%H:%M:%SZ', 'now', '-" +
        std::to_string(age_days) + " days'), " + std::to_string(from_me) + ")");
  }
};

TEST_F(ToolsTest, ListConversations) {
  // 29 and 31 days lie on either side of the age limit for needsReply.
  conversation("slack", "A", "2024-03-01", 29);
  conversation("slack", "B", "2024-05-01", 31);
  conversation("imessage", "C", "2024-04-01", 1, 1);
  conversation("slack", "D", "2024-06-01", 1);
  conversation("slack", "E", "2024-07-01", 1);
  // F has no name, no messages and no status row, and its unsubscribe text is not JSON, so it
  // shows what the tool returns when nearly everything is absent.
  sql("INSERT INTO conversations (platform, conversation_id, last_activity_at, participants_json, unsubscribe_json) "
      "VALUES ('slack', 'F', '2024-02-01', '[{\"id\":\"U1\"}]', 'bad')");
  sql("INSERT INTO conversation_status (platform, conversation_id, status) VALUES ('slack', 'D', 'snoozed'), "
      "('slack', 'E', 'excluded')");

  Json all = ok("list_conversations");
  // Newest activity comes first. E has the latest date, 2024-07-01, and would lead the list, but
  // an excluded conversation is left out. A snoozed one such as D stays.
  EXPECT_EQ(ids(all, "conversationId"), (std::vector<std::string>{"D", "B", "C", "A", "F"}));
  std::map<std::string, Json> by_id;
  for (const auto& c : all) by_id[c["conversationId"]] = c;
  EXPECT_EQ(by_id["A"]["needsReply"], true);   // 29 days, incoming, inbox
  EXPECT_EQ(by_id["B"]["needsReply"], false);  // 31 days
  EXPECT_EQ(by_id["C"]["needsReply"], false);  // the user's own
  EXPECT_EQ(by_id["D"]["needsReply"], false);  // snoozed
  EXPECT_EQ(by_id["D"]["status"], "snoozed");
  EXPECT_EQ(by_id["F"]["needsReply"], false);  // no messages
  // Compares the whole object as text, so a missing or additional key fails. A missing status row
  // reads as inbox, an unread count that was not inserted as 0, and unreadable JSON as null.
  EXPECT_EQ(velto::json_text(by_id["F"]),
            R"({"conversationId":"F","lastActivityAt":"2024-02-01","lastMessageText":null,"name":null,)"
            R"("needsReply":false,"participants":[{"id":"U1"}],"platform":"slack","status":"inbox",)"
            R"("unreadCount":0,"unsubscribe":null})");

  struct Case {
    Json args;
    std::vector<std::string> want;
  };
  // An empty platform is a real filter that matches nothing. A limit of -5 becomes 0 and gives an
  // empty list, while 2.5 and "2" are not integers and leave the default limit in force. In the
  // last case the filter is applied before the limit, which leaves D.
  const std::vector<Case> cases = {
      {{{"platform", "imessage"}}, {"C"}},
      {{{"platform", ""}}, {}},
      {{{"limit", 2}}, {"D", "B"}},
      {{{"limit", -5}}, {}},
      {{{"limit", 2.5}}, {"D", "B", "C", "A", "F"}},
      {{{"limit", "2"}}, {"D", "B", "C", "A", "F"}},
      {{{"platform", "slack"}, {"limit", 1}}, {"D"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(ok("list_conversations", c.args), "conversationId"), c.want) << c.args;
}

// Every column holds its own value, so a field read from another's column fails; the newest
// message is the user's, so its reply state shows through needsReply.
TEST_F(ToolsTest, EachConversationFieldComesFromItsOwnColumn) {
  sql(R"(INSERT INTO conversations (platform, conversation_id, name, last_activity_at, unread_count,
         last_message_text, participants_json, unsubscribe_json) VALUES
         ('zz', 'full', 'nm', 'act', 3, 'lmt', '["pa"]', '{"u":1}'))");
  // 'waiting' is not one of the statuses that rule out a reply, so needsReply is still expected to
  // be true.
  sql("INSERT INTO conversation_status (platform, conversation_id, status) VALUES ('zz', 'full', 'waiting')");
  sql("INSERT INTO messages (platform, conversation_id, message_id, timestamp, is_from_me) VALUES "
      "('zz', 'full', 'm1', strftime('%Y-%m-%dT%H:%M:%SZ', 'now', '-1 days'), 0)");
  const Json want = Json::parse(R"([{"conversationId":"full","lastActivityAt":"act","lastMessageText":"lmt",
    "name":"nm","needsReply":true,"participants":["pa"],"platform":"zz","status":"waiting","unreadCount":3,
    "unsubscribe":{"u":1}}])");
  EXPECT_EQ(ok("list_conversations"), want);
  // The table holds a single message here. Turning it into the user's own changes needsReply and
  // nothing else that the tool reads.
  sql("UPDATE messages SET is_from_me = 1");
  EXPECT_EQ(ok("list_conversations")[0]["needsReply"], false);
}

TEST_F(ToolsTest, NeedsReplyIsFalseForATimestampSqliteCannotRead) {
  sql("INSERT INTO conversations (platform, conversation_id) VALUES ('x', 'A')");
  // SQLite's date functions give NULL for 'yesterday'. An age that can't be computed must count as
  // no reply needed and must not fail the list.
  sql("INSERT INTO messages (platform, conversation_id, message_id, timestamp) VALUES ('x', 'A', 'm', 'yesterday')");
  EXPECT_EQ(ok("list_conversations")[0]["needsReply"], false);
}

TEST_F(ToolsTest, GetMessages) {
  conversation("slack", "A", "2024-03-01", 1);
  Json msgs = ok("get_messages", {{"platform", "slack"}, {"conversationId", "A"}});
  // Messages run from the oldest to the newest, and the limit counts from the oldest, so a limit
  // of 1 returns 'old'.
  EXPECT_EQ(ids(msgs, "messageId"), (std::vector<std::string>{"old", "new"}));
  EXPECT_EQ(ids(ok("get_messages", {{"platform", "slack"}, {"conversationId", "A"}, {"limit", 1}}), "messageId"),
            std::vector<std::string>{"old"});
  // A conversation that does not exist is an empty list, not an error.
  EXPECT_EQ(ok("get_messages", {{"platform", "slack"}, {"conversationId", "nope"}}), Json::array());
  EXPECT_EQ(err("get_messages", {{"conversationId", "A"}}), "missing required arg: platform");
  // An explicit null counts as a missing argument.
  EXPECT_EQ(err("get_messages", {{"platform", "slack"}, {"conversationId", nullptr}}),
            "missing required arg: conversationId");
}

TEST_F(ToolsTest, ListEvents) {
  // e2 has no status and must still be listed: in SQL a plain comparison of NULL with 'cancelled'
  // gives NULL, which a WHERE clause treats as false. e3 is cancelled although its time is in
  // range, and e4 starts before 0.
  sql(R"(INSERT INTO events (account_id, id, summary, status, start_ms, all_day) VALUES
         ('a', 'e1', 'One', 'confirmed', 1000, 0), ('a', 'e2', 'Two', NULL, 2000, 1),
         ('a', 'e3', 'Gone', 'cancelled', 1500, 0), ('a', 'e4', 'Early', 'tentative', -50, 0))");
  // Inserted in the order b, me, a and expected as me, a, b: the user comes first, then the others
  // in alphabetical order.
  sql(R"(INSERT INTO event_attendees (account_id, event_id, email, display_name, is_self) VALUES
         ('a', 'e1', 'b@x', 'B', 0), ('a', 'e1', 'me@x', NULL, 1), ('a', 'e1', 'a@x', 'A', 0))");
  Json all = ok("list_events");
  // Without fromMs the range starts at 0, which leaves out e4 at -50.
  EXPECT_EQ(ids(all, "id"), (std::vector<std::string>{"e1", "e2"}));
  EXPECT_EQ(ids(all[0]["attendees"], "email"), (std::vector<std::string>{"me@x", "a@x", "b@x"}));
  EXPECT_EQ(all[1]["attendees"], Json::array());
  EXPECT_EQ(all[1]["allDay"], true);
  EXPECT_EQ(all[1]["status"], nullptr);
  EXPECT_EQ(all[0]["attendees"][0], (Json{{"email", "me@x"}, {"displayName", nullptr}, {"responseStatus", nullptr},
                                          {"isSelf", true}}));
  // Sixteen keys, with the attendees array counted as one of them.
  EXPECT_EQ(all[0].size(), 16u);

  struct Case {
    Json args;
    std::vector<std::string> want;
  };
  // The start of the range is included and the end is not. From 1000 to 1000 is therefore empty,
  // and from 1000 to 2000 holds e1 at 1000 but not e2 at 2000.
  const std::vector<Case> cases = {
      {{{"fromMs", -100}}, {"e4", "e1", "e2"}},
      {{{"fromMs", 1000}, {"toMs", 1000}}, {}},
      {{{"fromMs", 1000}, {"toMs", 2000}}, {"e1"}},
      {{{"fromMs", -100}, {"limit", 1}}, {"e4"}},
      {{{"fromMs", 1e3}}, {"e1", "e2"}},  // a float counts as absent: from 0
  };
  for (const auto& c : cases) EXPECT_EQ(ids(ok("list_events", c.args), "id"), c.want) << c.args;
}

// Every column holds its own value, so a field read from another's column fails.
TEST_F(ToolsTest, EachEventFieldComesFromItsOwnColumn) {
  // calendar_id is filled although the tool does not return it, so 'cal' turning up in another
  // field would fail the comparison below.
  sql(R"(INSERT INTO events (account_id, id, calendar_id, summary, location, status, start_at, end_at, start_ms,
         all_day, timezone, organizer_email, response_status, event_type, html_link, hangout_link) VALUES
         ('acct', 'ev', 'cal', 'sum', 'loc', 'confirmed', 'start', 'end', 5, 1, 'tz', 'org@x', 'accepted',
          'default', 'https://cal/ev', 'https://meet/ev'))");
  // The attendee's organizer flag is 1 and is_self is 0, so mixing up the two columns would show
  // as isSelf being true.
  sql(R"(INSERT INTO event_attendees (account_id, event_id, email, display_name, response_status, organizer, is_self)
         VALUES ('acct', 'ev', 'b@x', 'Bea', 'tentative', 1, 0))");
  EXPECT_EQ(ok("list_events"), Json::parse(R"([{"accountId":"acct","allDay":true,"attendees":[{"displayName":"Bea",
    "email":"b@x","isSelf":false,"responseStatus":"tentative"}],"endAt":"end","eventType":"default",
    "hangoutLink":"https://meet/ev","htmlLink":"https://cal/ev","id":"ev","location":"loc","organizerEmail":"org@x",
    "responseStatus":"accepted","startAt":"start","startMs":5,"status":"confirmed","summary":"sum","timezone":"tz"}])"));
}

TEST_F(ToolsTest, ListPeople) {
  // Zed is inserted first and must be listed second. Amy has no handles and no contact, which
  // covers the empty side of both joins.
  sql(R"(INSERT INTO people (id, display_name, designation, contact_record_id) VALUES
         ('p2', 'Zed', 'important', 7), ('p1', 'Amy', NULL, NULL))");
  sql(R"(INSERT INTO person_handles (id, person_id, platform, username, email) VALUES
         ('slack:U1', 'p2', 'slack', 'zed', NULL), ('email:z@x', 'p2', 'email', NULL, 'z@x'))");
  Json people = ok("list_people");
  ASSERT_EQ(ids(people, "personId"), (std::vector<std::string>{"p1", "p2"}));
  // The contact object is present even without a contact, with null in both of its fields. With no
  // handles, the handles field is an empty array but platforms is null.
  EXPECT_EQ(velto::json_text(people[0]),
            R"({"contact":{"recordId":null,"sourceIndex":null},"designation":null,"displayName":"Amy",)"
            R"("handles":[],"notes":null,"personId":"p1","platforms":null})");
  EXPECT_EQ(people[1]["contact"]["recordId"], 7);
  ASSERT_EQ(people[1]["handles"].size(), 2u);
  EXPECT_EQ(people[1]["handles"][0].size(), 9u);
  std::string platforms = people[1]["platforms"];
  // The two platforms are joined into one text without a promised order, so both orders are
  // accepted.
  EXPECT_TRUE(platforms == "slack,email" || platforms == "email,slack") << platforms;
  EXPECT_EQ(ids(ok("list_people", {{"designation", "important"}}), "personId"), std::vector<std::string>{"p2"});
  // Zero is a valid limit and must not be taken for an absent one.
  EXPECT_EQ(ok("list_people", {{"limit", 0}}), Json::array());
}

// Every column of a person holds its own value, so a field read from another's column fails.
TEST_F(ToolsTest, EachPersonFieldComesFromItsOwnColumn) {
  sql(R"(INSERT INTO people (id, display_name, designation, notes, contact_record_id, contact_source_index) VALUES
         ('p', 'Pat', 'contact', 'nts', 7, 8))");
  // account_id is stored but is not among the nine keys of a handle, so 'acct' must not appear in
  // the answer.
  sql(R"(INSERT INTO person_handles (id, person_id, platform, account_id, platform_user_id, username, display_name,
         avatar_url, profile_url, email, phone) VALUES
         ('slack:U1', 'p', 'slack', 'acct', 'U1', 'pat', 'Pat S', 'av', 'pr', 'p@x', '+1'))");
  EXPECT_EQ(ok("list_people"), Json::parse(R"([{"contact":{"recordId":7,"sourceIndex":8},"designation":"contact",
    "displayName":"Pat","handles":[{"avatarUrl":"av","displayName":"Pat S","email":"p@x","id":"slack:U1",
    "phone":"+1","platform":"slack","platformUserId":"U1","profileUrl":"pr","username":"pat"}],"notes":"nts",
    "personId":"p","platforms":"slack"}])"));
}

TEST_F(ToolsTest, ChannelPrefs) {
  // An empty table still gives an object with a prefs array, so a client finds the same shape
  // before and after the first entry.
  EXPECT_EQ(ok("get_channel_prefs"), (Json{{"prefs", Json::array()}}));
  Json args{{"platform", "slack"}, {"conversationId", "C1"}, {"pref", "muted"}};
  EXPECT_EQ(ok("set_channel_pref", args),
            (Json{{"ok", true}, {"platform", "slack"}, {"conversationId", "C1"}, {"pref", "muted"}}));
  // A second call for the same conversation replaces the first value; the list below must hold one
  // entry and not two.
  args["pref"] = "important";
  ok("set_channel_pref", args);
  EXPECT_EQ(ok("get_channel_prefs")["prefs"],
            Json::array({Json{{"platform", "slack"}, {"conversationId", "C1"}, {"pref", "important"}}}));
  // 'default' is not stored as a value. It removes the row, as the count of 0 below shows.
  args["pref"] = "default";
  ok("set_channel_pref", args);
  ok("set_channel_pref", args);  // nothing to remove is no failure
  EXPECT_EQ(count_rows("SELECT COUNT(*) FROM channel_prefs"), 0);

  // Values are matched by exact case, and the message repeats the rejected text as it was given.
  args["pref"] = "Muted";
  EXPECT_EQ(err("set_channel_pref", args), "invalid pref 'Muted': must be important, muted, or default");
  EXPECT_EQ(err("set_channel_pref", {{"platform", "slack"}, {"conversationId", "C1"}}), "missing required arg: pref");
  // The platform and the conversation are both absent here, and the platform is the one reported.
  EXPECT_EQ(err("set_channel_pref", {{"pref", "muted"}}), "missing required arg: platform");
}

TEST_F(ToolsTest, IgnoreConversationWritesTheTombstone) {
  conversation("slack", "A", "2024-03-01", 1);
  // Starts from a snoozed status with an end date, so the tool has to overwrite an existing row
  // and clear snoozed_until as well. A date left behind would fail the count below.
  sql("INSERT INTO conversation_status (platform, conversation_id, status, snoozed_until) VALUES ('slack', 'A', "
      "'snoozed', '2030-01-01')");
  Json want{{"ok", true}, {"platform", "slack"}, {"conversationId", "A"}, {"status", "excluded"},
            {"futureIngestBlocked", true}};
  EXPECT_EQ(ok("ignore_conversation", {{"platform", "slack"}, {"conversationId", "A"}}), want);
  EXPECT_EQ(count_rows("SELECT COUNT(*) FROM conversation_status WHERE conversation_id = 'A' AND status = 'excluded' "
                  "AND snoozed_until IS NULL"),
            1);
  // Ignoring hides the conversation from the list but deletes no messages; that is the work of
  // purge_conversation.
  EXPECT_EQ(count_rows("SELECT COUNT(*) FROM messages WHERE conversation_id = 'A'"), 2);
  EXPECT_EQ(ok("list_conversations"), Json::array());
  // The status row is written even for a conversation the store does not know, so the block is in
  // place before anything from it arrives.
  ok("ignore_conversation", {{"platform", "slack"}, {"conversationId", "unknown"}});
  EXPECT_EQ(count_rows("SELECT COUNT(*) FROM conversation_status WHERE conversation_id = 'unknown'"), 1);
  EXPECT_EQ(err("ignore_conversation", {{"platform", "slack"}}), "missing required arg: conversationId");
}

TEST_F(ToolsTest, PurgeKeepsPeopleWhoMatterElsewhere) {
  // Both conversations hold the same two messages. B is there to show that rows of another
  // conversation survive.
  conversation("slack", "A", "2024-03-01", 1);
  conversation("slack", "B", "2024-03-01", 1);
  sql(R"(UPDATE conversations SET participants_json =
         '[{"id":"U1"},{"username":"imp"},{"email":"  Mixed@Case.COM "},{"id":""},{"name":"nobody"}]'
         WHERE conversation_id = 'A')");
  // Each person stands for one outcome. 'imp' is kept for its designation, 'card' for its contact
  // record and 'both' for taking part in B. 'gone' has nothing to keep it, and the designation
  // 'someone' does not protect 'mail'.
  sql(R"(INSERT INTO people (id, display_name, designation, contact_record_id) VALUES
         ('gone', 'Gone', NULL, NULL), ('imp', 'Imp', 'important', NULL), ('card', 'Card', NULL, 3),
         ('both', 'Both', NULL, NULL), ('mail', 'Mail', 'someone', NULL))");
  // 'gone' has a second handle on another platform that is not a participant of A. It tests what
  // happens to the remaining handles of a person who is deleted.
  sql(R"(INSERT INTO person_handles (id, person_id, platform) VALUES
         ('slack:U1', 'gone', 'slack'), ('slack:imp', 'imp', 'slack'), ('slack:C', 'card', 'slack'),
         ('slack:B1', 'both', 'slack'), ('slack:mixed@case.com', 'mail', 'slack'), ('email:g', 'gone', 'email'))");
  sql("INSERT INTO person_identifiers (kind, value, person_id) VALUES ('email', 'g@x', 'gone'), ('email', 'm@x', 'mail')");
  // These participants are linked by table rows and not by the JSON above, so people are found in
  // both ways. slack:B1 is in both conversations.
  sql(R"(INSERT INTO conversation_participants (platform, conversation_id, handle_id) VALUES
         ('slack', 'A', 'slack:C'), ('slack', 'A', 'slack:B1'), ('slack', 'B', 'slack:B1'))");
  sql("INSERT INTO message_raw (platform, conversation_id, message_id, raw_json) VALUES ('slack', 'A', 'new', '{}')");
  sql("INSERT INTO channel_prefs (platform, conversation_id, pref) VALUES ('slack', 'A', 'muted')");

  Json args{{"platform", "slack"}, {"conversationId", "A"}};
  Json first = ok("purge_conversation", args);
  EXPECT_EQ(first, (Json{{"ok", true}, {"platform", "slack"}, {"conversationId", "A"}, {"status", "excluded"},
                         {"futureIngestBlocked", true}, {"messagesDeleted", 2}, {"rawDeleted", 1},
                         {"conversationsDeleted", 1}, {"participantsDeleted", 2}, {"handlesDeleted", 3},
                         {"peopleDeleted", 2}, {"identifiersDeleted", 2}}));
  auto people = [&] {
    std::vector<std::string> out;
    auto st = db_.prepare("SELECT id FROM people ORDER BY id");
    while (*st->step()) out.push_back(st->text(0));
    return out;
  };
  EXPECT_EQ(people(), (std::vector<std::string>{"both", "card", "imp"}));
  // The channel preference goes too, although the answer has no count for it.
  EXPECT_EQ(count_rows("SELECT COUNT(*) FROM channel_prefs"), 0);
  EXPECT_EQ(count_rows("SELECT COUNT(*) FROM messages WHERE conversation_id = 'B'"), 2);
  // The excluded status outlives the conversation it belongs to. It is what futureIngestBlocked in
  // the answer refers to.
  EXPECT_EQ(count_rows("SELECT COUNT(*) FROM conversation_status WHERE conversation_id = 'A' AND status = 'excluded'"), 1);

  // Purging again is a success that finds nothing left to delete, so each count is 0 and a caller
  // may repeat the call.
  Json second = ok("purge_conversation", args);
  for (const char* k : {"messagesDeleted", "rawDeleted", "conversationsDeleted", "participantsDeleted",
                        "handlesDeleted", "peopleDeleted", "identifiersDeleted"}) {
    EXPECT_EQ(second[k], 0) << k;
  }
  EXPECT_EQ(second["ok"], true);
}

TEST_F(ToolsTest, FailedPurgeLeavesTheStoreUnchanged) {
  conversation("slack", "A", "2024-03-01", 1);
  // A trigger makes the conversation's own deletion fail after everything before it ran.
  sql("CREATE TRIGGER refuse BEFORE DELETE ON conversations BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // The error names the step that failed, followed by the text of the trigger.
  EXPECT_EQ(err("purge_conversation", {{"platform", "slack"}, {"conversationId", "A"}}),
            "delete conversation: refused");
  // ABORT undoes just the statement that failed. The messages deleted before it and the new status
  // row are gone again only if the tool ran all its steps in one transaction and rolled it back.
  EXPECT_EQ(count_rows("SELECT COUNT(*) FROM messages"), 2);
  EXPECT_EQ(count_rows("SELECT COUNT(*) FROM conversation_status"), 0);
}

TEST_F(ToolsTest, MissingStoreIsReportedFirst) {
  // Replaces the fixture's path for the rest of this test.
  velto_testing::ScopedEnv missing("VELTO_DB_PATH", (home_.root() / "nowhere" / "velto.db").string());
  // The tools are called without arguments, and get_messages needs some. Getting the opening error
  // from it shows that the store is opened before the arguments are checked.
  for (const char* tool : {"get_messages", "list_conversations", "list_events", "list_people", "get_channel_prefs",
                           "search", "list_recent_messages", "get_new_messages", "list_actions"}) {
    std::string e = err(tool);
    EXPECT_TRUE(e.starts_with("Cannot open " + (home_.root() / "nowhere" / "velto.db").string() + ": ")) << e;
    EXPECT_TRUE(e.ends_with(". Run the Velto desktop app first.")) << e;
  }
  // Argument checks come first where the tool says so.
  EXPECT_EQ(err("set_channel_pref", {{"platform", "x"}, {"conversationId", "y"}, {"pref", "loud"}}),
            "invalid pref 'loud': must be important, muted, or default");
  // Both writing tools report the bad argument although the store is missing too, so they check
  // their arguments before they open it.
  EXPECT_EQ(err("purge_conversation"), "missing required arg: platform");
  // None of the calls above may have created the folder or the database file.
  EXPECT_FALSE(std::filesystem::exists(home_.root() / "nowhere"));
}

}  // namespace
