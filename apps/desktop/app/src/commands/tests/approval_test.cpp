// Approving and rejecting actions as the page does, through the headless harness: each kind
// and transport with its answer and stored outcome, the command files queued for the
// browser extension, Gmail against the fake gog and iMessage against the fake osascript over
// a Messages database under the test's HOME, and the claim that lets one approval only
// carry an action out.
#include <gtest/gtest.h>

#include "approval_fixture.h"
#include "commands/transports.h"

namespace {

using commands_testing::Json;
using commands_testing::send_message;

class Approval : public commands_testing::ApprovalStore {};

TEST_F(Approval, EachKindAndOutcomeWithItsAnswer) {
  struct Case {
    std::string name;
    std::vector<std::string> columns;  // type, platform, target, payload as SQL; status
    std::string error;                 // answered; empty: the record is answered
    Json stored;                       // status, result, error afterwards
    std::vector<Json> outbox;
  };
  const Json proposed = {{"status", "proposed"}, {"result", nullptr}, {"error", nullptr}};
  const Json executing = {{"status", "executing"}, {"result", nullptr}, {"error", nullptr}};
  const std::vector<Case> cases = {
      {"a task is only approved", {"task", "NULL", "NULL", "NULL", "proposed"}, "",
       {{"status", "approved"}, {"result", nullptr}, {"error", nullptr}}, {}},
      {"a Slack reply goes to the extension with its workspace",
       {"reply", "'slack'", "'C1'", "'On my way'", "proposed"}, "", executing,
       {send_message("act_case", "C1", "slack", "On my way", "acme")}},
      {"an empty text is the policy's and the transport's to judge", {"reply", "'slack'", "'C2'", "''", "proposed"},
       "", executing, {send_message("act_case", "C2", "slack", "", "acme")}},
      {"a failed send is retried", {"send", "'slack'", "'C1'", "'again'", "failed"}, "", executing,
       {send_message("act_case", "C1", "slack", "again", "acme")}},
      {"no browser for the conversation's account", {"reply", "'slack'", "'C3'", "'x'", "proposed"}, "",
       {{"status", "failed"}, {"result", nullptr}, {"error", "No connected browser for slack sender account conn_paused"}},
       {}},
      {"no browser for the platform", {"send", "'linkedin'", "'p1'", "'x'", "proposed"}, "",
       {{"status", "failed"}, {"result", nullptr}, {"error", "No connected browser for linkedin"}}, {}},
      {"an Instagram follow", {"follow", "'instagram'", "NULL", "'ana'", "proposed"}, "", executing,
       {{{"actionId", "act_case"}, {"platform", "instagram"}, {"type", "follow_user"}, {"username", "ana"}}}},
      {"a follow elsewhere", {"follow", "'tiktok'", "'ana'", "NULL", "proposed"},
       "follow is only supported for instagram", proposed, {}},
      {"a follow of no one", {"follow", "'instagram'", "NULL", "NULL", "proposed"},
       "Action missing platform/target to follow", proposed, {}},
      {"a send without text", {"reply", "'slack'", "'C1'", "NULL", "proposed"},
       "Action missing platform/target/payload to send", proposed, {}},
      {"a send without platform", {"send", "NULL", "'C1'", "'x'", "proposed"},
       "Action missing platform/target/payload to send", proposed, {}},
      {"a Later change without its message", {"later_add", "'slack'", "'C1'", "NULL", "proposed"},
       "Later action missing channel/ts", proposed, {}},
      {"a calendar answer", {"rsvp", "'calendar'", "'ev1'", "'accepted'", "proposed"},
       "Calendar sending is not available yet", proposed, {}},
      {"a new calendar event", {"event", "'calendar'", "NULL", "'{}'", "proposed"},
       "Calendar sending is not available yet", proposed, {}},
      {"a WhatsApp reply", {"reply", "'whatsapp'", "'g1@g.us'", "'hi'", "proposed"},
       "WhatsApp sending is not available yet", proposed, {}},
      {"a done action is not sent again", {"reply", "'slack'", "'C1'", "'x'", "done"},
       "Only proposed or failed actions can be approved (act_case is done)",
       {{"status", "done"}, {"result", nullptr}, {"error", nullptr}}, {}},
      {"a cancelled action stays cancelled", {"task", "NULL", "NULL", "NULL", "cancelled"},
       "Only proposed or failed actions can be approved (act_case is cancelled)",
       {{"status", "cancelled"}, {"result", nullptr}, {"error", nullptr}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    seed("DELETE FROM actions");
    action("act_case", c.columns[0], c.columns[1], c.columns[2], c.columns[3], c.columns[4]);
    auto a = run({approve("act_case")});
    ASSERT_EQ(a.size(), 1u);
    if (c.error.empty()) {
      ASSERT_TRUE(a[0].contains("ok")) << a[0];
      EXPECT_EQ(a[0]["ok"]["id"], "act_case");
      EXPECT_EQ(a[0]["ok"]["status"], c.stored["status"]);
      EXPECT_EQ(a[0]["ok"]["error"], c.stored["error"]);
    } else {
      EXPECT_EQ(a[0], (Json{{"error", c.error}}));
    }
    EXPECT_EQ(stored("act_case"), c.stored);
    EXPECT_EQ(take_outbox(), c.outbox);
  }
  EXPECT_TRUE(gog_.calls().empty());
  EXPECT_TRUE(osascript_runs().empty());
}

TEST_F(Approval, LaterChangeIdsAndRefusals) {
  action("act_later", "later_done", "'slack'", "'C1'", "NULL", "proposed", ", source_message_id", ", '300'");
  action("act_done", "reply", "'slack'", "'C1'", "'x'", "done");
  action("act_p", "reply", "'slack'", "'C9'", "'x'");
  auto a = run({approve("act_later"), approve("act_nope"), approve("act_done", false), approve("act_p", false),
                approve("act_p", false), approve("act_nope", false)});
  EXPECT_EQ(a[0]["ok"]["status"], "executing");
  EXPECT_EQ(take_outbox(), (std::vector<Json>{{{"actionId", "act_later"},
                                               {"conversationId", "C1"},
                                               {"op", "done"},
                                               {"platform", "slack"},
                                               {"ts", "300"},
                                               {"type", "later_write"},
                                               {"workspaceHint", "acme"}}}));
  EXPECT_EQ(a[1], (Json{{"error", "No action act_nope"}}));
  EXPECT_EQ(a[2], (Json{{"error", "Only proposed or failed actions can be rejected (act_done is done)"}}));
  EXPECT_EQ(a[3]["ok"]["status"], "rejected");
  EXPECT_EQ(a[4], (Json{{"error", "Only proposed or failed actions can be rejected (act_p is rejected)"}}));
  EXPECT_EQ(a[5], (Json{{"error", "Failed to load action: Query returned no rows"}}));
  EXPECT_EQ(stored("act_done")["status"], "done");
}

TEST_F(Approval, ApprovingTwiceSendsOnce) {
  action("act_twice", "reply", "'slack'", "'C1'", "'once'");
  auto a = run({approve("act_twice"), approve("act_twice")});
  EXPECT_EQ(a[0]["ok"]["status"], "executing");
  EXPECT_EQ(a[1], (Json{{"error", "Only proposed or failed actions can be approved (act_twice is executing)"}}));
  EXPECT_EQ(take_outbox(), (std::vector<Json>{send_message("act_twice", "C1", "slack", "once", "acme")}));
}

TEST_F(Approval, TheSendPolicyRefusesBeforeAnythingIsClaimed) {
  seed("INSERT INTO actions (id, created_by, type, target_ref, payload, status, updated_at) VALUES "
       "('act_sent', 'user', 'reply', 'D7', 'same text', 'done', datetime('now', '-1 hour'))");
  action("act_dup", "reply", "'slack'", "'C1'", "'same text'");
  action("act_next", "reply", "'slack'", "'C2'", "'other text'");
  auto a = run({approve("act_dup")});
  EXPECT_EQ(a[0], (Json{{"error", "Identical message already sent to another recipient — blocked (anti-spam)."}}));
  seed("UPDATE actions SET updated_at = datetime('now') WHERE id = 'act_sent'");
  a = run({approve("act_next")});
  EXPECT_EQ(a[0], (Json{{"error", "Too soon since the last send — slow down."}}));
  EXPECT_EQ(stored("act_dup")["status"], "proposed");
  EXPECT_EQ(stored("act_next")["status"], "proposed");
  EXPECT_EQ(take_outbox(), std::vector<Json>{});
}

TEST_F(Approval, AQueueingErrorIsAnsweredAndTheActionStaysProposed) {
  // A file where the outbox folder belongs: no command can be written.
  velto_testing::write_file(home.velto_home() / "outbox", "");
  action("act_q", "reply", "'slack'", "'C1'", "'x'");
  auto a = run({approve("act_q")});
  ASSERT_TRUE(a[0].contains("error")) << a[0];
  EXPECT_FALSE(a[0]["error"].get<std::string>().empty());
  EXPECT_EQ(stored("act_q"), (Json{{"status", "proposed"}, {"result", nullptr}, {"error", nullptr}}));
}

TEST_F(Approval, GmailRepliesThroughGog) {
  gog_.script(Json::array({{{"stdout", Json{{"id", "gm_1"}}.dump()}}}));
  action("act_mail", "reply", "'email'", "'t1'", "'Thanks, see you\n\"then\"'");
  action("act_bad", "reply", "'gmail'", "'t1'", "'later text'");
  auto a = run({approve("act_mail")});
  EXPECT_EQ(a[0]["ok"]["status"], "done");
  EXPECT_EQ(stored("act_mail"), (Json{{"status", "done"}, {"result", "gm_1"}, {"error", nullptr}}));
  ASSERT_EQ(gog_.calls().size(), 1u);
  EXPECT_EQ(gog_.calls()[0], (std::vector<std::string>{"-a", "b@x.com", "-j", "gmail", "send", "--to", "bob@y.com",
                                                       "--subject", "Re: Hello", "--body", "Thanks, see you\n\"then\"",
                                                       "--thread-id", "t1"}));

  seed("UPDATE actions SET updated_at = '2026-01-01 00:00:00'");
  gog_.script(Json::array({{{"stderr", "invalid_grant"}, {"exit", 1}}}));
  a = run({approve("act_bad")});
  EXPECT_EQ(a[0], (Json{{"error", "gog exited with exit status: 1: invalid_grant"}}));
  EXPECT_EQ(stored("act_bad"), (Json{{"status", "proposed"}, {"result", nullptr}, {"error", nullptr}}));
}

TEST_F(Approval, IMessageSendsThroughMessages) {
  action("act_im", "reply", "'imessage'", "'42'", "'Hi; \"there\"'");
  action("act_nochat", "send", "'imessage'", "'43'", "'other'");
  auto a = run({approve("act_im")});
  EXPECT_EQ(stored("act_im"), (Json{{"status", "done"}, {"result", nullptr}, {"error", nullptr}}));
  EXPECT_EQ(a[0]["ok"]["status"], "done");
  auto runs = osascript_runs();
  ASSERT_EQ(runs.size(), 1u);
  const auto argv = runs[0]["argv"];
  ASSERT_GE(argv.size(), 2u);
  EXPECT_EQ(argv[argv.size() - 2], "iMessage;-;+4791234567");
  EXPECT_EQ(argv.back(), "Hi; \"there\"");

  seed("UPDATE actions SET updated_at = '2026-01-01 00:00:00'");
  a = run({approve("act_nochat")});
  EXPECT_EQ(a[0], (Json{{"error", "No iMessage chat for id 43: Query returned no rows"}}));
  EXPECT_EQ(stored("act_nochat")["status"], "proposed");
  velto_testing::write_file(osascript_answer_, "1 0\nMessages got an error");
  action("act_err", "send", "'imessage'", "'42'", "'third'");
  a = run({approve("act_err")});
  EXPECT_EQ(a[0], (Json{{"error", "iMessage send failed: Messages got an error"}}));
  EXPECT_EQ(stored("act_err")["status"], "proposed");
}

TEST(WhatsAppSend, ThePayloadOfTheSidecarRequest) {
  local_state::Action a;
  a.target_ref = "g1@g.us";
  a.payload = "hi";
  EXPECT_EQ(commands::whatsapp_send_payload(a), (Json{{"conversationId", "g1@g.us"}, {"replyTo", nullptr}, {"text", "hi"}}));
  a.source_message_id = "wamid.1";
  EXPECT_EQ(commands::whatsapp_send_payload(a).dump(), R"({"conversationId":"g1@g.us","replyTo":"wamid.1","text":"hi"})");
}

}  // namespace
