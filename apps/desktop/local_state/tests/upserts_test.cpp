/*
 * Checks how delivered conversations and messages merge into rows that are already stored, under
 * the rules for bridge documents and those for agent ingest. Each upsert test prepares a statement
 * for one set of rules, hands it to the matching upsert function and reads the columns back. The
 * merge tests store "old", deliver "new" or nothing, and compare against a table of expected
 * outcomes. The remaining tests cover the narrower writes, which move a conversation's time, stamp
 * it or replace a raw payload, and the deletion of a conversation's rows.
 */
#include "local_state/upserts.h"

#include <gtest/gtest.h>

#include "local_state/conversations.h"
#include "store_fixture.h"

namespace {

using local_state::UpsertRules;

class UpsertsTest : public store_tests::StoreTest {
 protected:
  // There is no WHERE, so the answer is meaningful only while the table holds a single row; the
  // tests empty it before each round. Both names go into the SQL as they are.
  std::optional<std::string> column(const std::string& table, const std::string& name) {
    return text("SELECT " + name + " FROM " + table);
  }
};

// What an upsert leaves in a text column of a stored row holding "old": the new value
// ("new"), the stored one ("old") or NULL, for a delivery that gives the column and one
// that does not.
struct ColumnCase {
  std::string column;
  std::string bridge_given, bridge_absent, agent_given, agent_absent;
};

TEST_F(UpsertsTest, ConversationColumnsFollowEachRule) {
  // The table is the merge contract. An absent value mostly keeps the stored one, but under the
  // bridge rules it clears the last activity and last message columns to NULL. Agent ingest leaves
  // account_id, last_message_at, platform_meta_json and unsubscribe_json alone even when they are
  // given, and only agent ingest replaces kind.
  const std::vector<ColumnCase> cases = {
      {"account_id", "new", "old", "old", "old"},
      {"conversation_type", "new", "old", "new", "old"},
      {"name", "new", "old", "new", "old"},
      {"last_activity_at", "new", "NULL", "new", "old"},
      {"last_message_text", "new", "NULL", "new", "old"},
      {"last_message_at", "new", "NULL", "old", "old"},
      {"participants_json", "new", "old", "new", "old"},
      {"platform_meta_json", "new", "old", "old", "old"},
      {"subject", "new", "old", "new", "old"},
      {"avatar_url", "new", "old", "new", "old"},
      {"owner_id", "new", "old", "new", "old"},
      {"created_at_platform", "new", "old", "new", "old"},
      {"kind", "old", "old", "new", "old"},
      {"unsubscribe_json", "new", "old", "old", "old"},
  };
  // Each piece begins with a comma so that it can follow the fixed columns of the INSERT below.
  // Both strings grow in the same loop, which keeps names and values lined up; a new case joins
  // the stored row by itself.
  std::string columns, olds;
  for (const auto& c : cases) {
    columns += ", " + c.column;
    olds += ", 'old'";
  }
  local_state::BridgeConversation given;
  given.conversation_id = "c1";
  // Lists a field for each case except kind, which is passed to the upsert as a separate argument.
  // A new case needs its field here too, or its "given" rounds deliver nothing. The pointers must
  // share one type for the list to be deduced.
  for (auto* f : {&given.account_id, &given.conversation_type, &given.name, &given.last_activity_at,
                  &given.last_message_text, &given.last_message_at, &given.participants_json,
                  &given.platform_meta_json, &given.subject, &given.avatar_url, &given.owner_id,
                  &given.created_at_platform, &given.unsubscribe_json}) {
    *f = "new";
  }
  // Only the id is set, so the upsert finds the stored row but has no values to bring.
  local_state::BridgeConversation absent;
  absent.conversation_id = "c1";

  for (UpsertRules rules : {UpsertRules::kBridgeDocument, UpsertRules::kAgentIngest}) {
    for (bool with_values : {true, false}) {
      // A fresh "old" row for each of the four rounds; otherwise a round would start from what the
      // last one wrote.
      exec("DELETE FROM conversations");
      // The counts start at 7 and 3 so that a replacement by the delivery's 0 is visible. The old
      // updated_at lets the final check see that the row was stamped, since this text format sorts
      // by time.
      exec("INSERT INTO conversations (platform, conversation_id, unread_count, mention_count, updated_at" +
           columns + ") VALUES ('slack', 'c1', 7, 3, '2000-01-01 00:00:00'" + olds + ")");
      // The rules are fixed when the statement is prepared, not when it is run, so each round
      // prepares its own.
      auto st = local_state::prepare_conversation_upsert(db_, rules);
      ASSERT_TRUE(st) << st.error();
      auto r = local_state::upsert_conversation(*st, "slack", with_values ? given : absent,
                                                with_values ? std::optional<std::string>("new") : std::nullopt);
      ASSERT_TRUE(r) << r.error();
      const bool bridge = rules == UpsertRules::kBridgeDocument;
      for (const auto& c : cases) {
        // The rules and the presence of values pick one of the four expected outcomes; "NULL" in
        // the table stands for a real NULL in the column.
        const std::string& want =
            bridge ? (with_values ? c.bridge_given : c.bridge_absent) : (with_values ? c.agent_given : c.agent_absent);
        EXPECT_EQ(column("conversations", c.column).value_or("NULL"), want)
            << c.column << (bridge ? " bridge" : " agent") << (with_values ? " given" : " absent");
      }
      // unread_count is always replaced; mention_count only by the document's rules.
      EXPECT_EQ(column("conversations", "unread_count"), "0");
      EXPECT_EQ(column("conversations", "mention_count"), bridge ? "0" : "3");
      EXPECT_EQ(text("SELECT updated_at > '2000-01-01 00:00:00' FROM conversations"), "1");
    }
  }
}

// With no stored row there is nothing to merge, so the two sets of rules must agree. That includes
// kind, which the bridge rules store here although they would not replace an existing one.
TEST_F(UpsertsTest, ConversationInsertedUnderEitherRuleIsTheSame) {
  local_state::BridgeConversation c;
  c.conversation_id = "c1";
  c.name = "Ann";
  c.is_active = false;
  for (UpsertRules rules : {UpsertRules::kBridgeDocument, UpsertRules::kAgentIngest}) {
    exec("DELETE FROM conversations");
    auto st = local_state::prepare_conversation_upsert(db_, rules);
    ASSERT_TRUE(st) << st.error();
    ASSERT_TRUE(local_state::upsert_conversation(*st, "slack", c, "person"));
    // has_replied is expected to be NULL and has to go through COALESCE, or the whole joined text
    // would be NULL.
    EXPECT_EQ(text("SELECT name || '|' || kind || '|' || is_active || '|' || unread_count || '|' || mention_count "
                   "|| '|' || COALESCE(has_replied, 'NULL') FROM conversations"),
              "Ann|person|0|0|0|NULL");
  }
}

TEST_F(UpsertsTest, MessageColumnsFollowEachRule) {
  // Agent ingest does not replace sender_id or timestamp, and an agent message without a type
  // clears the stored one to NULL, where the bridge rules keep it. account_id stays as stored in
  // every round.
  const std::vector<ColumnCase> cases = {
      {"account_id", "old", "old", "old", "old"},
      {"sender_id", "new", "old", "old", "old"},
      {"sender_name", "new", "old", "new", "old"},
      {"text", "new", "old", "new", "old"},
      {"timestamp", "new", "old", "old", "old"},
      {"type", "new", "old", "new", "NULL"},
      {"thread_id", "new", "old", "new", "old"},
      {"reply_to_id", "new", "old", "new", "old"},
      {"edited_at", "new", "old", "new", "old"},
      {"deleted_at", "new", "old", "new", "old"},
      {"delivery_status", "new", "old", "new", "old"},
      {"attachments_json", "new", "old", "new", "old"},
      {"reactions_json", "new", "old", "new", "old"},
      {"mentions_json", "new", "old", "new", "old"},
      {"platform_meta_json", "new", "old", "new", "old"},
  };
  std::string columns, olds;
  for (const auto& c : cases) {
    columns += ", " + c.column;
    olds += ", 'old'";
  }
  local_state::BridgeMessage given;
  // The fields that the given rounds fill. account_id is not among them, and a column added to the
  // cases must be added here if it is to be delivered.
  for (auto* f : {&given.sender_id, &given.sender_name, &given.text, &given.timestamp, &given.type,
                  &given.thread_id, &given.reply_to_id, &given.edited_at, &given.deleted_at, &given.delivery_status,
                  &given.attachments_json, &given.reactions_json, &given.mentions_json,
                  &given.platform_meta_json}) {
    *f = "new";
  }
  for (UpsertRules rules : {UpsertRules::kBridgeDocument, UpsertRules::kAgentIngest}) {
    for (bool with_values : {true, false}) {
      exec("DELETE FROM messages");
      exec("INSERT INTO messages (platform, conversation_id, message_id" + columns + ") VALUES ('slack', 'c1', 'm1'" +
           olds + ")");
      auto st = local_state::prepare_message_upsert(db_, rules);
      ASSERT_TRUE(st) << st.error();
      // The ids travel as arguments, not in the message, so an empty BridgeMessage still reaches
      // the stored row. The "new" argument is passed in the absent rounds as well, and no column
      // may take it there.
      auto r = local_state::upsert_message(*st, "slack", "c1", "m1", std::string("new"),
                                           with_values ? given : local_state::BridgeMessage{});
      ASSERT_TRUE(r) << r.error();
      const bool bridge = rules == UpsertRules::kBridgeDocument;
      for (const auto& c : cases) {
        const std::string& want =
            bridge ? (with_values ? c.bridge_given : c.bridge_absent) : (with_values ? c.agent_given : c.agent_absent);
        EXPECT_EQ(column("messages", c.column).value_or("NULL"), want)
            << c.column << (bridge ? " bridge" : " agent") << (with_values ? " given" : " absent");
      }
    }
  }
}

TEST_F(UpsertsTest, TouchMovesTimeAndPreviewOnlyForwards) {
  struct Case {
    std::optional<std::string> stored_time;
    std::string time;
    std::string want;  // last_activity_at|last_message_text
  };
  // Time and text move together: 2024-01-02 replaces 2024-01-01 along with its text, but against
  // 2024-01-03 both stay. A stored NULL counts as older than any delivered time.
  const std::vector<Case> cases = {
      {std::nullopt, "2024-01-02", "2024-01-02|new"},
      {"2024-01-01", "2024-01-02", "2024-01-02|new"},
      {"2024-01-02", "2024-01-02", "2024-01-02|new"},  // an equal time replaces the text
      {"2024-01-03", "2024-01-02", "2024-01-03|old"},
  };
  // One prepared statement serves all the cases and the insertion at the end, so it must be
  // reusable after each run.
  auto st = local_state::prepare_conversation_touch(db_);
  ASSERT_TRUE(st) << st.error();
  for (const auto& c : cases) {
    exec("DELETE FROM conversations");
    // The time is bound instead of written into the SQL, so that the case without one stores a
    // NULL.
    auto insert = db_.prepare(
        "INSERT INTO conversations (platform, conversation_id, last_activity_at, last_message_text) "
        "VALUES ('slack', 'c1', ?1, 'old')");
    ASSERT_TRUE(insert);
    insert->bind(1, c.stored_time);
    ASSERT_TRUE(insert->run());
    ASSERT_TRUE(local_state::touch_conversation(*st, "slack", "c1", c.time, std::string("new")));
    EXPECT_EQ(text("SELECT COALESCE(last_activity_at, 'NULL') || '|' || last_message_text FROM conversations"), c.want)
        << c.stored_time.value_or("NULL") << " " << c.time;
  }
  exec("DELETE FROM conversations");
  // Touching a conversation that is not stored creates it, with no unread messages and the given
  // time, even without a preview text.
  ASSERT_TRUE(local_state::touch_conversation(*st, "slack", "new", "2024-01-01", std::nullopt));
  EXPECT_EQ(text("SELECT unread_count || '|' || last_activity_at FROM conversations WHERE conversation_id = 'new'"),
            "0|2024-01-01");
}

TEST_F(UpsertsTest, StampTouchesOnlyAStoredConversation) {
  exec("INSERT INTO conversations (platform, conversation_id, updated_at) VALUES ('slack', 'c1', '2000-01-01')");
  auto st = local_state::prepare_conversation_stamp(db_);
  ASSERT_TRUE(st) << st.error();
  ASSERT_TRUE(local_state::stamp_conversation(*st, "slack", "c1"));
  // Unlike a touch, a stamp for an unknown conversation succeeds without creating a row, so the
  // count below stays at 1.
  ASSERT_TRUE(local_state::stamp_conversation(*st, "slack", "absent"));
  EXPECT_EQ(count("conversations"), 1);
  EXPECT_EQ(text("SELECT updated_at > '2000-01-01' FROM conversations"), "1");
}

TEST_F(UpsertsTest, RawPayloadIsReplaced) {
  auto st = local_state::prepare_raw_upsert(db_);
  ASSERT_TRUE(st) << st.error();
  ASSERT_TRUE(local_state::upsert_raw(*st, "slack", "c1", "m1", "{\"a\":1}"));
  // Both writes may fall within the same second, so the first stamp is moved back to make the
  // second one visibly later.
  exec("UPDATE message_raw SET captured_at = '2000-01-01'");
  ASSERT_TRUE(local_state::upsert_raw(*st, "slack", "c1", "m1", "{\"a\":2}"));
  EXPECT_EQ(text("SELECT raw_json || '|' || (captured_at > '2000-01-01') FROM message_raw"), "{\"a\":2}|1");
}

TEST_F(UpsertsTest, ConversationRowDeletionStopsOrGoesOnAfterAFailure) {
  // No participant is stored, so its count is 0 even when all goes well. Seeding can be repeated
  // because the first deletion removes every row it inserts.
  auto seed = [&] {
    exec("INSERT INTO conversations (platform, conversation_id) VALUES ('slack', 'c1')");
    exec("INSERT INTO messages (platform, conversation_id, message_id) VALUES ('slack', 'c1', 'm1'), "
         "('slack', 'c1', 'm2')");
    exec("INSERT INTO message_raw (platform, conversation_id, message_id) VALUES ('slack', 'c1', 'm1')");
    exec("INSERT INTO channel_prefs (platform, conversation_id, pref) VALUES ('slack', 'c1', 'muted')");
  };
  seed();
  // The result gives the number of rows deleted from each table; the preferences are checked in
  // the table itself.
  auto all = local_state::delete_conversation_rows(db_, "slack", "c1", local_state::DeleteFailures::kStop);
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(all->raw, 1);
  EXPECT_EQ(all->messages, 2);
  EXPECT_EQ(all->participants, 0);
  EXPECT_EQ(all->conversations, 1);
  EXPECT_EQ(count("channel_prefs"), 0);

  seed();
  // Makes one deletion fail while the tables around it still work.
  exec("DROP TABLE conversation_participants");
  auto stopped = local_state::delete_conversation_rows(db_, "slack", "c1", local_state::DeleteFailures::kStop);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "delete conversation participants: no such table: conversation_participants");
  // The conversation's own row is deleted after the participants, so stopping at that failure
  // leaves it in place.
  EXPECT_EQ(count("conversations"), 1);

  // Goes on from what the stopped run left, without a new seed. The raw and message counts are
  // therefore not checked, as those rows may be gone already. The failed step counts as 0 and the
  // later ones still run.
  auto ignored = local_state::delete_conversation_rows(db_, "slack", "c1", local_state::DeleteFailures::kIgnore);
  ASSERT_TRUE(ignored) << ignored.error();
  EXPECT_EQ(ignored->participants, 0);
  EXPECT_EQ(ignored->conversations, 1);
  EXPECT_EQ(count("channel_prefs"), 0);
}

}  // namespace
