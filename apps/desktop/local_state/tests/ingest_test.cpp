/*
 * Ingests small hand-written JSON documents into a SQLite store and checks, through the returned
 * counts and SQL queries, which conversations, messages, people and names come out. Tests of
 * success go through the fixture's ingest(), which expects no error; tests of failure call
 * ingest_velto_json themselves and look at the error and at what stayed in the store. A connection
 * has to be declared before a document whose conversations name an account, or those conversations
 * are refused. The longest test feeds one series of documents to two copies of a store under the
 * two name repair rules and requires equal rows after each document.
 */
#include "local_state/ingest.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <map>
#include <vector>

#include "local_state/connections.h"
#include "local_state/identity.h"
#include "local_state/open.h"
#include "local_state/repairs.h"
#include "store_fixture.h"
#include "velto_testing/testing.h"

namespace {

using velto::Json;

// db_, home_ and the query helpers text(), count(), exec() and run() come from the base class.
// text() gives an optional, and a SQL NULL compares equal to std::nullopt.
class Ingest : public store_tests::StoreTest {
 protected:
  // A failed pass is recorded as a test failure and yields default counts, so the test goes on.
  // The name repair rule is left at its default here; tests that need the other one call
  // ingest_velto_json directly.
  local_state::IngestCounts ingest(const Json& doc) {
    auto r = local_state::ingest_velto_json(db_, doc);
    EXPECT_TRUE(r) << r.error();
    return r.value_or(local_state::IngestCounts{});
  }

  // Row counts only: a row whose content changed in place does not show in this map.
  std::map<std::string, int64_t> all_counts() {
    std::map<std::string, int64_t> out;
    for (auto t : {"conversations", "messages", "message_raw", "conversation_participants", "people",
                   "person_handles", "person_identifiers", "connection_sources", "connections"})
      out[t] = count(t);
    return out;
  }

  // Call it before ingesting, since accounts are matched to connections during the pass. Returns
  // the connection's id, or an empty string after recording a failure.
  std::string declare_slack() {
    auto c = local_state::add_connection(db_, "slack", "extension", std::nullopt, std::nullopt, std::nullopt);
    EXPECT_TRUE(c) << c.error();
    return c ? c->id : "";
  }
};

// The shapes are chosen for the rules they touch: Ann's Slack address differs from the e-mail one
// only in case and spaces, U2 has a name of digits and a punctuated phone number, and the second
// message has no id and is newer than lastActivityAt.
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
  // E1 brings no messages, so both come from D1. The three handles are U1, U2 and Ann's address,
  // but only two people are made, because U1 joins the person behind that address.
  EXPECT_EQ(counts.conversations, 2u);
  EXPECT_EQ(counts.messages, 2u);
  EXPECT_EQ(counts.handles, 3u);
  EXPECT_EQ(counts.people_created, 2u);

  // D1 has no name of its own, so the name is put together from its participants. The name of
  // digits counts here, although it is not taken as the person's name below.
  EXPECT_EQ(text("SELECT account_id || '|' || connection_id || '|' || name || '|' || kind || '|' || unread_count "
                 "FROM conversations WHERE conversation_id = 'D1'"),
            "A1|" + conn + "|Ann, 12345|person|2");
  // No lastMessage: the newest stored message sets the recency columns.
  EXPECT_EQ(text("SELECT last_message_text || '|' || last_message_at || '|' || last_activity_at FROM conversations "
                 "WHERE conversation_id = 'D1'"),
            "later|2024-01-01T11:00:00Z|2024-01-01T11:00:00Z");
  // E1 names no account, so the column stays NULL.
  EXPECT_EQ(text("SELECT account_id FROM conversations WHERE conversation_id = 'E1'"), std::nullopt);

  // Rebuilds the message that came without an id, to compute the id it must have been given. The
  // fields have to equal the delivered ones, and the 1 below is its position in the messages
  // array, counted from 0.
  local_state::BridgeMessage second;
  second.sender_id = "U2";
  second.timestamp = "2024-01-01T11:00:00Z";
  second.text = "later";
  const std::string fallback = local_state::fallback_message_id(second, 1);
  // The inner query orders by timestamp so that group_concat joins m1 (09:00) before the other
  // message (11:00).
  EXPECT_EQ(text("SELECT group_concat(message_id, ',') FROM (SELECT message_id FROM messages ORDER BY timestamp)"),
            "m1," + fallback);
  // A message row carries the account and connection of its conversation; the document gives them
  // only at conversation level.
  EXPECT_EQ(text("SELECT account_id || connection_id FROM messages WHERE message_id = 'm1'"), "A1" + conn);
  // The raw value is stored with its keys in sorted order: {"b":1,"a":2} in the document becomes
  // {"a":2,"b":1}.
  EXPECT_EQ(text("SELECT raw_json FROM message_raw WHERE message_id = 'm1'"), R"({"a":2,"b":1})");
  // Only m1 has a raw value, and a message without one gets no row in this table.
  EXPECT_EQ(count("message_raw"), 1);

  // A handle id is the platform and the participant's id, or the address where no id is given, as
  // for E1's participant.
  EXPECT_EQ(text("SELECT group_concat(handle_id, ',') FROM (SELECT handle_id FROM conversation_participants "
                 "ORDER BY handle_id)"),
            "email:ann@example.com,slack:U1,slack:U2");
  // Platforms go in key order: the e-mail participant makes the person, and the Slack
  // handle with the same address (in another case) joins it.
  const std::string ann = local_state::new_person_id("email:ann@example.com");
  // A person's id is derived from the handle that made the person, which is why the test can
  // compute it: Ann's comes from the e-mail handle, not from slack:U1.
  const std::string u2 = local_state::new_person_id("slack:U2");
  EXPECT_EQ(text("SELECT display_name FROM people WHERE id = '" + ann + "'"), "Ann B");
  EXPECT_EQ(text("SELECT person_id FROM person_handles WHERE id = 'slack:U1'"), ann);
  EXPECT_EQ(text("SELECT display_name FROM people WHERE id = '" + u2 + "'"), std::nullopt);  // opaque
  // The handle keeps the name of digits as delivered; it is only withheld from the person.
  EXPECT_EQ(text("SELECT display_name FROM person_handles WHERE id = 'slack:U2'"), "12345");
  EXPECT_EQ(text("SELECT person_id FROM person_handles WHERE id = 'email:ann@example.com'"), ann);
  EXPECT_EQ(text("SELECT person_id FROM person_identifiers WHERE kind = 'email' AND value = 'ann@example.com'"), ann);
  // Spaces and brackets are dropped before the number is stored: "+1 (555) 0100" becomes
  // +15550100.
  EXPECT_EQ(text("SELECT person_id FROM person_identifiers WHERE kind = 'phone' AND value = '+15550100'"), u2);
  EXPECT_EQ(text("SELECT account_id FROM person_handles WHERE id = 'slack:U1'"), "A1");
}

// Holds only if ids come out the same on each delivery: a message without an id that got a new one
// each time would add a row here.
TEST_F(Ingest, RedeliveryChangesNoRowCounts) {
  declare_slack();
  ingest(main_road());
  auto before = all_counts();
  auto again = ingest(main_road());
  EXPECT_EQ(all_counts(), before);
  EXPECT_EQ(again.conversations, 2u);
  EXPECT_EQ(again.messages, 2u);  // written again, though none is new
  EXPECT_EQ(again.handles, 3u);
  // The handles are found again, so nobody new is made.
  EXPECT_EQ(again.people_created, 0u);
}

// A refused conversation must leave no trace at all, not even through its participants.
TEST_F(Ingest, TheGateRefusesAndAddsNoPeople) {
  declare_slack();
  ASSERT_TRUE(db_.exec("INSERT INTO conversation_status (platform, conversation_id, status) "
                       "VALUES ('slack', 'X1', 'excluded')"));
  // The varying part of a conversation; the loop adds the same participant and message to each, so
  // that anything let through would show up in a table.
  struct Case {
    const char* what;
    const char* conversation;
  };
  // Slack is connected and A1 is listed, so the second case is refused for naming an account the
  // document does not list, not for want of a connection.
  const Case cases[] = {
      {"excluded", R"({"conversationId":"X1"})"},
      {"unknown account", R"({"conversationId":"C2","accountId":"nobody"})"},
      {"empty id", R"({"conversationId":""})"},
      {"id not a string", R"({"conversationId":7})"},
  };
  for (const auto& c : cases) {
    Json conv = Json::parse(c.conversation);
    conv["participants"] = Json::parse(R"([{"id":"P1","email":"p@x.org"}])");
    conv["messages"] = Json::parse(R"([{"id":"m","text":"t"}])");
    Json doc{{"platforms", {{"slack", {{"accounts", Json::parse(R"([{"id":"A1","workspaceId":"T1"}])")},
                                       {"conversations", Json::array({conv})}}}}}};
    auto counts = ingest(doc);
    // The counts are unsigned, so the sum is 0 only if each of them is.
    EXPECT_EQ(counts.conversations + counts.messages + counts.handles + counts.people_created, 0u) << c.what;
    // As nothing is written, the store is as empty for the next case as for the first, and no
    // clean-up is needed between them.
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
  // C2 has no accountId, so no source is asked for and the conversation is stored with neither
  // account nor connection.
  auto stored = ingest(Json::parse(R"({"platforms":{"slack":{"conversations":[{"conversationId":"C2"}]}}})"));
  EXPECT_EQ(stored.conversations, 1u);
  // No WHERE is needed: C1 was refused, so C2 is the only row.
  EXPECT_EQ(text("SELECT COALESCE(account_id, 'null') || COALESCE(connection_id, 'null') FROM conversations"),
            "nullnull");
}

TEST_F(Ingest, PartialDeliveryLeavesAStoredRowAsItIs) {
  ingest(Json::parse(R"({"platforms":{"slack":{"conversations":[{"conversationId":"C1","name":"general",
      "lastActivityAt":"2024-01-01T00:00:00Z","lastMessage":{"text":"old","timestamp":"2024-01-01T00:00:00Z"}}]}}})"));
  // A stamp no present-day write would produce, so that a touched row would show by its
  // updated_at.
  ASSERT_TRUE(db_.exec("UPDATE conversations SET updated_at = '2000-01-01 00:00:00'"));
  // C1 is already stored, so its row is kept and only its message is written. C2 is not, so the
  // partial delivery makes its row after all.
  auto counts = ingest(Json::parse(R"({"platforms":{"slack":{"conversations":[
      {"conversationId":"C1","name":"renamed","platformMeta":{"partialHydration":true},
       "messages":[{"id":"m1","text":"older","timestamp":"2023-01-01T00:00:00Z"}]},
      {"conversationId":"C2","name":"fresh","platformMeta":{"partialHydration":true}}]}}})"));
  // C1 is counted although its row was left alone.
  EXPECT_EQ(counts.conversations, 2u);
  EXPECT_EQ(counts.messages, 1u);
  // The new message is from 2023, older than the stored last message from 2024, so the recency
  // columns do not move either.
  EXPECT_EQ(text("SELECT name || '|' || updated_at || '|' || last_message_text FROM conversations "
                 "WHERE conversation_id = 'C1'"),
            "general|2000-01-01 00:00:00|old");
  EXPECT_EQ(count("messages"), 1);
  EXPECT_EQ(text("SELECT name || platform_meta_json FROM conversations WHERE conversation_id = 'C2'"),
            R"(fresh{"partialHydration":true})");
}

// The second delivery of m1 carries only a delivery status. It must add that without wiping the
// text or the raw value from the first.
TEST_F(Ingest, RedeliveredMessagesKeepWhatTheyDoNotCarry) {
  ingest(Json::parse(R"({"platforms":{"slack":{"conversations":[{"conversationId":"C1","conversationType":"channel",
      "messages":[{"id":"m1","text":"hi","timestamp":"2024-01-01T00:00:00Z","raw":{"x":1}}]}]}}})"));
  // Stands in for another writer changing the kind between the two deliveries.
  ASSERT_TRUE(db_.exec("UPDATE conversations SET kind = 'bot'"));
  ingest(Json::parse(R"({"platforms":{"slack":{"conversations":[{"conversationId":"C1",
      "messages":[{"id":"m1","deliveryStatus":"read"}]}]}}})"));
  EXPECT_EQ(text("SELECT text || '|' || delivery_status FROM messages"), "hi|read");
  EXPECT_EQ(text("SELECT raw_json FROM message_raw"), R"({"x":1})");
  // A kind set by others survives; the type the delivery left out stays.
  EXPECT_EQ(text("SELECT kind || '|' || conversation_type FROM conversations"), "bot|channel");
  // No lastMessage: replaced by NULL, then moved forward to the newest stored message.
  EXPECT_EQ(text("SELECT last_message_text FROM conversations"), "hi");
}

// Pins the derivation itself. The ids are stored as message keys, so a changed derivation would
// turn a redelivered message without an id into a second row. The last two vectors differ only in
// the position, 0 against 1, which shows that the position takes part.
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
  // An array in place of the object and a missing key are treated alike: the pass succeeds and
  // reports nothing.
  for (const char* doc : {R"({"platforms":[]})", R"({})"}) {
    auto counts = ingest(Json::parse(doc));
    EXPECT_EQ(counts.conversations + counts.messages + counts.handles, 0u);
  }
  // An empty platform object still runs the repairs: under the whole-store rule an opaque
  // name is cleared. The pass's own rule covers what it wrote, here nothing, and what other
  // writers queued: a name written by another writer is cleared too, a name no writer
  // queued waits for the next whole repair.
  ASSERT_TRUE(db_.exec("INSERT INTO people (id, display_name) VALUES ('person:1', '555')"));
  ingest(Json::parse(R"({"platforms":{}})"));
  EXPECT_EQ(text("SELECT display_name FROM people"), std::nullopt);
  // The order matters: the queue is emptied after the update, so this change of name is not
  // waiting in person_repairs when the next pass runs.
  ASSERT_TRUE(db_.exec("UPDATE people SET display_name = '555'; DELETE FROM person_repairs"));
  ingest(Json::parse(R"({"platforms":{}})"));
  EXPECT_EQ(text("SELECT display_name FROM people"), "555");
  // Called directly because ingest() does not take a repair rule. The whole-store rule finds the
  // name without its being queued.
  auto whole = local_state::ingest_velto_json(db_, Json::parse(R"({"platforms":{}})"),
                                              local_state::NameRepairs::kWholeStore);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(text("SELECT display_name FROM people"), std::nullopt);
}

TEST_F(Ingest, AFailurePartWayKeepsWhatWasWrittenAndNamesTheConversation) {
  // The trigger makes SQLite refuse exactly one row, and its text 'refused' becomes the tail of
  // the error checked below.
  ASSERT_TRUE(db_.exec("CREATE TRIGGER refuse_c3 BEFORE INSERT ON conversations WHEN NEW.conversation_id = 'c3' "
                       "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  // c1 and c2 come first in the array and are written before c3 fails.
  auto r = local_state::ingest_velto_json(db_, Json::parse(R"({"platforms":{"slack":{"conversations":[
      {"conversationId":"c1","messages":[{"id":"m1"}]},{"conversationId":"c2","messages":[{"id":"m2"}]},
      {"conversationId":"c3","messages":[{"id":"m3"}]}]}}})"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to upsert conversation c3: refused");
  EXPECT_EQ(count("conversations"), 2);
  // m1 and m2 stay; m3 is not written, since its conversation failed first.
  EXPECT_EQ(count("messages"), 2);
  // The failing pass must not leave a transaction open, or later work on this handle would run
  // inside it.
  EXPECT_FALSE(db_.in_transaction());
}

TEST_F(Ingest, AFailedPassLeavesTheNextOpeningToRepairWhatItWrote) {
  ingest(Json::parse(R"({"platforms":{"slack":{"conversations":[{"conversationId":"C1",
      "lastActivityAt":"2024-01-01T00:00:00Z","lastMessage":{"text":"old","timestamp":"2024-01-01T00:00:00Z"}}]}}})"));
  ASSERT_TRUE(db_.exec("UPDATE conversations SET updated_at = '2000-01-01 00:00:00'"));
  // Refuses only the second message of the delivery, so m1 is already written when the pass fails.
  ASSERT_TRUE(db_.exec("CREATE TRIGGER refuse_bad BEFORE INSERT ON messages WHEN NEW.message_id = 'bad' "
                       "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  // A partial delivery leaves the stored row as it is; its pass fails before the recency repair.
  auto r = local_state::ingest_velto_json(db_, Json::parse(R"({"platforms":{"slack":{"conversations":[
      {"conversationId":"C1","platformMeta":{"partialHydration":true},
       "messages":[{"id":"m1","text":"new","timestamp":"2025-01-01T00:00:00Z"},{"id":"bad"}]}]}}})"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to upsert message: refused");
  // The row still shows the old message although the newer m1 is stored. This is the stale state
  // that the next opening has to put right.
  EXPECT_EQ(text("SELECT last_message_text FROM conversations"), "old");
  // Lets go of the store before it is opened again.
  db_ = velto::Db();
  // Nothing is ingested after this point, so the new values below can only come from the opening
  // itself.
  auto db = local_state::init();
  ASSERT_TRUE(db) << db.error();
  db_ = std::move(*db);
  // Both columns now come from m1, the newest stored message.
  EXPECT_EQ(text("SELECT last_message_text || '|' || last_activity_at FROM conversations"),
            "new|2025-01-01T00:00:00Z");
}

// Every row of the tables the ingest and its repairs write, with the times of writing shown
// only as whether they moved from the stamp every row carried before the step.
constexpr const char* kOldStamp = "2000-01-01 00:00:00";
// dump_rows and reset_stamps share this list; a table dumped but never reset would show its rows
// as written after each document.
constexpr const char* kComparedTables[] = {"people", "person_handles", "person_identifiers",
                                           "conversation_participants", "conversations", "messages"};

// Rows go by rowid, so two stores compare equal only if they also hold their rows in the same
// order.
std::string dump_rows(velto::Db& db) {
  std::string out;
  for (const char* table : kComparedTables) {
    out += std::string(table) + ":\n";
    auto st = db.prepare(std::string("SELECT * FROM ") + table + " ORDER BY rowid");
    EXPECT_TRUE(st) << st.error();
    if (!st) continue;
    while (st->step().value_or(false)) {
      for (int i = 0; i < st->column_count(); ++i) {
        const std::string column = sqlite3_column_name(st->handle(), i);
        auto value = st->opt_text(i);
        // The time itself would differ between two runs. A stamp equal to kOldStamp is left as it
        // is, so the text tells an untouched row from a rewritten one.
        if ((column == "created_at" || column == "updated_at") && value != kOldStamp) value = "<written>";
        // The marker keeps NULL apart from an empty text.
        out += value.value_or("<null>") + "|";
      }
      out += "\n";
    }
  }
  return out;
}

// Run between documents, so that the next dump marks only the rows that document's pass wrote.
void reset_stamps(velto::Db& db) {
  for (const char* table : kComparedTables) {
    for (const char* column : {"created_at", "updated_at"}) {
      // Not every table has both columns.
      (void)db.execute(fmt::format("UPDATE {} SET {} = '{}'", table, column, kOldStamp));
    }
  }
}

// Repairing only what a pass wrote is a shortcut for repairing the whole store, and it must not be
// visible in the result. Two copies of one store take the same documents, one under each rule, and
// are compared after each document, stamps included. The names themselves are checked at the end.
TEST_F(Ingest, NameRepairsOfWhatWasWrittenChangeWhatTheWholeStoreWould) {
  // A store whose names are repaired: people on cards, unnamed, named by their id, one
  // person with handles on two platforms, an opaque name, and messages from senders
  // without a handle yet.
  exec(R"SQL(
    INSERT INTO people (id, display_name, contact_record_id) VALUES ('p_card', 'Card Name', 5),
      ('p_card_id', 'U2', 6), ('p_unnamed', NULL, NULL), ('p_idname', 'U11', NULL), ('p_shared', NULL, NULL),
      ('p_named', 'Named', NULL), ('p_opaque', '4915550001', NULL), ('p_gus', NULL, NULL);
    INSERT INTO person_handles (id, person_id, platform, platform_user_id, display_name, email) VALUES
      ('slack:U1', 'p_card', 'slack', 'U1', NULL, NULL), ('slack:U2', 'p_card_id', 'slack', 'U2', 'U2', NULL),
      ('slack:U10', 'p_unnamed', 'slack', 'U10', NULL, NULL), ('slack:U11', 'p_idname', 'slack', 'U11', 'U11', NULL),
      ('slack:U12', 'p_shared', 'slack', 'U12', NULL, 'bob@example.com'),
      ('email:bob@example.com', 'p_shared', 'email', 'bob@example.com', NULL, 'bob@example.com'),
      ('slack:U13', 'p_named', 'slack', 'U13', 'Named', NULL),
      ('whatsapp:4915550001@s.whatsapp.net', 'p_opaque', 'whatsapp', '4915550001@s.whatsapp.net', '4915550001', NULL),
      ('slack:U17', 'p_gus', 'slack', 'U17', NULL, NULL);
    INSERT INTO person_identifiers (kind, value, person_id) VALUES ('email', 'bob@example.com', 'p_shared');
    INSERT INTO conversations (platform, conversation_id, participants_json) VALUES
      ('slack', 'D0', '[{"id":"U13"},{"id":"U14"},{"id":"U17"}]');
    INSERT INTO messages (platform, conversation_id, message_id, sender_id, sender_name, text, timestamp) VALUES
      ('slack', 'D0', 'old1', 'U14', 'Dee', 'a', '2024-01-01T00:00:00Z'),
      ('slack', 'D0', 'old2', 'U13', 'Thirteen', 'b', '2024-01-01T00:01:00Z'),
      ('slack', 'D0', 'old3', 'U17', NULL, 'c', '2024-01-01T00:02:00Z'),
      ('slack', 'D0', 'old4', 'U1', 'Not The Card', 'd', '2024-01-01T00:03:00Z');
  )SQL");
  // The starting store must have nothing left to repair: the whole-store copy would mend any
  // leftover during the first document while the other might not, and they would differ for no
  // fault of the document.
  ASSERT_TRUE(local_state::repair_whole_store(db_));
  reset_stamps(db_);
  // The opaque name is gone, which shows that the repair really ran.
  EXPECT_EQ(text("SELECT display_name FROM people WHERE id = 'p_opaque'"), std::nullopt);

  // The order is part of the test. The fourth document names U18 and U19 while they have no
  // handles, and the fifth brings the handles that those names must reach.
  const std::vector<const char*> documents = {
      // New handles for known senders, a handle joining a person by its address, an opaque
      // participant name, a handle named by its id.
      R"({"platforms":{"slack":{"conversations":[{"conversationId":"D1","participants":[{"id":"U10"},
          {"id":"U11","name":"U11"},{"id":"U14","name":"12345"},{"id":"U15","email":"Bob@Example.com","name":"Robert"},
          {"id":"U16","name":"x@lid"}],"messages":[{"id":"a1","senderId":"U10","senderName":"Ann"},
          {"id":"a2","senderId":"U11","senderName":"Bert"},{"id":"a3","senderId":"U15","senderName":"Bobby"},
          {"id":"a4","senderId":"U16","senderName":"Cy"},{"id":"a5","senderId":"me","senderName":"Me"}]}]}}})",
      // Another platform: an opaque sender name then a readable one; the shared person's e-mail handle.
      R"({"platforms":{"whatsapp":{"conversations":[{"conversationId":"W1","participants":[
          {"id":"4915550001@s.whatsapp.net","phone":"+49 1555 0001"}],"messages":[
          {"id":"w1","senderId":"4915550001@s.whatsapp.net","senderName":"4915550001"},
          {"id":"w2","senderId":"4915550001@s.whatsapp.net","senderName":"Eve"}]}]},
        "email":{"conversations":[{"conversationId":"E1","participants":[{"email":"bob@example.com"}],
          "messages":[{"id":"e1","senderId":"bob@example.com","senderName":"Bob B"}]}]}}})",
      // A stored message named without its sender; a handle renamed to its own id.
      R"({"platforms":{"slack":{"conversations":[{"conversationId":"D0","participants":[{"id":"U13","name":"U13"},
          {"id":"U14"}],"messages":[{"id":"old3","senderName":"Gus"}]}]}}})",
      // A channel (no people from it) with competing names of senders without handles.
      R"({"platforms":{"slack":{"conversations":[{"conversationId":"C1","conversationType":"channel","messages":[
          {"id":"c1","senderId":"U18","senderName":"Hal"},{"id":"c2","senderId":"U18","senderName":"Hank"},
          {"id":"c3","senderId":"U19","senderName":"U19"},{"id":"c4","senderId":"U19","senderName":"Ira"},
          {"id":"c5","senderId":"U12","senderName":"Robert Two"}]}]}}})",
      // Their handles arrive later, without messages; a card's handles.
      R"({"platforms":{"slack":{"conversations":[{"conversationId":"D2","participants":[{"id":"U18"},
          {"id":"U19","name":"U19"},{"id":"U1","name":"Another"},{"id":"U2"}],
          "messages":[{"id":"d1","senderId":"U2","senderName":"Twoname"}]}]}}})",
  };

  // A copy of the store and the rule its passes run under.
  struct Copy {
    std::filesystem::path path;
    local_state::NameRepairs names;
  };
  // The position counts: 0 is the whole-store rule and serves as the reference, 1 is the rule
  // under test and the copy read at the end.
  const Copy copies[] = {{home_.velto_home() / "data" / "whole.db", local_state::NameRepairs::kWholeStore},
                         {home_.velto_home() / "data" / "written.db", local_state::NameRepairs::kWritten}};
  // VACUUM INTO writes the live database to a new file, so both copies start from the same
  // content.
  for (const Copy& copy : copies) run("VACUUM INTO ?1", copy.path.string());
  for (size_t i = 0; i < documents.size(); ++i) {
    std::string rows[2];
    for (int k = 0; k < 2; ++k) {
      auto db = local_state::open_store(copies[k].path);
      ASSERT_TRUE(db) << db.error();
      auto r = local_state::ingest_velto_json(*db, Json::parse(documents[i]), copies[k].names);
      ASSERT_TRUE(r) << r.error();
      // Dumped before the reset below; the other way round, no row would ever show as written.
      rows[k] = dump_rows(*db);
      reset_stamps(*db);
    }
    EXPECT_EQ(rows[1], rows[0]) << "after document " << i;
  }

  // The names the series was built to teach, so that agreement is not agreement on nothing.
  auto db = local_state::open_store(copies[1].path);
  ASSERT_TRUE(db) << db.error();
  // text() reads db_, so the copy takes its place for the checks that follow.
  db_ = std::move(*db);
  // The name of the person behind a handle, as against handle_name below, which reads the handle's
  // own; several checks rely on the two differing.
  auto person_of = [&](const std::string& handle) {
    return text("SELECT p.display_name FROM people p JOIN person_handles h ON h.person_id = p.id WHERE h.id = '" +
                handle + "'");
  };
  auto handle_name = [&](const std::string& handle) {
    return text("SELECT display_name FROM person_handles WHERE id = '" + handle + "'");
  };
  EXPECT_EQ(person_of("slack:U10"), "Ann");
  // The participant's name 12345 is opaque, so the name comes from U14's message that was stored
  // before the series began.
  EXPECT_EQ(person_of("slack:U14"), "Dee");
  // U15 joined the shared person by address. Later names such as "Bob B" and "Robert Two" reach
  // the handles of that person but leave the name as it is.
  EXPECT_EQ(person_of("slack:U15"), "Bobby");
  EXPECT_EQ(person_of("slack:U16"), "Cy");
  // The first message's sender name is the bare number and is passed over; the second one's is
  // taken.
  EXPECT_EQ(person_of("whatsapp:4915550001@s.whatsapp.net"), "Eve");
  EXPECT_EQ(handle_name("email:bob@example.com"), "Bob B");
  // old3 came back with a name but no sender. Its stored row still says U17, and that links the
  // name to the handle.
  EXPECT_EQ(handle_name("slack:U17"), "Gus");
  EXPECT_EQ(person_of("slack:U17"), "Gus");
  // The third document renamed this handle to its own id, so a name from its stored message takes
  // over, while the person keeps "Named".
  EXPECT_EQ(handle_name("slack:U13"), "Thirteen");
  EXPECT_EQ(person_of("slack:U13"), "Named");
  EXPECT_EQ(handle_name("slack:U12"), "Robert Two");
  // Hal was delivered before Hank, and the handle came only a document later.
  EXPECT_EQ(person_of("slack:U18"), "Hal");
  // The sender name U19 is merely the sender's id and does not count as a name, so the next one is
  // used.
  EXPECT_EQ(handle_name("slack:U19"), "Ira");
  EXPECT_EQ(person_of("slack:U19"), "Ira");
  // This person is on a card, so neither "Another" nor "Not The Card" replaces the name.
  EXPECT_EQ(person_of("slack:U1"), "Card Name");
  EXPECT_EQ(handle_name("slack:U2"), "Twoname");
  // A card's name stands even when it looks like an id; only the handle takes "Twoname".
  EXPECT_EQ(person_of("slack:U2"), "U2");
}

// A source list that cannot be read is an error, not an empty list: taken as empty, it would
// quietly refuse C1 and report success.
TEST_F(Ingest, AnUnreadableSourceListFailsThePass) {
  ASSERT_TRUE(db_.exec("DROP TABLE connection_sources"));
  auto r = local_state::ingest_velto_json(
      db_, Json::parse(R"({"platforms":{"slack":{"conversations":[{"conversationId":"C1","accountId":"A1"}]}}})"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("prepare source accounts: ")) << r.error();
  // The pass stops before the first conversation is written.
  EXPECT_EQ(count("conversations"), 0);
}

TEST_F(Ingest, KnownMessageIdsArePerPlatform) {
  ingest(Json::parse(R"({"platforms":{"email":{"conversations":[{"conversationId":"t1","messages":[{"id":"a"},{"id":"b"}]}]},
      "slack":{"conversations":[{"conversationId":"c","messages":[{"id":"z"}]}]}}})"));
  // The ids come from all of the platform's conversations. The Slack id z must not appear among
  // the e-mail ones.
  auto ids = local_state::known_message_ids(db_, "email");
  ASSERT_TRUE(ids) << ids.error();
  EXPECT_EQ(*ids, (std::set<std::string>{"a", "b"}));
}

}  // namespace
