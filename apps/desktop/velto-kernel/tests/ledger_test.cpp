/*
 * Checks the ledger of actions from two levels: proposing and listing through JSON inputs, and the
 * plain insert and update beneath them. The upper tests cover the rules of each action type and
 * the order, filter and limit of a list. The lower ones compare whole stored rows, so a column
 * changed by mistake shows as well as one left unchanged. They also follow the rules that tie
 * status, error and outcome_unknown together, and the refusal of texts holding a NUL.
 */
#include <gtest/gtest.h>

#include <regex>

#include <fmt/format.h>

#include "kernel_fixture.h"
#include "velto_kernel/ledger.h"

namespace vk = velto_kernel;
using velto::Json;

class LedgerTest : public kernel_test::StoreTest {
 protected:
  vk::CapResult<vk::ProposedActionOutput> propose(const std::string& input_text) {
    auto in = vk::ProposeActionInput::from_json(Json::parse(input_text));
    // Parsing must succeed even for the inputs that are refused later, so a refusal seen by the
    // tests comes from propose_action and not from the JSON reader.
    EXPECT_TRUE(in) << in.error();
    return vk::propose_action(db_, "quarn", *in);
  }
};

// Type, platform and rsvp answer are matched exactly: "Reply", "reply " and "Instagram" are all
// refused. A missing type is accepted and handled as a reply.
TEST_F(LedgerTest, ProposeChecksEachTypesRequirements) {
  struct Case {
    std::string input;
    std::string error;  // "" when accepted
  };
  const std::vector<Case> cases = {
      {R"({"type": "reply"})", "reply actions require payload"},
      {R"({"type": "Reply", "payload": "x"})", "invalid action type: Reply"},
      {R"({"type": "send"})", "send actions require payload"},
      {R"({"type": "delegate"})", "delegate actions require payload"},
      {R"({"type": "event"})", "event actions require a JSON payload"},
      {R"({"type": "rsvp", "sourceConversationId": "ev1", "payload": "maybe"})",
       "rsvp payload must be accepted|declined|tentative|needsAction"},
      {R"({"type": "rsvp", "sourceConversationId": "ev1"})", "rsvp payload must be accepted|declined|tentative|needsAction"},
      {R"({"type": "rsvp", "payload": "accepted"})", "rsvp actions require sourceConversationId (the calendar event id)"},
      {R"({"type": "follow", "sourcePlatform": "instagram"})",
       "follow actions require targetRef or payload with an Instagram username"},
      {R"({"type": "follow", "sourcePlatform": "Instagram", "targetRef": "bob"})",
       "follow actions currently require sourcePlatform='instagram'"},
      {R"({"type": "follow", "targetRef": "bob"})", "follow actions currently require sourcePlatform='instagram'"},
      {R"({"type": "later_done", "sourceConversationId": "C1"})",
       "later_done actions require sourceConversationId and sourceMessageId"},
      {R"({"type": "later_add", "sourceMessageId": "m1"})",
       "later_add actions require sourceConversationId and sourceMessageId"},
      {R"({"type": "reply "})", "invalid action type: reply "},
      // accepted: a present field counts whatever its text
      {R"({"payload": "hi"})", ""},
      {R"({"type": "reply", "payload": ""})", ""},
      {R"({"type": "task"})", ""},
      {R"({"type": "enrich"})", ""},
      {R"({"type": "event", "payload": "not json at all"})", ""},
      {R"({"type": "rsvp", "sourceConversationId": "ev1", "payload": "needsAction"})", ""},
      {R"({"type": "follow", "sourcePlatform": "instagram", "payload": "bob"})", ""},
      {R"({"type": "later_add", "sourceConversationId": "C1", "sourceMessageId": "m1"})", ""},
  };
  int accepted = 0;
  for (const auto& c : cases) {
    auto r = propose(c.input);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.input << ": " << r.error().text();
      ++accepted;
    } else {
      // ASSERT, not EXPECT: the next lines read error(), which needs a result that failed.
      ASSERT_FALSE(r) << c.input;
      EXPECT_EQ(r.error().kind, vk::CapabilityErrorKind::InvalidInput);
      EXPECT_EQ(r.error().text(), c.error) << c.input;
    }
  }
  // Refusals touch nothing.
  EXPECT_EQ(count("SELECT COUNT(*) FROM actions"), accepted);
}

TEST_F(LedgerTest, ProposedRowTakesTheTargetAndActor) {
  struct Case {
    std::string input;
    std::optional<std::string> target_ref;
  };
  // An explicit targetRef wins over the source conversation: "a" with "b" gives "b". Without one
  // the conversation is the target, whether it came as conversationId or sourceConversationId, and
  // with neither the column stays NULL.
  const std::vector<Case> cases = {
      {R"({"conversationId": "C1", "payload": "x"})", "C1"},
      {R"({"sourceConversationId": "a", "targetRef": "b", "payload": "x"})", "b"},
      {R"({"sourceConversationId": "a", "payload": "x"})", "a"},
      {R"({"payload": "x"})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = propose(c.input);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_TRUE(std::regex_match(r->id, std::regex("act_[0-9a-f]{12}"))) << r->id;
    EXPECT_EQ(r->status, "proposed");
    auto st = db_.prepare("SELECT target_ref, created_by, target_kind, status, type FROM actions WHERE id = ?1");
    ASSERT_TRUE(st);
    st->bind(1, r->id);
    ASSERT_TRUE(st->step().value_or(false));
    // opt_text keeps NULL apart from an empty text, which the last case needs.
    EXPECT_EQ(st->opt_text(0), c.target_ref) << c.input;
    EXPECT_EQ(st->text(1), "quarn");
    EXPECT_EQ(st->text(2), "person");
    EXPECT_EQ(st->text(3), "proposed");
    // None of the inputs names a type, so this is the default being stored.
    EXPECT_EQ(st->text(4), "reply");
  }
}

TEST_F(LedgerTest, ListIsNewestFirstFilteredAndLimited) {
  // Row i is created at second i of one minute, so no two times are equal and the order is fixed.
  // Odd rows are "done" and even ones "proposed", 30 of each.
  for (int i = 0; i < 60; ++i) {
    insert_action({.id = fmt::format("act_{:03}", i),
                   .status = i % 2 ? "done" : "proposed",
                   .created_at = fmt::format("2026-01-01 00:{:02}:{:02}", i / 60, i % 60)});
  }
  struct Case {
    std::string input;
    size_t size;
    std::string first_id;
  };
  // Without a limit 50 of the 60 rows come back, while a limit of 0 means none and not the
  // default. Among the proposed rows the newest is the last even one, act_058. The status filter
  // is case-sensitive, so "Proposed" finds nothing.
  const std::vector<Case> cases = {
      {R"({})", 50, "act_059"},
      {R"({"limit": 0})", 0, ""},
      {R"({"limit": 3})", 3, "act_059"},
      {R"({"status": "proposed", "limit": 100})", 30, "act_058"},
      {R"({"status": "Proposed"})", 0, ""},
  };
  for (const auto& c : cases) {
    auto in = vk::ListActionsInput::from_json(Json::parse(c.input));
    ASSERT_TRUE(in);
    auto r = vk::list_actions(db_, *in);
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_EQ(r->size(), c.size) << c.input;
    if (!r->empty()) {
      EXPECT_EQ(r->front().id, c.first_id);
    }
    // Strictly greater: the times are all different, so an equal pair would mean a row listed
    // twice.
    for (size_t i = 1; i < r->size(); ++i) EXPECT_GT((*r)[i - 1].created_at, (*r)[i].created_at);
  }
}

TEST_F(LedgerTest, ListFailsWholeOnAnUnreadableRow) {
  insert_action({.id = "act_a"});
  insert_action({.id = "act_b"});
  // Puts a blob where text is expected. act_a could still be read, but a list that silently left
  // out act_b would look complete, so the whole call must fail.
  exec("UPDATE actions SET result = x'00ff' WHERE id = 'act_b'");
  auto r = vk::list_actions(db_, vk::ListActionsInput{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, vk::CapabilityErrorKind::Storage);
  EXPECT_TRUE(r.error().text().starts_with("failed to read action: ")) << r.error().text();
}

class LedgerWriteTest : public kernel_test::StoreTest {
 protected:
  // The stored columns of one action, joined by "|" (NULL as "NULL").
  std::string row_of(const std::string& id) {
    // quote() puts text in single quotes and writes NULL bare, so an empty payload reads '' and a
    // missing one NULL. The last field is 1 while both timestamps are equal and turns 0 once
    // updated_at alone has moved.
    auto st = db_.prepare(
        "SELECT created_by || '|' || type || '|' || quote(source_platform) || '|' || quote(source_conversation_id) || "
        "'|' || quote(source_message_id) || '|' || quote(from_connection_id) || '|' || quote(target_kind) || '|' || "
        "quote(target_ref) || '|' || quote(payload) || '|' || status || '|' || quote(result) || '|' || quote(error) "
        "|| '|' || (created_at = updated_at) FROM actions WHERE id = ?1");
    // A failed prepare comes back as the row text, so the comparison in the test prints the SQLite
    // message.
    if (!st) return st.error();
    st->bind(1, id);
    if (!st->step().value_or(false)) return "no row";
    return st->text(0);
  }
};

// This level does not apply the rules of propose_action: a reply without payload and even an empty
// type are stored. Fields not given become NULL, while an empty payload stays an empty text.
TEST_F(LedgerWriteTest, InsertStoresEveryGivenColumnInTheGivenStatus) {
  struct Case {
    vk::NewAction action;
    vk::ActionStatus status;
    std::string row;
  };
  const std::vector<Case> cases = {
      {{.created_by = "user", .type = "reply"}, vk::ActionStatus::Proposed, "user|reply|NULL|NULL|NULL|NULL|NULL|NULL|NULL|proposed|NULL|NULL|1"},
      {{.created_by = "quarn_direct", .type = "send", .source_platform = "slack", .source_conversation_id = "C1",
        .source_message_id = "m1", .from_connection_id = "conn_1", .target_kind = "person", .target_ref = "C1",
        .payload = "hi"},
       vk::ActionStatus::Approved,
       "quarn_direct|send|'slack'|'C1'|'m1'|'conn_1'|'person'|'C1'|'hi'|approved|NULL|NULL|1"},
      {{.created_by = "", .type = "", .payload = ""}, vk::ActionStatus::Proposed, "||NULL|NULL|NULL|NULL|NULL|NULL|''|proposed|NULL|NULL|1"},
  };
  for (const auto& c : cases) {
    auto id = vk::insert_action(db_, c.action, c.status, {"draw: ", "insert: "});
    ASSERT_TRUE(id) << id.error();
    EXPECT_TRUE(std::regex_match(*id, std::regex("act_[0-9a-f]{12}"))) << *id;
    EXPECT_EQ(row_of(*id), c.row);
  }
}

TEST_F(LedgerWriteTest, FailuresCarryTheCallersContext) {
  exec("DROP TABLE actions");
  // With no context given, the SQLite text stands alone; below, the second prefix of the pair goes
  // in front of a failed insert.
  auto plain = vk::insert_action(db_, {.created_by = "quarn", .type = "follow"}, vk::ActionStatus::Proposed, {});
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error(), "no such table: actions");
  auto named = vk::insert_action(db_, {.created_by = "user", .type = "reply"}, vk::ActionStatus::Proposed, {"draw: ", "insert: "});
  ASSERT_FALSE(named);
  EXPECT_EQ(named.error(), "insert: no such table: actions");
  // A failed statement is an error, unlike an update that matches no row, which succeeds with
  // false.
  auto update = vk::update_action(db_, "act_1", {.status = vk::ActionStatus::Done}, "update: ");
  ASSERT_FALSE(update);
  EXPECT_EQ(update.error(), "update: no such table: actions");
}

// Each change meets a row holding result 'r0' and error 'e0'. Fields not given keep those values,
// with one exception: reaching "done" clears the error. With only_from set, a row in another
// status is left as it was, its updated_at included, and the call returns false.
TEST_F(LedgerWriteTest, UpdateWritesOnlyWhatIsGivenAndHonoursItsStatusCondition) {
  struct Case {
    std::string name;
    std::string status;  // before
    vk::ActionChange change;
    bool changed;
    std::string row;  // after; "|0" at the end: updated_at was refreshed
  };
  const std::vector<Case> cases = {
      // A send that went out after an earlier failure is no failure.
      {"done keeps no error", "approved", {.status = vk::ActionStatus::Done}, true,
       "user|reply|NULL|NULL|NULL|NULL|NULL|NULL|'old'|done|'r0'|NULL|0"},
      {"done from its claim, with a result", "executing",
       {.status = vk::ActionStatus::Done, .result = "r1", .only_from = vk::ActionStatus::Executing}, true,
       "user|reply|NULL|NULL|NULL|NULL|NULL|NULL|'old'|done|'r1'|NULL|0"},
      {"any other status keeps the error", "executing", {.status = vk::ActionStatus::Failed, .result = "r1"}, true,
       "user|reply|NULL|NULL|NULL|NULL|NULL|NULL|'old'|failed|'r1'|'e0'|0"},
      {"result and error", "executing", {.status = vk::ActionStatus::Failed, .result = "r1", .error = "e1"}, true,
       "user|reply|NULL|NULL|NULL|NULL|NULL|NULL|'old'|failed|'r1'|'e1'|0"},
      {"done refused by its condition keeps the error", "failed",
       {.status = vk::ActionStatus::Done, .only_from = vk::ActionStatus::Executing}, false,
       "user|reply|NULL|NULL|NULL|NULL|NULL|NULL|'old'|failed|'r0'|'e0'|1"},
      {"payload of a draft", "proposed", {.payload = "new", .only_from = vk::ActionStatus::Proposed}, true,
       "user|reply|NULL|NULL|NULL|NULL|NULL|NULL|'new'|proposed|'r0'|'e0'|0"},
      {"draft change of a non-draft", "done", {.status = vk::ActionStatus::Cancelled, .only_from = vk::ActionStatus::Proposed}, false,
       "user|reply|NULL|NULL|NULL|NULL|NULL|NULL|'old'|done|'r0'|'e0'|1"},
      {"status condition is exact", "Proposed", {.status = vk::ActionStatus::Approved, .only_from = vk::ActionStatus::Proposed}, false,
       "user|reply|NULL|NULL|NULL|NULL|NULL|NULL|'old'|Proposed|'r0'|'e0'|1"},
  };
  for (const auto& c : cases) {
    auto id = vk::insert_action(db_, {.created_by = "user", .type = "reply", .payload = "old"},
                                vk::ActionStatus::Proposed, {});
    ASSERT_TRUE(id) << id.error();
    // Plain SQL can set a status such as "Proposed", which the enum does not write. Both
    // timestamps get the same old value, so a row left alone ends in 1 and a written one in 0.
    exec("UPDATE actions SET status = '" + c.status + "', result = 'r0', error = 'e0', created_at = '2000-01-01 00:00:00', updated_at = "
         "'2000-01-01 00:00:00' WHERE id = '" + *id + "'");
    auto changed = vk::update_action(db_, *id, c.change, "");
    // Checks that the statement ran; whether it changed the row is the bool inside, compared next.
    ASSERT_TRUE(changed) << c.name << ": " << changed.error();
    EXPECT_EQ(*changed, c.changed) << c.name;
    EXPECT_EQ(row_of(*id), c.row) << c.name;
  }
  // An unknown id gives the same false as a refused condition, so the result alone does not tell a
  // caller which of the two it was.
  auto missing = vk::update_action(db_, "act_000000000000", {.status = vk::ActionStatus::Done}, "");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
}

// Whether a send may have gone out is written with every error and goes with it: a change
// that writes no error keeps it, and "done" clears it.
TEST_F(LedgerWriteTest, TheUnknownOutcomeGoesWithTheError) {
  auto id = vk::insert_action(db_, {.created_by = "quarn", .type = "reply", .payload = "hi"}, vk::ActionStatus::Approved, {});
  ASSERT_TRUE(id) << id.error();
  using S = vk::ActionStatus;
  struct Step {
    std::string name;
    vk::ActionChange change;
    std::string row;  // status|error|outcome_unknown afterwards
  };
  // The steps act on one row and build on each other, so their order matters. The first failure
  // sets the flag to 1, and claiming the action and putting it back keep it. The next failure
  // writes a new error without the flag, which resets it to 0. A flag given without an error is
  // ignored, so the 1 before it stays.
  const std::vector<Step> steps = {
      {"failed, in doubt", {.status = S::Failed, .error = "gog timed out", .outcome_unknown = true, .only_from = S::Approved},
       "failed|gog timed out|1"},
      {"claimed again", {.status = S::Executing, .only_from = S::Failed}, "executing|gog timed out|1"},
      {"put back", {.status = S::Failed, .only_from = S::Executing}, "failed|gog timed out|1"},
      {"refused by its condition", {.status = S::Failed, .error = "x", .only_from = S::Done}, "failed|gog timed out|1"},
      {"failed again, nothing sent", {.status = S::Failed, .error = "Slack refused the message"},
       "failed|Slack refused the message|0"},
      {"in doubt again", {.error = "outcome unknown: x", .outcome_unknown = true}, "failed|outcome unknown: x|1"},
      {"the flag alone writes nothing", {.outcome_unknown = false}, "failed|outcome unknown: x|1"},
      {"sent on a retry", {.status = S::Done, .result = "gm_2"}, "done||0"},
  };
  for (const auto& s : steps) {
    // This passes for a refused change too, since that is a success holding false; the row
    // compared below shows that nothing was written.
    ASSERT_TRUE(vk::update_action(db_, *id, s.change, "")) << s.name;
    // ifnull is needed because joining a NULL with || makes the whole text NULL; a cleared error
    // therefore reads as nothing between the bars, as in "done||0".
    auto st = db_.prepare("SELECT status || '|' || ifnull(error, '') || '|' || outcome_unknown FROM actions WHERE id = ?1");
    ASSERT_TRUE(st);
    st->bind(1, *id);
    ASSERT_TRUE(st->step().value_or(false));
    EXPECT_EQ(st->text(0), s.row) << s.name;
  }
}

// A text with a NUL would reach a program cut at it while the action reads "done": every
// column a transport passes on, and the members of an event's JSON, are refused at the
// ledger, and nothing is written.
TEST_F(LedgerWriteTest, TextsNoProgramCanCarryAreRefused) {
  // The length is given because a string built from the bare literal would stop at the NUL and be
  // empty.
  const std::string nul("\0", 1);
  auto refusal = [](const std::string& what) { return what + " contains a NUL character, which cannot be sent"; };
  struct Case {
    std::string name;
    vk::NewAction action;
    std::string error;  // "" when accepted
  };
  const std::vector<Case> cases = {
      {"a text message", {.type = "reply", .payload = "line1\nline2 " + nul + " tail"}, refusal("payload")},
      {"the recipient", {.type = "reply", .target_ref = "+47" + nul + "1", .payload = "hi"}, refusal("target_ref")},
      {"the event id", {.type = "rsvp", .source_conversation_id = "ev" + nul, .payload = "accepted"},
       refusal("source_conversation_id")},
      {"the platform", {.type = "send", .source_platform = "email" + nul}, refusal("source_platform")},
      {"the message answered", {.type = "reply", .source_message_id = nul}, refusal("source_message_id")},
      {"the sending account", {.type = "reply", .from_connection_id = "c" + nul}, refusal("from_connection_id")},
      {"the target kind", {.type = "reply", .target_kind = nul}, refusal("target_kind")},
      {"the type", {.type = "reply" + nul + "x"}, refusal("type")},
      {"an event's description", {.type = "event", .payload = R"({"from":"a","to":"b","description":"x\u0000y"})"},
       refusal("payload member \"description\"")},
      {"an event's attendee", {.type = "event", .payload = R"({"from":"a","to":"b","attendees":["a@x","b\u0000@x"]})"},
       refusal("payload member \"attendees\"")},
      {"an event's nested text", {.type = "event", .payload = R"({"from":"a","to":"b","extra":{"k":["\u0000"]}})"},
       refusal("payload member \"extra\"")},
      {"an event's member name", {.type = "event", .payload = R"({"from":"a","to":"b","x\u0000":1})"},
       refusal("payload member \"x\\u0000\"")},
      {"an event that is not an object", {.type = "event", .payload = R"(["\u0000"])"}, refusal("payload")},
      // Accepted: the escape is six plain characters for every transport that does not read JSON.
      {"an escape in a text message", {.type = "reply", .payload = R"({"text":"\u0000"})"}, ""},
      {"an event that is not JSON", {.type = "event", .payload = "not json \\u0000"}, ""},
      {"an event without NUL", {.type = "event", .payload = R"({"from":"a","to":"b","summary":"Tea"})"}, ""},
      {"the creator is not passed on", {.created_by = "x" + nul, .type = "task"}, ""},
  };
  int accepted = 0;
  for (const auto& c : cases) {
    // Adds the case name to every failure in this round of the loop.
    SCOPED_TRACE(c.name);
    // The check asked on its own must agree with the insert below, so a caller can learn the
    // reason before it writes. No finding becomes "", the mark of an accepted case.
    EXPECT_EQ(vk::unsendable_text(c.action).value_or(""), c.error);
    auto id = vk::insert_action(db_, c.action, vk::ActionStatus::Approved, {"draw: ", "insert: "});
    if (c.error.empty()) {
      EXPECT_TRUE(id) << id.error();
      ++accepted;
    } else {
      ASSERT_FALSE(id);
      // The refusal carries neither "draw: " nor "insert: ", as those prefixes are not put on a
      // rejected text.
      EXPECT_EQ(id.error(), c.error);
    }
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM actions"), accepted);

  // Through the capability: refused as invalid input.
  auto in = vk::ProposeActionInput::from_json(Json::parse(R"({"type":"reply","conversationId":"C1","text":"a\u0000b"})"));
  ASSERT_TRUE(in) << in.error();
  auto proposed = vk::propose_action(db_, "quarn", *in);
  ASSERT_FALSE(proposed);
  // Compares text and kind together: the fault lies in the input, so the kind must not be Storage.
  EXPECT_EQ(proposed.error(), (vk::CapabilityError{refusal("payload"), vk::CapabilityErrorKind::InvalidInput}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM actions"), accepted);
}

// A change carries no type, so how strictly its payload is judged depends on the stored action:
// the same escape is refused for the event and accepted for the reply.
TEST_F(LedgerWriteTest, AnEditNoProgramCanCarryIsRefusedAndTheDraftKept) {
  auto reply = vk::insert_action(db_, {.created_by = "user", .type = "reply", .payload = "old"}, vk::ActionStatus::Proposed, {});
  auto event = vk::insert_action(db_, {.created_by = "user", .type = "event", .payload = R"({"from":"a","to":"b"})"},
                                 vk::ActionStatus::Proposed, {});
  ASSERT_TRUE(reply && event);
  // Equal old times make row_of end in 1, so a refused edit that still refreshed updated_at would
  // show in the comparison below.
  exec("UPDATE actions SET created_at = '2000-01-01 00:00:00', updated_at = '2000-01-01 00:00:00'");
  const std::string before_reply = row_of(*reply), before_event = row_of(*event);
  struct Case {
    std::string id;
    std::string payload;
    std::string error;
  };
  // The length 10 counts the NUL in the middle: four characters, the NUL, then five more. The last
  // case names an action that does not exist and still gets the NUL error, not the false of a
  // missing row.
  const std::vector<Case> cases = {
      {*reply, std::string("new \0 text", 10), "payload contains a NUL character, which cannot be sent"},
      {*event, R"({"from":"a","to":"b","location":"\u0000"})",
       "payload member \"location\" contains a NUL character, which cannot be sent"},
      {"act_000000000000", std::string("\0", 1), "payload contains a NUL character, which cannot be sent"},
  };
  for (const auto& c : cases) {
    // Both stored drafts are still "proposed", so the condition would let the edit through and the
    // text alone is the reason for the refusal. The "update: " context is not put in front of it.
    auto changed = vk::update_action(db_, c.id, {.payload = c.payload, .only_from = vk::ActionStatus::Proposed}, "update: ");
    ASSERT_FALSE(changed) << c.id;
    EXPECT_EQ(changed.error(), c.error);
  }
  EXPECT_EQ(row_of(*reply), before_reply);
  EXPECT_EQ(row_of(*event), before_event);
  // The escape is plain text in a message's payload.
  auto plain = vk::update_action(db_, *reply, {.payload = R"(\u0000)"}, "");
  ASSERT_TRUE(plain) << plain.error();
  // True means the draft was really changed, not merely that the statement ran.
  EXPECT_TRUE(*plain);
}
