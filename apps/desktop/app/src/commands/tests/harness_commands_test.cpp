// The snapshot and ledger commands as the page reaches them: through the real command
// table and dispatcher of the headless harness, over a store the test fills beforehand.
#include <gtest/gtest.h>

#include <regex>

#include "local_state_testing/store_fixture.h"
#include "velto_testing/testing.h"

namespace {

using velto::Json;

// seed(), run() and home come from HarnessStore, which is handed the harness program here. Each
// test writes its rows first and then sends command lines to that program.
class ThroughTheHarness : public velto_testing::HarnessStore {
 protected:
  ThroughTheHarness() : HarnessStore(VELTO_COMMAND_HARNESS) {}
};

struct Case {
  std::string line;
  Json want;  // the whole answer envelope
};

// The dispatcher's wording for an argument it can't take. For a missing key the cause names the
// command again, so arg_error("id", "cancel_action", "command cancel_action missing required key
// id") has "cancel_action" in it twice.
std::string arg_error(const std::string& key, const std::string& command, const std::string& cause) {
  return "invalid args `" + key + "` for command `" + command + "`: " + cause;
}

TEST_F(ThroughTheHarness, LedgerCommands) {
  // The three times are an hour apart, so newest first can only be c, b, a. Only a and c are
  // proposed. The target_ref of a and b is the id of the seeded conversation, that of c is not.
  seed(R"SQL(
    INSERT INTO conversations (platform, conversation_id, name) VALUES ('slack', 'D1', 'Ana Ruiz');
    INSERT INTO actions (id, created_by, type, status, source_platform, target_ref, payload, created_at, updated_at)
    VALUES ('act_00000000000a', 'ai', 'reply', 'proposed', 'slack', 'D1', 'draft', '2026-01-01 10:00:00',
            '2026-01-01 10:00:00'),
           ('act_00000000000b', 'ai', 'reply', 'approved', 'slack', 'D1', 'sent', '2026-01-01 11:00:00',
            '2026-01-01 11:00:00'),
           ('act_00000000000c', 'user', 'send', 'proposed', 'slack', 'person:9', NULL, '2026-01-01 12:00:00',
            '2026-01-01 12:00:00');
  )SQL");
  // at("ok") throws on an error envelope, so a refused list_actions fails the test instead of
  // passing for an empty list.
  auto ids_of = [](const Json& answer) {
    std::vector<std::string> out;
    for (const auto& a : answer.at("ok")) out.push_back(a.at("id"));
    return out;
  };
  const std::vector<std::string> lines = {
      R"({"cmd":"list_actions","args":{"status":"proposed"}})",
      R"({"cmd":"list_actions","args":{"limit":2}})",
      R"({"cmd":"list_actions","args":{"limit":-1}})",
      R"({"cmd":"list_actions","args":{"limit":"2"}})",
      R"({"cmd":"update_action_payload","args":{"id":"act_00000000000a","payload":"edited"}})",
      R"({"cmd":"update_action_payload","args":{"id":"act_00000000000b","payload":"rewritten"}})",
      R"({"cmd":"update_action_payload","args":{"id":"act_nothing","payload":"x"}})",
      R"({"cmd":"update_action_payload","args":{"id":"act_00000000000a"}})",
      R"({"cmd":"cancel_action","args":{"id":"act_00000000000a"}})",
      R"({"cmd":"cancel_action","args":{"id":"act_00000000000a"}})",
      R"({"cmd":"cancel_action","args":{"id":"act_00000000000b"}})",
      R"({"cmd":"cancel_action","args":{}})",
      R"({"cmd":"add_action","args":{"actionType":"reply","sourcePlatform":"slack","sourceConversationId":"D1","payload":"new"}})",
      R"({"cmd":"add_action","args":{"createdBy":"quarn","actionType":"follow","targetKind":"person","targetRef":"u1","fromConnectionId":"conn_1","sourceMessageId":"m1"}})",
      R"({"cmd":"add_action","args":{"payload":"no type"}})",
      R"({"cmd":"list_actions","args":{"status":"proposed","limit":50}})",
  };
  auto a = run(lines);
  // Stops here when an answer is missing, since the checks below index up to a[15].
  ASSERT_EQ(a.size(), lines.size());

  // Newest first: c from 12:00, then a from 10:00. The approved b is filtered out.
  EXPECT_EQ(ids_of(a[0]), (std::vector<std::string>{"act_00000000000c", "act_00000000000a"}));
  // This action has no source conversation, so the name is found through its target_ref "D1".
  EXPECT_EQ(a[0]["ok"][1]["target_name"], "Ana Ruiz");
  EXPECT_EQ(a[0]["ok"][0]["target_name"], nullptr);  // a person as target: no conversation name
  // Without a status the limit counts actions in any state, so the approved b takes the second
  // place and a drops out.
  EXPECT_EQ(ids_of(a[1]), (std::vector<std::string>{"act_00000000000c", "act_00000000000b"}));
  // -1 is a valid integer, so it gets past the argument check and the command itself refuses it,
  // without the "invalid args" prefix.
  EXPECT_EQ(a[2], (Json{{"error", "limit must be zero or greater"}}));
  // A number in quotes is not converted.
  EXPECT_EQ(a[3], (Json{{"error", arg_error("limit", "list_actions",
                                            "invalid type: string \"2\", expected i64")}}));
  // An edit changes the payload and leaves the action proposed, so it can still be edited or
  // cancelled.
  EXPECT_EQ(a[4]["ok"]["payload"], "edited");
  EXPECT_EQ(a[4]["ok"]["status"], "proposed");
  // The refusal names the state the action is in, here the approved b.
  EXPECT_EQ(a[5], (Json{{"error", "Only proposed actions can be edited (act_00000000000b is approved)"}}));
  // An unknown id fails while the action is loaded, before its state can be looked at.
  EXPECT_EQ(a[6], (Json{{"error", "Failed to load action: Query returned no rows"}}));
  EXPECT_EQ(a[7], (Json{{"error", arg_error("payload", "update_action_payload",
                                            "command update_action_payload missing required key payload")}}));
  EXPECT_EQ(a[8]["ok"]["status"], "cancelled");
  EXPECT_EQ(a[8]["ok"]["result"], "not_needed");
  EXPECT_EQ(a[8]["ok"]["payload"], "edited");
  // A second cancel is an error and not a silent success, because the action is no longer
  // proposed.
  EXPECT_EQ(a[9], (Json{{"error", "Only proposed actions can be cancelled (act_00000000000a is cancelled)"}}));
  EXPECT_EQ(a[10], (Json{{"error", "Only proposed actions can be cancelled (act_00000000000b is approved)"}}));
  EXPECT_EQ(a[11], (Json{{"error", arg_error("id", "cancel_action", "command cancel_action missing required key id")}}));

  // A reference into the answers, so a must stay unchanged while it is used.
  const Json& added = a[12]["ok"];
  // The id is made up by the command, so only its form can be checked: "act_" and 12 lowercase hex
  // digits.
  EXPECT_TRUE(std::regex_match(added["id"].get<std::string>(), std::regex("act_[0-9a-f]{12}"))) << added;
  // No createdBy was sent: the creator falls back to "user".
  EXPECT_EQ(added["created_by"], "user");
  EXPECT_EQ(added["status"], "proposed");
  // Only sourceConversationId was sent, without a targetRef; the name is found through the source
  // conversation as well.
  EXPECT_EQ(added["target_name"], "Ana Ruiz");
  // 15 columns and 3 further keys make 18. A new column in the answer changes this number and the
  // key list of the next test.
  EXPECT_EQ(added.size(), 18u);  // the columns, outcomeUnknown, isSend and target_name
  const Json& follow = a[13]["ok"];
  // A createdBy that is sent is kept as it is, and the camelCase arguments come back under the
  // snake_case column names.
  EXPECT_EQ(follow["created_by"], "quarn");
  EXPECT_EQ(follow["type"], "follow");
  EXPECT_EQ(follow["target_kind"], "person");
  EXPECT_EQ(follow["target_ref"], "u1");
  EXPECT_EQ(follow["from_connection_id"], "conn_1");
  EXPECT_EQ(follow["source_message_id"], "m1");
  EXPECT_EQ(a[14], (Json{{"error", arg_error("actionType", "add_action",
                                             "command add_action missing required key actionType")}}));

  // The queue now: the two new drafts and the untouched one; the cancelled draft left it.
  auto queue = ids_of(a[15]);
  // Five actions exist by now: a is cancelled and b approved, which leaves c and the two added
  // ones.
  ASSERT_EQ(queue.size(), 3u);
  EXPECT_EQ(std::count(queue.begin(), queue.end(), "act_00000000000c"), 1);
  EXPECT_EQ(std::count(queue.begin(), queue.end(), "act_00000000000a"), 0);
}

// The answer text, as the page sees it: keys of every action in the ledger's column order.
TEST_F(ThroughTheHarness, ActionRecordsKeepTheirColumnOrder) {
  // Only three columns are filled, yet the test looks for all the keys, so a column without a
  // value must still be written.
  seed(R"SQL(INSERT INTO actions (id, created_by, type) VALUES ('act_00000000000a', 'ai', 'reply'))SQL");
  // Called directly rather than through run(), because the check needs the raw answer line as well
  // as the parsed one.
  auto r = velto_testing::run_command_harness(
      VELTO_COMMAND_HARNESS, {R"({"cmd":"list_actions"})"}, home.velto_home());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ASSERT_EQ(r.answers.size(), 1u);
  // Parsed JSON sorts its keys, so the order is read off the text the page receives.
  const std::string& text = r.answer_lines[0];
  // Where the next search begins. It only moves forward, so a key that stands before its
  // predecessor is not found.
  size_t at = 0;
  for (const char* key : {"id", "created_by", "type", "source_platform", "source_conversation_id",
                          "source_message_id", "from_connection_id", "target_kind", "target_ref", "payload", "status",
                          "result", "error", "created_at", "updated_at", "target_name"}) {
    // The opening quote is part of the search, so "id" does not match the end of
    // "source_message_id".
    const size_t next = text.find(std::string("\"") + key + "\":", at);
    ASSERT_NE(next, std::string::npos) << key << " after offset " << at << " in " << text;
    at = next + 1;
  }
}

TEST_F(ThroughTheHarness, LoadConversations) {
  // An empty store answers just the frame.
  auto empty = run({R"({"cmd":"load_conversations"})"});
  ASSERT_EQ(empty.size(), 1u);
  // The snapshot travels as a string inside the envelope, not as an object, so it has to be parsed
  // a second time.
  ASSERT_TRUE(empty[0]["ok"].is_string()) << empty[0];
  const std::string frame = empty[0]["ok"];
  EXPECT_TRUE(std::regex_match(frame, std::regex(R"(\{"_loadedAt":"[^"]+","_source":"sqlite","platforms":\{\}\})")))
      << frame;

  // m2 is inserted before m1, so the message order checked below can only come from the
  // timestamps. The imessage conversation has no connection at all.
  seed(R"SQL(
    INSERT INTO connections (id, platform, external_id, label, created_at)
    VALUES ('c1', 'slack', 'T1', 'Work', '2026-01-01 00:00:00');
    INSERT INTO connection_sources (connection_id, chrome_profile_id, account_id, last_fetched)
    VALUES ('c1', 'p1', 'U1', '2026-06-01T00:00:00Z');
    INSERT INTO conversations (platform, conversation_id, name, last_activity_at)
    VALUES ('slack', 'D1', 'Ana Ruiz', '2026-06-02T00:00:00Z'), ('imessage', '7', 'Bo', '2026-06-01T00:00:00Z');
    INSERT INTO messages (platform, conversation_id, message_id, text, timestamp)
    VALUES ('slack', 'D1', 'm2', 'second', '2026-06-02T00:00:00Z'), ('slack', 'D1', 'm1', 'first', '2026-06-01T00:00:00Z');
    INSERT INTO conversation_status (platform, conversation_id, status) VALUES ('slack', 'D1', 'done');
    INSERT INTO channel_prefs (platform, conversation_id, pref) VALUES ('imessage', '7', 'muted');
  )SQL");
  // The command takes no arguments; any it is given are ignored.
  auto a = run({R"({"cmd":"load_conversations","args":{"platform":"slack"}})"});
  ASSERT_EQ(a.size(), 1u);
  ASSERT_TRUE(a[0]["ok"].is_string()) << a[0];
  Json snap = Json::parse(a[0]["ok"].get<std::string>());
  EXPECT_EQ(snap["_source"], "sqlite");
  // Both platforms are there although the arguments named only slack.
  ASSERT_EQ(snap["platforms"].size(), 2u);
  const Json& slack = snap["platforms"]["slack"];
  EXPECT_EQ(slack["accounts"].size(), 1u);
  // The account's id is the account_id of the source, not the connection id "c1".
  EXPECT_EQ(slack["accounts"][0]["id"], "U1");
  EXPECT_EQ(slack["lastFetched"], "2026-06-01T00:00:00Z");
  ASSERT_EQ(slack["conversations"].size(), 1u);
  const Json& d1 = slack["conversations"][0];
  EXPECT_EQ(d1["status"], "done");
  ASSERT_EQ(d1["messages"].size(), 2u);
  // Oldest first, so the newest message stands at the end and is also the lastMessage.
  EXPECT_EQ(d1["messages"][0]["id"], "m1");
  EXPECT_EQ(d1["messages"][1]["messageId"], "m2");
  EXPECT_EQ(d1["lastMessage"]["text"], "second");
  const Json& bo = snap["platforms"]["imessage"]["conversations"][0];
  EXPECT_EQ(bo["pref"], "muted");
  // A conversation without a status row has no status key, rather than a null one.
  EXPECT_FALSE(bo.contains("status"));
  // Without a connection the accounts are an empty array, so the page can always go through them.
  EXPECT_EQ(snap["platforms"]["imessage"]["accounts"], Json::array());
}

}  // namespace
