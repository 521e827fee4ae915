/*
 * Checks how a JSON document of platforms, conversations and messages ends up in the local store,
 * and which ids messages without one receive. Most cases send a document through the fixture's
 * ingest helper, then read the tables back with the inherited count and text. Cases that expect a
 * failure call ingest_velto_json directly, because the helper turns an error into a test failure.
 * A connection has to be declared before a document whose conversations name an account, or those
 * conversations are refused.
 */
#include "local_state/ingest.h"

#include <gtest/gtest.h>

#include <map>

#include "local_state/connections.h"
#include "local_state/identity.h"
#include "local_state/open.h"
#include "store_fixture.h"
#include "velto_testing/testing.h"

namespace {

using velto::Json;

class Ingest : public store_tests::StoreTest {
 protected:
  // ASSERT macros need a void function, so an error is recorded with EXPECT and the caller goes on
  // with default counts.
  local_state::IngestCounts ingest(const Json& doc) {
    auto r = local_state::ingest_velto_json(db_, doc);
    EXPECT_TRUE(r) << r.error();
    return r.value_or(local_state::IngestCounts{});
  }

  // Keyed by table name, so comparing two snapshots shows which table gained or lost rows. A
  // changed value inside a row doesn't show here.
  std::map<std::string, int64_t> all_counts() {
    std::map<std::string, int64_t> out;
    for (auto t : {"conversations", "messages", "message_raw", "conversation_participants", "people",
                   "person_handles", "person_identifiers", "connection_sources", "connections"})
      out[t] = count(t);
    return out;
  }

  // Returns the new connection's id, or an empty string after recording the failure, since a
  // non-void helper can't stop the test.
  std::string declare_slack() {
    auto c = local_state::add_connection(db_, "slack", "extension", std::nullopt, std::nullopt, std::nullopt);
    EXPECT_TRUE(c) << c.error();
    return c ? c->id : "";
  }
};

// Each oddity feeds an assertion: Ann's address differs in case and spacing between the platforms,
// one name is all digits, the second message has no id, the raw keys are out of order, and
// lastActivityAt (10:00) is earlier than the newest message (11:00).
Json main_road() {
  return Json::parse(R"({"platforms":{
    "slack":{"accounts":[{"id":"A1","workspaceId":"T1"}],
      "conversations":[{"conversationId":"D1","accountId":"A1",
        "participants":[{"id":"U1","name":"Ann","email":" Ann@Example.COM "},{"id":"U2","name":"12345","phone":"+1 (555) 0100"}],
        "lastActivityAt":"2024-01-01T10:00:00Z","unreadCount":2,
        "messages":[{"id":"m1","senderId":"U1","senderName":"Ann","text":"hi","timestamp":"2024-01-01T09:00:00Z","raw":{"b":1,"a":2}},
                    {"senderId":"U2","timestamp":"2024-01-01T11:00:00Z","text":"later"}]}]},
    "email":{"conversations":[{"conversationId":"E1","participants":[{"email":"ann@example.com","name":"Ann B"}],
      "messages":[]}]}}})");
}

TEST_F(Ingest, MainRoadDocumentBecomesConversationsMessagesAndPeople) {
  const std::string conn = declare_slack();
  auto counts = ingest(main_road());
  // D1 and E1 are the conversations, and both messages belong to D1. The handles are slack:U1,
  // slack:U2 and Ann's address, but U1 and the address are one person, so three handles make two
  // people.
  EXPECT_EQ(counts.conversations, 2u);
  EXPECT_EQ(counts.messages, 2u);
  EXPECT_EQ(counts.handles, 3u);
  EXPECT_EQ(counts.people_created, 2u);

  // D1 carries no name, so the participants' names are joined into one. The connection is found
  // through the declared Slack source.
  EXPECT_EQ(text("SELECT account_id || '|' || connection_id || '|' || name || '|' || kind || '|' || unread_count "
                 "FROM conversations WHERE conversation_id = 'D1'"),
            "A1|" + conn + "|Ann, 12345|person|2");
  // No lastMessage: the newest stored message sets the recency columns.
  EXPECT_EQ(text("SELECT last_message_text || '|' || last_message_at || '|' || last_activity_at FROM conversations "
                 "WHERE conversation_id = 'D1'"),
            "later|2024-01-01T11:00:00Z|2024-01-01T11:00:00Z");
  // E1 names no account, so the column stays NULL, which text reports as nullopt.
  EXPECT_EQ(text("SELECT account_id FROM conversations WHERE conversation_id = 'E1'"), std::nullopt);

  // Rebuilds the message that came without an id. Its sender, time, text and zero-based position 1
  // must give the same id that ingest stored.
  local_state::BridgeMessage second;
  second.sender_id = "U2";
  second.timestamp = "2024-01-01T11:00:00Z";
  second.text = "later";
  const std::string fallback = local_state::fallback_message_id(second, 1);
  EXPECT_EQ(text("SELECT group_concat(message_id, ',') FROM (SELECT message_id FROM messages ORDER BY timestamp)"),
            "m1," + fallback);
  EXPECT_EQ(text("SELECT account_id || connection_id FROM messages WHERE message_id = 'm1'"), "A1" + conn);
  // Delivered as b then a, the raw object is stored with its keys sorted. Only m1 carried raw
  // data, hence the single row below.
  EXPECT_EQ(text("SELECT raw_json FROM message_raw WHERE message_id = 'm1'"), R"({"a":2,"b":1})");
  EXPECT_EQ(count("message_raw"), 1);

  EXPECT_EQ(text("SELECT group_concat(handle_id, ',') FROM (SELECT handle_id FROM conversation_participants "
                 "ORDER BY handle_id)"),
            "email:ann@example.com,slack:U1,slack:U2");
  // Platforms go in key order: the e-mail participant makes the person, and the Slack
  // handle with the same address (in another case) joins it.
  const std::string ann = local_state::new_person_id("email:ann@example.com");
  // A person's id derives from the handle that created the person, so the expected ids can be
  // computed here instead of being read back.
  const std::string u2 = local_state::new_person_id("slack:U2");
  EXPECT_EQ(text("SELECT display_name FROM people WHERE id = '" + ann + "'"), "Ann B");
  EXPECT_EQ(text("SELECT person_id FROM person_handles WHERE id = 'slack:U1'"), ann);
  EXPECT_EQ(text("SELECT display_name FROM people WHERE id = '" + u2 + "'"), std::nullopt);  // opaque
  // The handle keeps the delivered name even though the person made from it gets none.
  EXPECT_EQ(text("SELECT display_name FROM person_handles WHERE id = 'slack:U2'"), "12345");
  EXPECT_EQ(text("SELECT person_id FROM person_handles WHERE id = 'email:ann@example.com'"), ann);
  EXPECT_EQ(text("SELECT person_id FROM person_identifiers WHERE kind = 'email' AND value = 'ann@example.com'"), ann);
  // Spaces and parentheses are dropped from "+1 (555) 0100", while the leading plus stays.
  EXPECT_EQ(text("SELECT person_id FROM person_identifiers WHERE kind = 'phone' AND value = '+15550100'"), u2);
  EXPECT_EQ(text("SELECT account_id FROM person_handles WHERE id = 'slack:U1'"), "A1");
}

TEST_F(Ingest, RedeliveryChangesNoRowCounts) {
  declare_slack();
  ingest(main_road());
  auto before = all_counts();
  // The conversation and handle counts tell what was processed, so they repeat on a second pass.
  // people_created counts new rows only and falls to zero.
  auto again = ingest(main_road());
  EXPECT_EQ(all_counts(), before);
  EXPECT_EQ(again.conversations, 2u);
  EXPECT_EQ(again.handles, 3u);
  EXPECT_EQ(again.people_created, 0u);
}

TEST_F(Ingest, TheGateRefusesAndAddsNoPeople) {
  declare_slack();
  // The exclusion is matched by platform and conversation id, and works before any conversation
  // row exists.
  ASSERT_TRUE(db_.exec("INSERT INTO conversation_status (platform, conversation_id, status) "
                       "VALUES ('slack', 'X1', 'excluded')"));
  struct Case {
    const char* what;
    const char* conversation;
  };
  // The first, third and fourth cases name no account, which alone wouldn't get them refused, so
  // each case tests its own reason.
  const Case cases[] = {
      {"excluded", R"({"conversationId":"X1"})"},
      {"unknown account", R"({"conversationId":"C2","accountId":"nobody"})"},
      {"empty id", R"({"conversationId":""})"},
      {"id not a string", R"({"conversationId":7})"},
  };
  for (const auto& c : cases) {
    // Each refused conversation also brings a participant with an address and a message, to prove
    // that nothing under it gets through either. The cases share one database, so a row leaked by
    // one would fail the later ones too.
    Json conv = Json::parse(c.conversation);
    conv["participants"] = Json::parse(R"([{"id":"P1","email":"p@x.org"}])");
    conv["messages"] = Json::parse(R"([{"id":"m","text":"t"}])");
    Json doc{{"platforms", {{"slack", {{"accounts", Json::parse(R"([{"id":"A1","workspaceId":"T1"}])")},
                                       {"conversations", Json::array({conv})}}}}}};
    auto counts = ingest(doc);
    // None of these counts can be negative, so a sum of zero means that each one is zero.
    EXPECT_EQ(counts.conversations + counts.messages + counts.handles + counts.people_created, 0u) << c.what;
    EXPECT_EQ(count("conversations") + count("messages") + count("people") + count("person_handles") +
                  count("person_identifiers"),
              0)
        << c.what;
  }
}

TEST_F(Ingest, AConversationWithAnAccountNeedsASourceWithoutOneItIsStored) {
  // No connection at all: the account is dropped and its conversations are refused.
  auto refused = ingest(Json::parse(
      R"({"platforms":{"slack":{"accounts":[{"id":"A1"}],"conversations":[{"conversationId":"C1","accountId":"A1",
          "messages":[{"id":"m1"}]}]}}})"));
  EXPECT_EQ(refused.conversations, 0u);
  EXPECT_EQ(refused.messages, 0u);
  // With no account named there is no source to look up, so C2 is accepted although no connection
  // exists.
  auto stored = ingest(Json::parse(R"({"platforms":{"slack":{"conversations":[{"conversationId":"C2"}]}}})"));
  EXPECT_EQ(stored.conversations, 1u);
  // In SQL, joining with NULL gives NULL, so COALESCE is needed to see both columns.
  EXPECT_EQ(text("SELECT COALESCE(account_id, 'null') || COALESCE(connection_id, 'null') FROM conversations"),
            "nullnull");
}

TEST_F(Ingest, PartialDeliveryLeavesAStoredRowAsItIs) {
  ingest(Json::parse(R"({"platforms":{"slack":{"conversations":[{"conversationId":"C1","name":"general",
      "lastActivityAt":"2024-01-01T00:00:00Z","lastMessage":{"text":"old","timestamp":"2024-01-01T00:00:00Z"}}]}}})"));
  // A fixed old date makes a later write to the column visible; a current timestamp might fall in
  // the same second as the first one.
  ASSERT_TRUE(db_.exec("UPDATE conversations SET updated_at = '2000-01-01 00:00:00'"));
  auto counts = ingest(Json::parse(R"({"platforms":{"slack":{"conversations":[
      {"conversationId":"C1","name":"renamed","platformMeta":{"partialHydration":true},
       "messages":[{"id":"m1","text":"older","timestamp":"2023-01-01T00:00:00Z"}]},
      {"conversationId":"C2","name":"fresh","platformMeta":{"partialHydration":true}}]}}})"));
  // C1 is counted although its row isn't rewritten, and its message is still stored.
  EXPECT_EQ(counts.conversations, 2u);
  EXPECT_EQ(counts.messages, 1u);
  // The new message dates from 2023, older than the stored 2024 one, so the recency columns don't
  // move and "old" remains.
  EXPECT_EQ(text("SELECT name || '|' || updated_at || '|' || last_message_text FROM conversations "
                 "WHERE conversation_id = 'C1'"),
            "general|2000-01-01 00:00:00|old");
  EXPECT_EQ(count("messages"), 1);
  // C2 has no stored row to protect, so the same partial flag doesn't stop it from being inserted
  // in full.
  EXPECT_EQ(text("SELECT name || platform_meta_json FROM conversations WHERE conversation_id = 'C2'"),
            R"(fresh{"partialHydration":true})");
}

TEST_F(Ingest, RedeliveredMessagesKeepWhatTheyDoNotCarry) {
  ingest(Json::parse(R"({"platforms":{"slack":{"conversations":[{"conversationId":"C1","conversationType":"channel",
      "messages":[{"id":"m1","text":"hi","timestamp":"2024-01-01T00:00:00Z","raw":{"x":1}}]}]}}})"));
  // Stands in for a kind that something other than ingest has set.
  ASSERT_TRUE(db_.exec("UPDATE conversations SET kind = 'bot'"));
  ingest(Json::parse(R"({"platforms":{"slack":{"conversations":[{"conversationId":"C1",
      "messages":[{"id":"m1","deliveryStatus":"read"}]}]}}})"));
  // The second delivery holds only an id and a delivery status. Fields it leaves out keep their
  // stored values, so "hi" survives while the status becomes "read".
  EXPECT_EQ(text("SELECT text || '|' || delivery_status FROM messages"), "hi|read");
  EXPECT_EQ(text("SELECT raw_json FROM message_raw"), R"({"x":1})");
  // A kind set by others survives; the type the delivery left out stays.
  EXPECT_EQ(text("SELECT kind || '|' || conversation_type FROM conversations"), "bot|channel");
  // No lastMessage: replaced by NULL, then moved forward to the newest stored message.
  EXPECT_EQ(text("SELECT last_message_text FROM conversations"), "hi");
}

// Pins the exact ids, because a changed scheme would give a redelivered message a new id and store
// it twice. The position is part of the input: the same message at 0 and at 1 gets different ids,
// which keeps identical messages in one conversation apart.
TEST(FallbackMessageId, MatchesTheGivenVectors) {
  local_state::BridgeMessage empty;
  EXPECT_EQ(local_state::fallback_message_id(empty, 0), "fallback:6479a9854a50fae3");
  local_state::BridgeMessage m;
  m.sender_id = "u1";
  m.timestamp = "2024-01-01T00:00:00Z";
  m.text = "hi";
  EXPECT_EQ(local_state::fallback_message_id(m, 0), "fallback:e0192bbe9befa302");
  EXPECT_EQ(local_state::fallback_message_id(m, 1), "fallback:7ee321d9b5791d12");
}

TEST_F(Ingest, DocumentsWithoutPlatformsAreIgnoredAndEmptyOnesStillRepair) {
  // An array in place of the platforms object and a missing key both count as nothing to do, not
  // as errors; the helper would report an error.
  for (const char* doc : {R"({"platforms":[]})", R"({})"}) {
    auto counts = ingest(Json::parse(doc));
    EXPECT_EQ(counts.conversations + counts.messages + counts.handles, 0u);
  }
  // An empty platform object still runs the repairs: an opaque name is cleared.
  ASSERT_TRUE(db_.exec("INSERT INTO people (id, display_name) VALUES ('person:1', '555')"));
  ingest(Json::parse(R"({"platforms":{}})"));
  EXPECT_EQ(text("SELECT display_name FROM people"), std::nullopt);
}

TEST_F(Ingest, AFailurePartWayKeepsWhatWasWrittenAndNamesTheConversation) {
  // The trigger makes the third insert fail, so two conversations are already written when the
  // pass stops.
  ASSERT_TRUE(db_.exec("CREATE TRIGGER refuse_c3 BEFORE INSERT ON conversations WHEN NEW.conversation_id = 'c3' "
                       "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  auto r = local_state::ingest_velto_json(db_, Json::parse(R"({"platforms":{"slack":{"conversations":[
      {"conversationId":"c1","messages":[{"id":"m1"}]},{"conversationId":"c2","messages":[{"id":"m2"}]},
      {"conversationId":"c3","messages":[{"id":"m3"}]}]}}})"));
  ASSERT_FALSE(r);
  // The error joins the conversation's id with the text raised by the trigger.
  EXPECT_EQ(r.error(), "Failed to upsert conversation c3: refused");
  EXPECT_EQ(count("conversations"), 2);
  EXPECT_EQ(count("messages"), 2);
  // A transaction left open after the failure would swallow whatever the caller writes next on
  // this connection.
  EXPECT_FALSE(db_.in_transaction());
}

TEST_F(Ingest, AFailedPassLeavesTheNextOpeningToRepairWhatItWrote) {
  ingest(Json::parse(R"({"platforms":{"slack":{"conversations":[{"conversationId":"C1",
      "lastActivityAt":"2024-01-01T00:00:00Z","lastMessage":{"text":"old","timestamp":"2024-01-01T00:00:00Z"}}]}}})"));
  ASSERT_TRUE(db_.exec("UPDATE conversations SET updated_at = '2000-01-01 00:00:00'"));
  // Only the message "bad" is refused. m1 comes before it in the list, so it is stored by the time
  // the pass fails.
  ASSERT_TRUE(db_.exec("CREATE TRIGGER refuse_bad BEFORE INSERT ON messages WHEN NEW.message_id = 'bad' "
                       "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  // A partial delivery leaves the stored row as it is; its pass fails before the recency repair.
  auto r = local_state::ingest_velto_json(db_, Json::parse(R"({"platforms":{"slack":{"conversations":[
      {"conversationId":"C1","platformMeta":{"partialHydration":true},
       "messages":[{"id":"m1","text":"new","timestamp":"2025-01-01T00:00:00Z"},{"id":"bad"}]}]}}})"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to upsert message: refused");
  // m1 is in the table now, yet the conversation still shows the older text because the repair
  // wasn't reached.
  EXPECT_EQ(text("SELECT last_message_text FROM conversations"), "old");
  // The old handle is let go before init opens the store again, and that opening does the repair:
  // m1 from 2025 is newer than the stored 2024 message, so both recency columns move to it.
  db_ = velto::Db();
  auto db = local_state::init();
  ASSERT_TRUE(db) << db.error();
  db_ = std::move(*db);
  EXPECT_EQ(text("SELECT last_message_text || '|' || last_activity_at FROM conversations"),
            "new|2025-01-01T00:00:00Z");
}

TEST_F(Ingest, AnUnreadableSourceListFailsThePass) {
  // With the table gone, the list of sources can't be read. That must surface as an error, since
  // treating it as an empty list would quietly refuse C1 as having no source.
  ASSERT_TRUE(db_.exec("DROP TABLE connection_sources"));
  auto r = local_state::ingest_velto_json(
      db_, Json::parse(R"({"platforms":{"slack":{"conversations":[{"conversationId":"C1","accountId":"A1"}]}}})"));
  ASSERT_FALSE(r);
  // Only the prefix is compared, which leaves the wording of the database's own message open.
  EXPECT_TRUE(r.error().starts_with("prepare source accounts: ")) << r.error();
  EXPECT_EQ(count("conversations"), 0);
}

TEST_F(Ingest, KnownMessageIdsArePerPlatform) {
  // The Slack message z is there to show that ids from another platform stay out of the e-mail
  // set.
  ingest(Json::parse(R"({"platforms":{"email":{"conversations":[{"conversationId":"t1","messages":[{"id":"a"},{"id":"b"}]}]},
      "slack":{"conversations":[{"conversationId":"c","messages":[{"id":"z"}]}]}}})"));
  auto ids = local_state::known_message_ids(db_, "email");
  ASSERT_TRUE(ids) << ids.error();
  EXPECT_EQ(*ids, (std::set<std::string>{"a", "b"}));
}

}  // namespace
