/*
 * Checks when a message may be sent directly, what a permitted send records, and what marking a
 * conversation returns. The policy tests seed the ledger with earlier actions of chosen age,
 * status and recipient, then ask for a verdict on a new text. The direct-send tests go through
 * JSON input and the auto-send setting before they reach that policy, and count ledger rows to
 * show that a refusal adds none. The marking tests change one conversation several times, so each
 * result depends on the call before it.
 */
#include <gtest/gtest.h>

#include <regex>

#include "kernel_fixture.h"
#include "velto_kernel/conversation.h"

namespace vk = velto_kernel;
using velto::Json;

namespace {
const std::string kTooSoon = "Too soon since the last send — slow down.";
const std::string kSpam = "Identical message already sent to another recipient — blocked (anti-spam).";
const std::string kOff =
    "agent_autosend_enabled is off; refusing direct send. Enable Velto agent auto-send or use propose_action.";
}  // namespace

class SendPolicyTest : public kernel_test::StoreTest {
 protected:
  // Turns a verdict into text, "" meaning the send may go. A refusal of another kind, such as a
  // storage error, fails the test even if its text would match.
  std::string verdict(const std::string& target, const std::string& payload) {
    auto r = vk::can_send(db_, target, payload);
    if (r) return "";
    EXPECT_EQ(r.error().kind, vk::CapabilityErrorKind::PolicyBlocked) << r.error().text();
    return r.error().text();
  }
};

// The earlier row has the same recipient but another text, so the same-text rule cannot be what
// answers. An age of 3 seconds blocks and one of 5 passes; a time in the future blocks too, so a
// clock set back does not open the gate.
TEST_F(SendPolicyTest, SpacingCountsOnlySendsUnderWayOrDone) {
  struct Case {
    kernel_test::LedgerRow row;
    std::string verdict;
  };
  const std::vector<Case> cases = {
      {{.type = "reply", .status = "done", .updated_offset = "-3 seconds"}, kTooSoon},
      {{.type = "send", .status = "executing", .updated_offset = "-1 seconds"}, kTooSoon},
      {{.type = "reply", .status = "done", .updated_offset = "+60 seconds"}, kTooSoon},  // a time in the future
      {{.type = "reply", .status = "done", .updated_offset = "-5 seconds"}, ""},
      {{.type = "reply", .status = "approved", .updated_offset = "-1 seconds"}, ""},
      {{.type = "reply", .status = "failed", .updated_offset = "-1 seconds"}, ""},
      {{.type = "task", .status = "done", .updated_offset = "-1 seconds"}, ""},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    // One leftover row from the case before could block this one, so each case starts with an
    // empty ledger.
    exec("DELETE FROM actions");
    auto row = cases[i].row;
    row.id = "act_" + std::to_string(i);
    row.target_ref = "C1";
    row.payload = "earlier text";
    insert_action(row);
    EXPECT_EQ(verdict("C1", "new text"), cases[i].verdict) << "case " << i;
  }
}

// The offsets are hours, far beyond the spacing limit, so a refusal here can come from the
// same-text rule alone. The window lies between the two ages tried: 23 hours blocks, 25 hours
// passes.
TEST_F(SendPolicyTest, SameTextToAnotherRecipientWithinADayIsBlocked) {
  struct Case {
    std::optional<std::string> target;
    std::string offset;
    std::string status;
    std::string verdict;
  };
  const std::vector<Case> cases = {
      {"C2", "-23 hours", "done", kSpam},
      {"C2", "-25 hours", "done", ""},
      {"C1", "-1 hours", "done", ""},          // same recipient
      {"C2", "-1 hours", "proposed", ""},      // never sent
      {std::nullopt, "-1 hours", "done", kSpam},  // no target counts as another recipient
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    exec("DELETE FROM actions");
    insert_action({.id = "act_" + std::to_string(i), .type = "send", .status = cases[i].status,
                   .target_ref = cases[i].target, .payload = "hello there", .updated_offset = cases[i].offset});
    EXPECT_EQ(verdict("C1", "hello there"), cases[i].verdict) << "case " << i;
    // The same ledger row must not hold back a different text, even to a recipient that has had
    // nothing yet.
    EXPECT_EQ(verdict("C3", "other text"), "") << "case " << i;
  }
}

// Each half judges its own rule alone, so a caller can tell a send that may go later from one
// that never may; the whole policy is both, spacing first.
TEST_F(SendPolicyTest, TheHalvesJudgeApart) {
  auto text_of = [](const vk::CapResult<void>& r) {
    if (r) return std::string();
    EXPECT_EQ(r.error().kind, vk::CapabilityErrorKind::PolicyBlocked) << r.error().text();
    return r.error().text();
  };
  struct Case {
    std::string name;
    std::string offset;  // of the earlier send of the same text to C2
    std::string spacing, same_text, whole;
  };
  // The first row breaks both rules: the halves answer kTooSoon and kSpam, and the whole policy
  // gives kTooSoon because spacing is judged first. After an hour only kSpam is left, and after
  // two days neither.
  const std::vector<Case> cases = {
      {"just sent elsewhere", "-1 seconds", kTooSoon, kSpam, kTooSoon},
      {"sent elsewhere an hour ago", "-1 hours", "", kSpam, kSpam},
      {"sent elsewhere two days ago", "-48 hours", "", "", ""},
  };
  for (const auto& c : cases) {
    exec("DELETE FROM actions");
    // No status is given, so the row takes the fixture's "done" and counts as sent.
    insert_action({.id = "act_prev", .type = "send", .target_ref = "C2", .payload = "hello", .updated_offset = c.offset});
    // Spacing takes neither recipient nor text: a send to C2 also delays one to C1.
    EXPECT_EQ(text_of(vk::check_send_spacing(db_)), c.spacing) << c.name;
    EXPECT_EQ(text_of(vk::check_same_text(db_, "C1", "hello")), c.same_text) << c.name;
    EXPECT_EQ(text_of(vk::can_send(db_, "C1", "hello")), c.whole) << c.name;
  }
}

// A ledger that cannot be read must refuse the send, not pass as one without earlier sends. The
// kind is Storage, so a caller can tell this from a verdict of the policy.
TEST_F(SendPolicyTest, FailsClosedWhenTheLedgerCannotBeRead) {
  exec("DROP TABLE actions");
  auto r = vk::can_send(db_, "C1", "hi");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, vk::CapabilityErrorKind::Storage);
  EXPECT_TRUE(r.error().text().starts_with("failed to apply send policy: ")) << r.error().text();
  EXPECT_NE(r.error().text().find("no such table"), std::string::npos);
}

class DirectSendTest : public kernel_test::StoreTest {
 protected:
  vk::CapResult<vk::SendMessageOutput> send(const std::string& input_text) {
    auto in = vk::SendMessageInput::from_json(Json::parse(input_text));
    // GoogleTest evaluates the streamed text only on failure, so error() is not touched when the
    // parse succeeded.
    EXPECT_TRUE(in) << in.error();
    return vk::send_message(db_, *in);
  }
};

// The cases fix the order of the checks. With the setting absent, a bad type still answers kOff,
// so the setting comes first. Only slack C1 is stored, yet the imessage case and the id ending in
// NUL report the NUL and not an unknown conversation, so that check comes before the lookup.
TEST_F(DirectSendTest, RefusalsComeInOrderAndWriteNothing) {
  insert_conversation("slack", "C1", "General");
  struct Case {
    std::optional<std::string> setting;
    std::string input;
    vk::CapabilityErrorKind kind;
    std::string message;
  };
  // The setting must be exactly "true": "True", "1" and " true" with a leading space all leave
  // sending off.
  const std::vector<Case> cases = {
      {std::nullopt, R"({"type": "task", "platform": "slack", "conversationId": "C1", "text": "x"})",
       vk::CapabilityErrorKind::Unauthorized, kOff},
      {"True", R"({"platform": "slack", "conversationId": "C1", "text": "x"})", vk::CapabilityErrorKind::Unauthorized, kOff},
      {"1", R"({"platform": "slack", "conversationId": "C1", "text": "x"})", vk::CapabilityErrorKind::Unauthorized, kOff},
      {" true", R"({"platform": "slack", "conversationId": "C1", "text": "x"})", vk::CapabilityErrorKind::Unauthorized, kOff},
      {"true", R"({"type": "task", "platform": "slack", "conversationId": "C1", "text": "x"})",
       vk::CapabilityErrorKind::InvalidInput, "invalid direct-send action type: task"},
      {"true", R"({"platform": "slack", "conversationId": "C1", "text": " \n\t "})",
       vk::CapabilityErrorKind::InvalidInput, "message text cannot be empty"},
      {"true", R"({"platform": "slack", "conversationId": "C9", "text": "x"})", vk::CapabilityErrorKind::NotFound,
       "unknown slack conversation C9; direct sends require an existing Velto conversation"},
      // No program could be given these texts whole.
      {"true", R"({"platform": "imessage", "conversationId": "C1", "text": "line2 \u0000 tail"})",
       vk::CapabilityErrorKind::InvalidInput, "payload contains a NUL character, which cannot be sent"},
      {"true", R"({"platform": "slack", "conversationId": "C1\u0000", "text": "x"})",
       vk::CapabilityErrorKind::InvalidInput, "source_conversation_id contains a NUL character, which cannot be sent"},
      {"true", R"({"platform": "slack", "conversationId": "C1", "sourceMessageId": "m\u0000", "text": "x"})",
       vk::CapabilityErrorKind::InvalidInput, "source_message_id contains a NUL character, which cannot be sent"},
  };
  for (const auto& c : cases) {
    // Clears the value of the case before, so a case without a setting really runs with no row.
    exec("DELETE FROM settings");
    if (c.setting) set_setting("agent_autosend_enabled", *c.setting);
    auto r = send(c.input);
    ASSERT_FALSE(r) << c.input;
    EXPECT_EQ(r.error().kind, c.kind) << c.input;
    EXPECT_EQ(r.error().text(), c.message);
  }
  // Counted once after the loop, so a row written by any of the refusals would show.
  EXPECT_EQ(count("SELECT COUNT(*) FROM actions"), 0);
}

TEST_F(DirectSendTest, RecordsAnApprovedActionWithTheUntrimmedText) {
  insert_conversation("slack", "C1", "General");
  set_setting("agent_autosend_enabled", "true");
  // The text arrives under "payload" here and under "text" in the other inputs; both are accepted.
  // The blanks around it must reach the ledger, although a text of blanks alone is refused.
  auto r = send(R"({"type": "send", "platform": "slack", "conversationId": "C1", "sourceMessageId": "m1", "payload": "  hi there \n"})");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(std::regex_match(r->id, std::regex("act_[0-9a-f]{12}")));
  EXPECT_EQ(r->status, "approved");
  EXPECT_TRUE(r->queued);
  EXPECT_EQ(r->note,
            "Velto desktop auto-send is enabled; the desktop executor will perform the send through the platform "
            "transport.");
  auto st = db_.prepare(
      "SELECT created_by, target_kind, target_ref, source_conversation_id, payload, status, type, source_message_id, "
      "from_connection_id FROM actions WHERE id = ?1");
  ASSERT_TRUE(st);
  st->bind(1, r->id);
  // value_or(false) makes a failed step and a missing row fail alike, before any column is read.
  ASSERT_TRUE(st->step().value_or(false));
  EXPECT_EQ(st->text(0), "quarn_direct");
  EXPECT_EQ(st->text(1), "person");
  // The input names no separate target, so the conversation id fills both target_ref and
  // source_conversation_id.
  EXPECT_EQ(st->text(2), "C1");
  EXPECT_EQ(st->text(3), "C1");
  EXPECT_EQ(st->text(4), "  hi there \n");
  EXPECT_EQ(st->text(5), "approved");
  EXPECT_EQ(st->text(6), "send");
  EXPECT_EQ(st->text(7), "m1");
  EXPECT_TRUE(st->is_null(8));
}

TEST_F(DirectSendTest, ThePolicyGuardsTheSend) {
  insert_conversation("slack", "C1", "General");
  set_setting("agent_autosend_enabled", "true");
  // One second old, with the same text to another recipient, this row breaks both rules; the error
  // expected below is the spacing one.
  insert_action({.id = "act_prev", .status = "done", .target_ref = "C2", .payload = "hi", .updated_offset = "-1 seconds"});
  auto r = send(R"({"platform": "slack", "conversationId": "C1", "text": "hi"})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, vk::CapabilityErrorKind::PolicyBlocked);
  EXPECT_EQ(r.error().text(), kTooSoon);
  // The one row is the earlier send; the blocked one left nothing behind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM actions"), 1);
}

class MarkTest : public kernel_test::StoreTest {
 protected:
  vk::MarkConversationOutput mark(const std::string& status, std::optional<std::string> until = std::nullopt) {
    auto s = vk::ConversationStatus::parse(status);
    EXPECT_TRUE(s);
    // The conversation is fixed to slack C1, so successive calls in a test act on the same row.
    auto r = vk::mark_conversation(db_, {"slack", "C1", *s, until});
    EXPECT_TRUE(r) << r.error().text();
    return r.value_or(vk::MarkConversationOutput{});
  }
};

// The first mark finds no row and so has no previous state. Each later one returns status and
// snooze as they were before it wrote, which is what a caller needs to undo the change.
TEST_F(MarkTest, ReturnsTheStateItReplaced) {
  auto first = mark("snoozed", "2030-01-01T09:00:00Z");
  EXPECT_TRUE(first.ok);
  EXPECT_EQ(first.status, "snoozed");
  EXPECT_FALSE(first.previous);

  auto second = mark("done");
  ASSERT_TRUE(second.previous);
  EXPECT_EQ(*second.previous, (vk::ConversationState{"snoozed", "2030-01-01T09:00:00Z"}));
  // "done" was marked without a time, so the old snooze must be gone from the row and not just
  // from the result.
  EXPECT_EQ(count("SELECT COUNT(*) FROM conversation_status WHERE snoozed_until IS NULL AND status = 'done'"), 1);

  auto third = mark("inbox");
  ASSERT_TRUE(third.previous);
  EXPECT_EQ(*third.previous, (vk::ConversationState{"done", std::nullopt}));
  // "inbox" is stored as a status like the others; marking it does not delete the row.
  EXPECT_EQ(count("SELECT COUNT(*) FROM conversation_status WHERE status = 'inbox'"), 1);
  // The dump is compared as text, so the member order counts, and a missing snooze must appear as
  // null and not be left out.
  EXPECT_EQ(vk::to_json(third).dump(),
            R"({"ok":true,"platform":"slack","conversationId":"C1","status":"inbox","previous":{"status":"done","snoozedUntil":null}})");
}

TEST_F(MarkTest, KeepsTheAccountOnUpdate) {
  // Written with plain SQL because mark() has no way to give an account. An update that replaced
  // the whole row would lose 'acc'.
  exec("INSERT INTO conversation_status (platform, conversation_id, account_id, status) VALUES ('slack', 'C1', 'acc', 'read')");
  auto out = mark("excluded");
  ASSERT_TRUE(out.previous);
  EXPECT_EQ(out.previous->status, "read");
  EXPECT_EQ(count("SELECT COUNT(*) FROM conversation_status WHERE account_id = 'acc' AND status = 'excluded'"), 1);
}
