/*
 * Holds the kernel's record readers to exact behaviour: which JSON inputs and stored action rows
 * they take, what they fill in, and the wording they refuse with. Inputs go from JSON text through
 * from_json to a record or an error text. Actions go from a table row through action_row to an
 * Action, then through to_json to the keys callers see. The row tests insert a valid action, bend
 * one column with raw SQL where needed, and read it back through a shared fixture helper. Most
 * refusals are compared as whole strings and keys in order, so rewording an error or moving a
 * field fails here.
 */
#include <gtest/gtest.h>

#include <functional>

#include "kernel_fixture.h"
#include "velto_kernel/records.h"

namespace vk = velto_kernel;
using velto::Json;

namespace {

// Selects the reader for a table row, so that cases for four unrelated input types can share one
// table and one loop.
enum class Rec { List, Send, Propose, Mark };

// The reader's message for the input, or "" when it reads.
std::string read_error(Rec rec, const std::string& text) {
  // The cases hold well-formed JSON, bare scalars such as 7 and null included, so a refusal comes
  // from from_json and not from parsing.
  Json v = Json::parse(text);
  // Each from_json returns a different result type, so every case has its own braces: without them
  // a jump to a later label would cross the initialisation of r, which does not compile.
  switch (rec) {
    case Rec::List: { auto r = vk::ListActionsInput::from_json(v); return r ? "" : r.error(); }
    case Rec::Send: { auto r = vk::SendMessageInput::from_json(v); return r ? "" : r.error(); }
    case Rec::Propose: { auto r = vk::ProposeActionInput::from_json(v); return r ? "" : r.error(); }
    case Rec::Mark: { auto r = vk::MarkConversationInput::from_json(v); return r ? "" : r.error(); }
  }
  // Reached only with a value outside the enumeration. No case expects "?", so a record kind added
  // without a branch fails instead of passing as a clean read.
  return "?";
}

}  // namespace

TEST(InputReader, RefusalTextsAreTheReadersOwn) {
  struct Case {
    Rec rec;
    std::string input;
    std::string error;
  };
  // In array form the length in a refusal is the position of the first absent element that has no
  // default. An empty array for Send gives 1, not 0, because position 0 is type, which defaults to
  // "reply"; three elements give 3, because sourceMessageId may be left out of an object but not
  // of an array. The limit 9223372036854775808 is one above the largest i64, so it is an invalid
  // value, while 2.0 is an invalid type even though it is whole. The payload and text pair is
  // named differently by Send and Propose because their main keys differ.
  const std::vector<Case> cases = {
      // unknown fields name the accepted keys
      {Rec::List, R"({"foo": 1})", "unknown field `foo`, expected `status` or `limit`"},
      {Rec::Mark, R"({"platform": "x", "conversationId": "y", "status": "done", "payload": "p"})",
       "unknown field `payload`, expected one of `platform`, `conversationId`, `status`, `snoozedUntil`"},
      {Rec::Send, R"({"Platform": "x"})",
       "unknown field `Platform`, expected one of `type`, `platform`, `conversationId`, `sourceMessageId`, "
       "`fromConnectionId`, `payload`, `text`"},
      {Rec::Propose, R"({"targetKind": "person"})",
       "unknown field `targetKind`, expected one of `type`, `sourcePlatform`, `sourceConversationId`, "
       "`sourceMessageId`, `fromConnectionId`, `conversationId`, `targetRef`, `payload`, `text`"},
      // a key and its alias count as twice, named by the main key
      {Rec::Send, R"({"platform": "slack", "conversationId": "C1", "payload": "hi", "text": "hi"})",
       "duplicate field `text`"},
      {Rec::Propose, R"({"conversationId": "a", "targetRef": "b"})", "duplicate field `targetRef`"},
      {Rec::Propose, R"({"payload": "a", "text": "b"})", "duplicate field `payload`"},
      // types
      {Rec::Send, R"({"type": null, "platform": "slack", "conversationId": "C1", "text": "hi"})",
       "invalid type: null, expected a string"},
      {Rec::Send, R"({"platform": 5, "conversationId": "C1", "text": "hi"})",
       "invalid type: integer `5`, expected a string"},
      {Rec::Send, R"({"platform": "s", "conversationId": "C1", "text": true})",
       "invalid type: boolean `true`, expected a string"},
      {Rec::Propose, R"({"payload": {"a": 1}})", "invalid type: map, expected a string"},
      {Rec::Propose, R"({"payload": [1]})", "invalid type: sequence, expected a string"},
      {Rec::List, R"({"limit": null})", "invalid type: null, expected i64"},
      {Rec::List, R"({"limit": 1.5})", "invalid type: floating point `1.5`, expected i64"},
      {Rec::List, R"({"limit": 2.0})", "invalid type: floating point `2.0`, expected i64"},
      {Rec::List, R"({"limit": "5"})", "invalid type: string \"5\", expected i64"},
      {Rec::List, R"({"limit": 9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {Rec::List, R"("limit")", "invalid type: string \"limit\", expected struct ListActionsInput"},
      {Rec::Mark, R"(7)", "invalid type: integer `7`, expected struct MarkConversationInput"},
      {Rec::Send, R"(null)", "invalid type: null, expected struct SendMessageInput"},
      // the status enumeration
      {Rec::Mark, R"({"platform": "x", "conversationId": "y", "status": "Done"})",
       "unknown variant `Done`, expected one of `inbox`, `done`, `read`, `snoozed`, `excluded`"},
      {Rec::Mark, R"({"platform": "x", "conversationId": "y", "status": 1})",
       "invalid type: integer `1`, expected string or map"},
      {Rec::Mark, R"({"platform": "x", "conversationId": "y", "status": {"done": 1}})",
       "invalid type: integer `1`, expected unit variant"},
      // missing fields: the first in field order
      {Rec::Mark, R"({})", "missing field `platform`"},
      {Rec::Mark, R"({"platform": "x", "conversationId": "y"})", "missing field `status`"},
      {Rec::Send, R"({"platform": "x", "text": "y"})", "missing field `conversationId`"},
      {Rec::Send, R"({"platform": "x", "conversationId": "y"})", "missing field `text`"},
      // array form
      {Rec::List, R"([])", "invalid length 0, expected struct ListActionsInput with 2 elements"},
      {Rec::List, R"(["a", 5, 6])", "invalid length 3, expected fewer elements in array"},
      {Rec::Send, R"([])", "invalid length 1, expected struct SendMessageInput with 6 elements"},
      {Rec::Send, R"(["reply"])", "invalid length 1, expected struct SendMessageInput with 6 elements"},
      {Rec::Send, R"(["reply", "slack", "C1"])", "invalid length 3, expected struct SendMessageInput with 6 elements"},
      {Rec::Mark, R"(["x", "y", "done"])", "invalid length 3, expected struct MarkConversationInput with 4 elements"},
      {Rec::Propose, R"([null])", "invalid type: null, expected a string"},
      // complete inputs
      {Rec::List, R"({"status": null})", ""},
      {Rec::List, R"(["snoozed"])", ""},
      {Rec::Send, R"({"platform": "slack", "conversationId": "C1", "payload": "hi"})", ""},
      {Rec::Propose, R"({"conversationId": "C1", "text": "hi"})", ""},
      {Rec::Mark, R"({"platform": "x", "conversationId": "y", "status": {"read": null}})", ""},
      {Rec::Mark, R"(["x", "y", "done", null])", ""},
  };
  for (const auto& c : cases) {
    // An expected "" stands for a successful read. The input is printed on failure because the
    // table rows have no names of their own.
    EXPECT_EQ(read_error(c.rec, c.input), c.error) << c.input;
  }
}

// Looks at the record's contents, which the refusal table cannot do: there a successful read only
// yields "".
TEST(InputReader, DefaultsAndAliasesFillTheRecord) {
  auto send = vk::SendMessageInput::from_json(Json::parse(R"({"platform": "slack", "conversationId": "C1", "payload": "hi"})"));
  ASSERT_TRUE(send) << send.error();
  EXPECT_EQ(send->type, "reply");
  // The input said payload; for this record it is the alias, and its value lands in text.
  EXPECT_EQ(send->text, "hi");
  // An absent optional key stays unset instead of becoming an empty string.
  EXPECT_FALSE(send->source_message_id);

  // The aliases run the other way here: conversationId fills target_ref and text fills payload.
  // Swapping the alias direction in either record would break callers that use the other spelling.
  auto propose = vk::ProposeActionInput::from_json(Json::parse(R"({"conversationId": "C1", "text": "hi"})"));
  ASSERT_TRUE(propose) << propose.error();
  EXPECT_EQ(propose->type, "reply");
  EXPECT_EQ(propose->target_ref, "C1");
  EXPECT_EQ(propose->payload, "hi");
  EXPECT_FALSE(propose->source_conversation_id);

  // A null status reads the same as no status. The limit is stricter: it may be left out, giving
  // 50, but a null limit is refused in the table above.
  auto list = vk::ListActionsInput::from_json(Json::parse(R"({"status": null})"));
  ASSERT_TRUE(list);
  EXPECT_FALSE(list->status);
  EXPECT_EQ(list->limit, 50);

  // Elements are matched by position, so "snoozed" is the status. The missing second element is
  // accepted because limit has a default.
  auto arr = vk::ListActionsInput::from_json(Json::parse(R"(["snoozed"])"));
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->status, "snoozed");
  EXPECT_EQ(arr->limit, 50);

  auto mark = vk::MarkConversationInput::from_json(
      Json::parse(R"({"platform": "x", "conversationId": "y", "status": "snoozed", "snoozedUntil": "2030-01-01T00:00:00Z"})"));
  ASSERT_TRUE(mark);
  EXPECT_EQ(mark->status, vk::ConversationStatus{vk::ConversationStatus::Snoozed});
  // The time comes back as the text that was given, with no change of format.
  EXPECT_EQ(mark->snoozed_until, "2030-01-01T00:00:00Z");
}

// Each accepted text must also come back from text() unchanged, so parsing and writing a status
// cannot drift apart.
TEST(ConversationStatus, ParseTakesExactlyTheFiveTexts) {
  for (std::string t : {"inbox", "done", "read", "snoozed", "excluded"}) {
    auto s = vk::ConversationStatus::parse(t);
    ASSERT_TRUE(s) << t;
    EXPECT_EQ(s->text(), t);
  }
  // Matching is exact: a capital letter, a leading space and the empty string are refused just
  // like an unknown word.
  for (std::string t : {"Done", " done", "", "archived"}) {
    auto s = vk::ConversationStatus::parse(t);
    ASSERT_FALSE(s) << t;
    EXPECT_EQ(s.error().kind, vk::CapabilityErrorKind::InvalidInput);
    // The refused text is quoted back as it was given, so the empty string yields "invalid status
    // ''" followed by the list of choices.
    EXPECT_EQ(s.error().text(),
              "invalid status '" + t + "': must be one of inbox, done, read, snoozed, excluded");
  }
}

// Adds a one-row reader to the store fixture, so that each test sees an action through the
// kernel's own column list and row reader.
class ActionRowTest : public kernel_test::StoreTest {
 protected:
  // Gives the Action, or an error text from one of three places: preparing the statement, finding
  // the row, or action_row refusing a column. The refusal tests rely on that last text being
  // passed through unchanged.
  velto::Result<vk::Action> read_one(const std::string& id) {
    // The columns come from the kernel's constant and not from a list written here, so the select
    // stays in step with what action_row expects.
    auto st = db_.prepare("SELECT " + std::string(vk::kActionColumns) + " FROM actions WHERE id = ?1");
    if (!st) return velto::fail(st.error());
    st->bind(1, id);
    auto row = st->step();
    // A step that fails and a step that finds nothing both end as "no row"; the second test of
    // *row is what catches an id that is not in the table.
    if (!row || !*row) return velto::fail("no row");
    // The statement must still stand on the row at this point, so action_row has to run after the
    // successful step and before st goes out of scope.
    return vk::action_row(*st);
  }
};

// The payload is itself JSON text, yet it must come out as a string and not as a nested object.
TEST_F(ActionRowTest, KeepsPayloadAsTextAndWritesEveryKey) {
  insert_action({.id = "act_1", .status = "proposed", .payload = R"({"summary":"x"})"});
  auto a = read_one("act_1");
  ASSERT_TRUE(a) << a.error();
  auto j = vk::to_json(*a);
  EXPECT_TRUE(j["payload"].is_string());
  EXPECT_EQ(j["payload"], R"({"summary":"x"})");
  // The action has no result, and the key is still written, with null as its value.
  EXPECT_TRUE(j["result"].is_null());
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  // Comparing vectors checks the order as well as the names: the 17 keys must be iterated in
  // exactly this sequence.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "createdBy", "type", "sourcePlatform", "sourceConversationId",
                                            "sourceMessageId", "fromConnectionId", "targetKind", "targetRef",
                                            "payload", "status", "result", "error", "createdAt", "updatedAt",
                                            "outcomeUnknown", "isSend"}));
}

// The two flags: the stored outcome beside the error, and the type one of the sends.
TEST_F(ActionRowTest, SaysWhetherTheOutcomeIsUnknownAndWhetherItSends) {
  struct Case {
    std::string type;
    int stored;
    bool unknown;
    bool send;
  };
  // The flags vary independently: "send" is a send with a known outcome, "event" is not a send but
  // has an unknown one. "Reply" shows that the type is matched with its exact case.
  const std::vector<Case> cases = {{"reply", 1, true, true},   {"send", 0, false, true},
                                   {"delegate", 1, true, true}, {"event", 1, true, false},
                                   {"Reply", 0, false, false},  {"later_add", 0, false, false}};
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    // Each case gets its own id, act_f0 to act_f5, since the earlier rows stay in the table.
    const std::string id = "act_f" + std::to_string(i);
    insert_action({.id = id, .type = c.type, .status = "failed"});
    // Every row gets the same error text while outcome_unknown differs, so the flag can only
    // follow the stored column and not the wording of the error.
    exec("UPDATE actions SET error = 'gog timed out', outcome_unknown = " + std::to_string(c.stored) + " WHERE id = '" +
         id + "'");
    auto a = read_one(id);
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(a->outcome_unknown, c.unknown) << c.type;
    // An unknown outcome does not change the status: the action still reads as Failed, and the
    // flag is the only thing that tells the two apart.
    EXPECT_EQ(a->status, vk::ActionStatus::Failed) << c.type;
    const auto j = vk::to_json(*a);
    EXPECT_EQ(j["outcomeUnknown"], c.unknown) << c.type;
    EXPECT_EQ(j["isSend"], c.send) << c.type;
  }
}

// The stored status must match a known one exactly; a different case, a leading space or an empty
// value makes the whole row unreadable instead of falling back to some default.
TEST_F(ActionRowTest, RefusesAStatusThatIsNoneOfTheSeven) {
  for (const std::string status : {"paused", "Failed", " failed", ""}) {
    insert_action({.id = "act_s", .status = "failed"});
    // The row is inserted with a valid status and then overwritten by SQL, so the bad value
    // reaches the reader through the table itself.
    exec("UPDATE actions SET status = '" + status + "' WHERE id = 'act_s'");
    auto a = read_one("act_s");
    ASSERT_FALSE(a) << status;
    // The stored value is appended as it is, so for the empty status the text ends right after the
    // colon and space.
    EXPECT_EQ(a.error(), "unknown action status: " + status);
    // Frees the id act_s, which the next round inserts again.
    exec("DELETE FROM actions WHERE id = 'act_s'");
  }
}

TEST_F(ActionRowTest, RefusesValuesThatAreNotText) {
  insert_action({.id = "act_2"});
  // An x'...' literal is a blob in SQLite, and a blob keeps its type whatever the column's
  // declared type, so the reader meets a value that is not text.
  exec("UPDATE actions SET payload = x'2a00' WHERE id = 'act_2'");
  auto a = read_one("act_2");
  ASSERT_FALSE(a);
  // Only the column's name is required in the message; the rest of its wording is left open.
  EXPECT_NE(a.error().find("payload"), std::string::npos) << a.error();
}

// The key style may change only the spelling of the keys. The two documents are walked side by
// side, so a value under the wrong name or a field out of place fails at that position.
TEST_F(ActionRowTest, ColumnNameKeysHoldTheSameValuesInTheSameOrder) {
  insert_action({.id = "act_3", .status = "approved", .target_ref = "C1", .payload = "hi"});
  auto a = read_one("act_3");
  ASSERT_TRUE(a) << a.error();
  const auto camel = vk::to_json(*a);
  const auto columns = vk::to_json(*a, vk::ActionKeys::ColumnNames);
  // The last two names are spelled alike in both styles; the other fields use the column names
  // here.
  const std::vector<std::string> names = {"id", "created_by", "type", "source_platform", "source_conversation_id",
                                          "source_message_id", "from_connection_id", "target_kind", "target_ref",
                                          "payload", "status", "result", "error", "created_at", "updated_at",
                                          "outcomeUnknown", "isSend"};
  // Both sizes must be settled before the loop, which advances c and i without checking their
  // ends. A shorter document would otherwise be read past its last element.
  ASSERT_EQ(columns.size(), names.size());
  ASSERT_EQ(camel.size(), names.size());
  auto c = camel.begin();
  size_t i = 0;
  for (auto it = columns.begin(); it != columns.end(); ++it, ++c, ++i) {
    EXPECT_EQ(it.key(), names[i]);
    EXPECT_EQ(it.value(), c.value()) << names[i];
  }
  EXPECT_EQ(columns["target_ref"], "C1");
  EXPECT_EQ(columns["status"], "approved");
  // A field the insert left unset keeps its key in this style too, with null as its value.
  EXPECT_TRUE(columns["source_platform"].is_null());
}
