// Approving and rejecting actions as the page does, through the headless harness: each kind
// and transport with its answer and stored outcome, the command files queued for the
// browser extension, Gmail against the fake gog and iMessage against the fake osascript over
// a Messages database under the test's HOME, and the claim that lets one approval only
// carry an action out.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include <fmt/format.h>

#include "approval_fixture.h"
#include "commands/executor.h"
#include "velto_testing/child.h"
#include "connectors/tests/fake_whatsapp.h"
#include "commands/approval.h"
#include "commands/transports.h"
#include "velto/outcome.h"
#include "velto/process.h"
#include "velto_testing/wait_until.h"

namespace {

using commands_testing::Json;
using commands_testing::send_message;

// Most tests here follow one path: seed rows through SQL, hand command lines to run(), then
// compare the answers with what stored(), take_outbox() and the fakes report. An answer and its
// stored row are checked separately, because a failed send is still answered with "ok" and only
// the record inside it says "failed".
class Approval : public commands_testing::ApprovalStore {
 protected:
  // A connected calendar with the event ev1 in its calendar "work".
  void with_calendar() {
    auto db = local_state::init();
    ASSERT_TRUE(db) << db.error();
    ASSERT_TRUE(local_state::ensure_local_connection(*db, "calendar", "me@x.com", "Calendar", "me@x.com",
                                                     "email:me@x.com"));
    seed("INSERT INTO events (account_id, id, calendar_id, start_ms) VALUES ('email:me@x.com', 'ev1', 'work', 1000)");
  }
};

TEST_F(Approval, EachKindAndOutcomeWithItsAnswer) {
  // The type and status are plain text, but the platform, target and payload are pasted into SQL
  // as they stand. A text therefore carries its own single quotes, and a bare NULL is a missing
  // value rather than a word.
  struct Case {
    std::string name;
    std::vector<std::string> columns;  // type, platform, target, payload as SQL; status
    std::string error;                 // answered; empty: the record is answered
    Json stored;                       // status, result, error afterwards
    std::vector<Json> outbox;
  };
  // These two rows separate the main outcomes. A refusal made before the claim leaves "proposed"
  // untouched, while an action handed to the extension stays "executing" here, since queueing the
  // command file does not settle the send.
  const Json proposed = {{"status", "proposed"}, {"result", nullptr}, {"error", nullptr}};
  const Json executing = {{"status", "executing"}, {"result", nullptr}, {"error", nullptr}};
  // A missing browser is not a refusal. Its case has an empty error, so the answer is the record
  // itself, now stored as "failed" with the reason. Missing fields, a follow on the wrong platform
  // and a finished action are answered as errors and leave the row alone. A follow takes its name
  // from the target or the payload: 'ana' as payload with a NULL target still queues the username
  // "ana".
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
      {"a calendar answer without its event", {"rsvp", "'calendar'", "'ev1'", "'accepted'", "proposed"},
       "rsvp action missing event id (source_conversation_id)", proposed, {}},
      {"a new calendar event without a calendar", {"event", "'calendar'", "NULL", "'{}'", "proposed"},
       "no connected calendar to create the event in", proposed, {}},
      {"a WhatsApp reply before WhatsApp was connected", {"reply", "'whatsapp'", "'g1@g.us'", "'hi'", "proposed"},
       "WhatsApp is disconnected", proposed, {}},
      {"a done action is not sent again", {"reply", "'slack'", "'C1'", "'x'", "done"},
       "Only proposed or failed actions can be approved (act_case is done)",
       {{"status", "done"}, {"result", nullptr}, {"error", nullptr}}, {}},
      {"a cancelled action stays cancelled", {"task", "NULL", "NULL", "NULL", "cancelled"},
       "Only proposed or failed actions can be approved (act_case is cancelled)",
       {{"status", "cancelled"}, {"result", nullptr}, {"error", nullptr}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases reuse the id act_case, so the table is emptied first. That also leaves the send
    // policy no earlier message to compare the next one with.
    seed("DELETE FROM actions");
    action("act_case", c.columns[0], c.columns[1], c.columns[2], c.columns[3], c.columns[4]);
    auto a = run({approve("act_case")});
    ASSERT_EQ(a.size(), 1u);
    // An empty error means the answer must be the record. The ASSERT on "ok" comes before the
    // lookups, so an unexpected error is printed whole instead of showing up as a string of null
    // mismatches.
    if (c.error.empty()) {
      ASSERT_TRUE(a[0].contains("ok")) << a[0];
      EXPECT_EQ(a[0]["ok"]["id"], "act_case");
      EXPECT_EQ(a[0]["ok"]["status"], c.stored["status"]);
      EXPECT_EQ(a[0]["ok"]["error"], c.stored["error"]);
    } else {
      EXPECT_EQ(a[0], (Json{{"error", c.error}}));
    }
    EXPECT_EQ(stored("act_case"), c.stored);
    // Taking the outbox also has to empty it: a case that expects no command can follow one that
    // queued a file, and a leftover would fail the wrong case.
    EXPECT_EQ(take_outbox(), c.outbox);
  }
  // Checked once after the loop: none of these cases may start gog, not even to ask its version,
  // or osascript.
  EXPECT_TRUE(gog_.calls().empty());
  EXPECT_TRUE(osascript_runs().empty());
}

TEST_F(Approval, LaterChangeIdsAndRefusals) {
  // The last two arguments add a column and its value to the insert. Here they supply the message
  // id 300, which comes back as "ts" in the queued command; without it the approval would be
  // refused for a missing channel/ts.
  action("act_later", "later_done", "'slack'", "'C1'", "NULL", "proposed", ", source_message_id", ", '300'");
  action("act_done", "reply", "'slack'", "'C1'", "'x'", "done");
  action("act_p", "reply", "'slack'", "'C9'", "'x'");
  // With false as second argument approve() builds a rejection. The commands run in order within
  // one call, so a[3] and a[4] are the same rejection made twice: the first turns act_p into
  // "rejected", and the second is refused because of it.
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
  // An unknown id reads differently on the two paths: approving translates the missing row into
  // "No action act_nope", while rejecting passes on the text of the failed load.
  EXPECT_EQ(a[5], (Json{{"error", "Failed to load action: Query returned no rows"}}));
  EXPECT_EQ(stored("act_done")["status"], "done");
}

// "No action" answers only an id with no action; a store failure whose text merely ends like
// a missing row's is answered as it stands, and nothing is claimed.
class ApprovalInProcess : public commands_testing::ManagedStore {};

TEST_F(ApprovalInProcess, OnlyAMissingActionIsNoAction) {
  action("act_here", "reply", "'slack'", "'C1'", "'x'");
  velto_app::WhatsAppState wa(app_, false);
  velto_app::AppState& state = *app_.states().app_state();
  // The lock on the database lives only inside this lambda. It is released before approve_action
  // runs on the same state, so the test does not hold the connection that the command works with.
  auto sql = [&](const std::string& text) {
    auto db = state.db.lock();
    ASSERT_TRUE(db);
    ASSERT_TRUE((**db).exec(text)) << text;
  };
  auto approve_here = [&](const std::string& id) {
    auto answered = commands::approve_action(state, wa, id, true);
    return answered ? std::string("ok") : answered.error();
  };
  EXPECT_EQ(approve_here("act_nope"), "No action act_nope");
  // The action's read names the conversations, now a view of a table that is not there.
  sql(R"(ALTER TABLE conversations RENAME TO conversations_kept;
         CREATE VIEW conversations AS SELECT * FROM "Query returned no rows")");
  // SQLite accepts a view over a table that does not exist and complains only when the view is
  // read. Its message then ends with the table's name, here chosen to equal the text for a missing
  // row. Code that recognised a missing action by the end of the message would wrongly answer "No
  // action act_here".
  const std::string error = approve_here("act_here");
  EXPECT_TRUE(error.starts_with("Failed to load action: ") && error.ends_with(velto::kNoRows)) << error;
  // The view holds the name conversations, so it has to be dropped before the kept table can take
  // that name back. The store must be whole again before stored() reads from it.
  sql("DROP VIEW conversations; ALTER TABLE conversations_kept RENAME TO conversations");
  EXPECT_EQ(stored("act_here"), (Json{{"status", "proposed"}, {"result", nullptr}, {"error", nullptr}}));
}

TEST_F(Approval, ApprovingTwiceSendsOnce) {
  action("act_twice", "reply", "'slack'", "'C1'", "'once'");
  // Both approvals go through one harness run. The first leaves the row "executing", and since
  // only "proposed" and "failed" can be claimed, the second finds nothing to claim and adds no
  // second file to the outbox.
  auto a = run({approve("act_twice"), approve("act_twice")});
  EXPECT_EQ(a[0]["ok"]["status"], "executing");
  EXPECT_EQ(a[1], (Json{{"error", "Only proposed or failed actions can be approved (act_twice is executing)"}}));
  EXPECT_EQ(take_outbox(), (std::vector<Json>{send_message("act_twice", "C1", "slack", "once", "acme")}));
}

TEST_F(Approval, TheSendPolicyRefusesBeforeAnythingIsClaimed) {
  seed("INSERT INTO actions (id, created_by, type, target_ref, payload, status, updated_at) VALUES "
       "('act_sent', 'user', 'reply', 'D7', 'same text', 'done', datetime('now', '-1 hour'))");
  // Each draft can break one rule only. act_dup repeats the text sent to D7 but goes to C1, and
  // that send is an hour old, so spacing cannot be the reason. act_next has a text and target of
  // its own, so nothing but spacing can stop it.
  action("act_dup", "reply", "'slack'", "'C1'", "'same text'");
  action("act_next", "reply", "'slack'", "'C2'", "'other text'");
  auto a = run({approve("act_dup")});
  EXPECT_EQ(a[0], (Json{{"error", "Identical message already sent to another recipient — blocked (anti-spam)."}}));
  // Moving the earlier send to the present brings the spacing rule into play for act_next. The
  // refused act_dup was not sent, so it has no part in that.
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
  // The error's wording is left open and only has to be there. Unlike a missing browser, which is
  // stored as "failed", a command that could not be written leaves no trace in the row, so the
  // same action can simply be approved again.
  ASSERT_TRUE(a[0].contains("error")) << a[0];
  EXPECT_FALSE(a[0]["error"].get<std::string>().empty());
  EXPECT_EQ(stored("act_q"), (Json{{"status", "proposed"}, {"result", nullptr}, {"error", nullptr}}));
}

TEST_F(Approval, GmailRepliesThroughGog) {
  gog_.script(Json::array({{{"stdout", Json{{"id", "gm_1"}}.dump()}}}));
  // SQL treats only single quotes as special, so the line break and the double quotes reach the
  // store unchanged. The argument list checked below shows them arriving at gog inside one --body
  // argument, neither split nor escaped.
  action("act_mail", "reply", "'email'", "'t1'", "'Thanks, see you\n\"then\"'");
  action("act_bad", "reply", "'gmail'", "'t1'", "'later text'");
  auto a = run({approve("act_mail")});
  EXPECT_EQ(a[0]["ok"]["status"], "done");
  EXPECT_EQ(stored("act_mail"), (Json{{"status", "done"}, {"result", "gm_1"}, {"error", nullptr}}));
  ASSERT_EQ(gog_.calls().size(), 2u);  // the version, then the send
  EXPECT_EQ(gog_.calls()[1], (std::vector<std::string>{"--account=b@x.com", "--json", "gmail", "send", "--to=bob@y.com",
                                                       "--subject=Re: Hello", "--body=Thanks, see you\n\"then\"",
                                                       "--thread-id=t1"}));

  // Authorisation needed: gog refused before sending, so the draft waits to be approved again.
  seed("UPDATE actions SET updated_at = '2026-01-01 00:00:00'");
  gog_.script(Json::array({{{"stderr", "invalid_grant"}, {"exit", 4}}}));
  // act_mail was sent moments ago. Without the dates moved back just above, this approval would be
  // answered "Too soon since the last send" and gog's refusal would not be reached.
  a = run({approve("act_bad")});
  EXPECT_EQ(a[0], (Json{{"error", "gog exited with exit status: 4: invalid_grant"}}));
  EXPECT_EQ(stored("act_bad"), (Json{{"status", "proposed"}, {"result", nullptr}, {"error", nullptr}}));

  // An old gog sends nothing: refused before it runs, the action stays proposed.
  seed("UPDATE actions SET updated_at = '2026-01-01 00:00:00'");
  // The versions differ in their middle number, 21 against 22, so the 9 at the end must not count
  // in favour of 0.21.9. The answer scripted next would turn the action "done" if the send were
  // run after all.
  gog_.version("0.21.9");
  gog_.script(Json::array({{{"stdout", Json{{"id", "gm_2"}}.dump()}}}));
  // The fake's call list keeps growing through the test, so the count is taken just before the
  // approval and compared as a difference.
  const auto runs = gog_.calls().size();
  a = run({approve("act_bad")});
  EXPECT_EQ(a[0], (Json{{"error", "gog 0.21.9 is too old: Velto needs gog 0.22.0 or newer"}}));
  EXPECT_EQ(stored("act_bad"), (Json{{"status", "proposed"}, {"result", nullptr}, {"error", nullptr}}));
  EXPECT_EQ(gog_.calls().size(), runs + 1);  // the version alone
}

// gog's own client gave up waiting for Google (exit 8, or 1 from an older gog): the message
// may have gone out, so the action is failed with that said and never put back to proposed.
TEST_F(Approval, AGogThatGaveUpLeavesTheOutcomeUnknown) {
  const std::string cause = "Post \"https://gmail.googleapis.com/gmail/v1/users/me/messages/send\": timeout awaiting response headers";
  for (int status : {8, 1}) {
    SCOPED_TRACE(status);
    // The second round reuses the id act_slow, and the row left "failed" by the first must not be
    // there to collide with it or be weighed by the send policy.
    seed("DELETE FROM actions");
    action("act_slow", "reply", "'email'", "'t1'", "'on my way'");
    gog_.script(Json::array({{{"stderr", cause}, {"exit", status}}}));
    auto a = run({approve("act_slow")});
    // The expected text is built in two layers: for status 8 the inner part is "gog exited with
    // exit status: 8: " followed by gog's own message, and outcome_unknown() wraps it. The answer
    // and the stored error must both carry the wrapped form, since it tells the user that a retry
    // could send twice.
    const std::string error =
        velto::outcome_unknown(fmt::format("gog exited with exit status: {}: {}", status, cause));
    EXPECT_EQ(a[0]["ok"]["status"], "failed") << a[0];
    EXPECT_EQ(a[0]["ok"]["error"], error);
    EXPECT_EQ(stored("act_slow"), (Json{{"status", "failed"}, {"result", nullptr}, {"error", error}}));
    // The scripted failure must have been used up, which shows that the send itself was run and
    // that the failure did not come from a step before it.
    EXPECT_TRUE(gog_.none_left());
  }
}

// Exit 0 of a change is gog's word that it was made: an answer that cannot be read costs the
// result only. The action is done, and approving it again runs nothing.
TEST_F(Approval, AChangeGogCarriedOutIsDoneWhateverItsAnswer) {
  with_calendar();
  // The command words pick out the calls of one change and also select the expected account. The
  // row is added by a function because it has to be inserted after the table is emptied, once for
  // each answer the change is paired with.
  struct Change {
    std::string name;
    std::vector<std::string> command;  // gog's words after the account and --json
    std::function<void()> add;         // adds act_x
    bool draft_only = false;
  };
  const std::string times = R"({"from":"2025-03-01T10:00:00Z","to":"2025-03-01T11:00:00Z","summary":"Plan"})";
  // The first two entries add the same mail action; only the email_draft_only setting decides
  // whether gog is told to send it or to create a draft. The last two need the connection and
  // event from with_calendar().
  const std::vector<Change> changes = {
      {"gmail send", {"gmail", "send"}, [&] { action("act_x", "reply", "'email'", "'t1'", "'see you'"); }},
      {"gmail drafts create", {"gmail", "drafts", "create"},
       [&] { action("act_x", "reply", "'email'", "'t1'", "'see you'"); }, true},
      {"calendar create", {"calendar", "create"}, [&] { action("act_x", "event", "'calendar'", "NULL", "'" + times + "'"); }},
      {"calendar respond", {"calendar", "respond"},
       [&] { action("act_x", "rsvp", "'calendar'", "NULL", "'accepted'", "proposed", ", source_conversation_id", ", 'ev1'"); }},
  };
  struct Answer {
    std::string name;
    Json output;  // the rule's output keys
  };
  const std::vector<Answer> answers = {
      {"not JSON", {{"stdout", "Message sent."}}},
      {"no answer at all", Json::object()},
      {"invalid UTF-8", {{"stdout_hex", "7b226964223a2280ff227d"}}},
  };
  for (const auto& change : changes) {
    for (const auto& answer : answers) {
      SCOPED_TRACE(change.name + ", " + answer.name);
      // The setting is removed together with the action, so it neither carries over into the next
      // change nor is already present when the same change comes round with another answer.
      seed("DELETE FROM actions; DELETE FROM settings WHERE key = 'email_draft_only'");
      if (change.draft_only) seed("INSERT INTO settings (key, value) VALUES ('email_draft_only', 'true')");
      const std::string account = change.command[0] == "gmail" ? "--account=b@x.com" : "--account=me@x.com";
      std::vector<std::string> argv = {account, "--json"};
      argv.insert(argv.end(), change.command.begin(), change.command.end());
      // The rule takes its output from the answer and its match from the change. As a prefix it
      // covers the account, --json and the command words, and leaves the recipient, text and times
      // that follow unspecified.
      Json rule = answer.output;
      rule["argv"] = argv;
      rule["prefix"] = true;
      gog_.script(Json::array({rule}));
      // Counts the calls that begin with the expected words. The size test has to come first,
      // because std::equal with one end iterator would read past the end of a shorter call, such
      // as the version query.
      auto runs = [&] {
        size_t n = 0;
        for (const auto& call : gog_.calls()) n += call.size() >= argv.size() && std::equal(argv.begin(), argv.end(), call.begin());
        return n;
      };
      const size_t before = runs();
      change.add();
      // The two approvals check both halves of the promise: the first must end "done" although its
      // answer is unreadable, and the second must be refused. Together they may add just one
      // matching call to the count taken before.
      auto a = run({approve("act_x"), approve("act_x")});
      EXPECT_EQ(a[0]["ok"]["status"], "done") << a[0];
      EXPECT_EQ(stored("act_x"), (Json{{"status", "done"}, {"result", nullptr}, {"error", nullptr}}));
      EXPECT_EQ(a[1], (Json{{"error", "Only proposed or failed actions can be approved (act_x is done)"}}));
      EXPECT_EQ(runs(), before + 1);
    }
  }
}

TEST_F(Approval, IMessageSendsThroughMessages) {
  // The text holds a semicolon and double quotes, which would matter if it were pasted into a
  // script's source. It has to come out unchanged as osascript's last argument.
  action("act_im", "reply", "'imessage'", "'42'", "'Hi; \"there\"'");
  action("act_nochat", "send", "'imessage'", "'43'", "'other'");
  auto a = run({approve("act_im")});
  EXPECT_EQ(stored("act_im"), (Json{{"status", "done"}, {"result", nullptr}, {"error", nullptr}}));
  EXPECT_EQ(a[0]["ok"]["status"], "done");
  auto runs = osascript_runs();
  ASSERT_EQ(runs.size(), 1u);
  const auto argv = runs[0]["argv"];
  ASSERT_GE(argv.size(), 2u);
  // The action names the chat by its row id 42, and the program is given the chat's full
  // identifier, looked up in the Messages database. Id 43 has no row there, so its approval below
  // ends at the lookup and the action stays "proposed".
  EXPECT_EQ(argv[argv.size() - 2], "iMessage;-;+4791234567");
  EXPECT_EQ(argv.back(), "Hi; \"there\"");

  seed("UPDATE actions SET updated_at = '2026-01-01 00:00:00'");
  a = run({approve("act_nochat")});
  EXPECT_EQ(a[0], (Json{{"error", "No iMessage chat for id 43: Query returned no rows"}}));
  EXPECT_EQ(stored("act_nochat")["status"], "proposed");
  velto_testing::write_file(osascript_answer_, "1 0\nMessages got an error");
  action("act_err", "send", "'imessage'", "'42'", "'third'");
  // A failure reported by osascript is answered and the action remains open for another approval.
  // This differs from a gog that timed out, where the message may already be on its way and the
  // row becomes "failed".
  a = run({approve("act_err")});
  EXPECT_EQ(a[0], (Json{{"error", "iMessage send failed: Messages got an error"}}));
  EXPECT_EQ(stored("act_err")["status"], "proposed");
}

// A text with a NUL would reach the program cut at it while the action reads "done": it is
// refused before the claim, the action stays as it was, and no program runs.
TEST_F(Approval, ATextNoProgramCanCarryIsRefusedBeforeTheClaim) {
  // A new event needs a connected calendar. With this row in place, a missing calendar cannot be
  // what stops the event cases, and the refusal has to be about the NUL.
  seed("INSERT INTO connections (id, platform, status, method, external_id) VALUES "
       "('conn_cal', 'calendar', 'active', 'gog', 'b@x.com')");
  // This closes the SQL string, appends char(0) and opens a new string, so 'a" + nul + "b' becomes
  // 'a' || char(0) || 'b'. The NUL is made inside SQLite, and the statement's own text never
  // contains one.
  const std::string nul = "' || char(0) || '";
  auto refusal = [](const std::string& what) { return what + " contains a NUL character, which cannot be sent"; };
  struct Case {
    std::string name;
    std::vector<std::string> columns;  // type, platform, target, payload as SQL; status
    std::string more_columns, more_values;
    std::string error;
  };
  // The two event cases hide the NUL at different depths. In the description it is a JSON escape,
  // so the stored column is free of it and only the parsed member contains it; the refusal names
  // that member. In the summary it is a raw character in the column, so the whole payload is
  // named.
  const std::vector<Case> cases = {
      {"an iMessage text", {"reply", "'imessage'", "'42'", "'line1\nline2 " + nul + " tail'", "proposed"}, "", "",
       refusal("payload")},
      {"an iMessage chat", {"send", "'imessage'", "'4" + nul + "2'", "'hi'", "proposed"}, "", "", refusal("target_ref")},
      {"a mail body", {"reply", "'email'", "'t1'", "'Thanks" + nul + "see you'", "proposed"}, "", "",
       refusal("payload")},
      {"a mail thread", {"reply", "'email'", "'t1" + nul + "'", "'x'", "failed"}, "", "", refusal("target_ref")},
      {"a mail answered", {"reply", "'email'", "'t1'", "'x'", "proposed"}, ", source_message_id", ", 'm1" + nul + "'",
       refusal("source_message_id")},
      {"an event's description",
       {"event", "'calendar'", "NULL", R"('{"from":"2026-01-01T10:00:00Z","to":"2026-01-01T11:00:00Z","description":"a\u0000b"}')",
        "proposed"},
       "", "", refusal("payload member \"description\"")},
      {"an event's summary",
       {"event", "'calendar'", "NULL", R"('{"from":"a","to":"b","summary":"Tea)" + nul + R"("}')", "proposed"}, "", "",
       refusal("payload")},
      {"an answer's event", {"rsvp", "'calendar'", "NULL", "'accepted'", "proposed"}, ", source_conversation_id",
       ", 'ev" + nul + "'", refusal("source_conversation_id")},
      {"a WhatsApp text", {"reply", "'whatsapp'", "'g1@g.us'", "'hi" + nul + "'", "proposed"}, "", "",
       refusal("payload")},
      {"a Slack text", {"reply", "'slack'", "'C1'", "'a" + nul + "b'", "proposed"}, "", "", refusal("payload")},
      {"a follow", {"follow", "'instagram'", "'ana" + nul + "'", "NULL", "proposed"}, "", "", refusal("target_ref")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    seed("DELETE FROM actions");
    action("act_nul", c.columns[0], c.columns[1], c.columns[2], c.columns[3], c.columns[4], c.more_columns,
           c.more_values);
    // Whole rows are compared, not just the three fields stored() returns, so a claim that was
    // made and then undone would still show if it changed another column. The mail thread case
    // starts from "failed" and must remain so.
    const auto before = rows("SELECT * FROM actions");
    auto a = run({approve("act_nul")});
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0], (Json{{"error", c.error}}));
    EXPECT_EQ(rows("SELECT * FROM actions"), before);
    EXPECT_EQ(take_outbox(), std::vector<Json>{});
  }
  EXPECT_TRUE(gog_.calls().empty());
  EXPECT_TRUE(osascript_runs().empty());
}

TEST(WhatsAppSend, ThePayloadOfTheSidecarRequest) {
  local_state::Action a;
  a.target_ref = "g1@g.us";
  a.payload = "hi";
  // Without a source message the request still has the key replyTo, holding null. The second check
  // compares the serialized text, which fixes the form the sidecar reads as well as the values.
  EXPECT_EQ(commands::whatsapp_send_payload(a), (Json{{"conversationId", "g1@g.us"}, {"replyTo", nullptr}, {"text", "hi"}}));
  a.source_message_id = "wamid.1";
  EXPECT_EQ(commands::whatsapp_send_payload(a).dump(), R"({"conversationId":"g1@g.us","replyTo":"wamid.1","text":"hi"})");
}

// Calendar actions through gog: an answer and a new event are "done" (the event's id its
// result), a run that fails is recorded, a resolution that fails is only answered.
TEST_F(Approval, CalendarActionsThroughGog) {
  with_calendar();
  const std::string times = R"({"from":"2025-03-01T10:00:00Z","to":"2025-03-01T11:00:00Z","summary":"Plan"})";
  // The payload's summary, from and to each become one flag, and the event goes into the calendar
  // "primary". The rule lists the full command, so an extra or missing argument would not match
  // it.
  const std::vector<std::string> create = {"--account=me@x.com", "--json", "calendar", "create", "primary", "--summary=Plan",
                                           "--from=2025-03-01T10:00:00Z", "--to=2025-03-01T11:00:00Z",
                                           "--send-updates=none"};
  // The respond rule answers with null, which leaves the action's result empty, while the create
  // rule returns an id that becomes the result. Both count as "done".
  gog_.script({gog_testing::answer({"--account=me@x.com", "--json", "calendar", "respond", "work", "ev1",
                                    "--status=accepted"},
                                   Json()),
               gog_testing::answer(create, {{"id", "new1"}})});
  action("act_rsvp", "rsvp", "'calendar'", "NULL", "'accepted'", "proposed", ", source_conversation_id", ", 'ev1'");
  action("act_event", "event", "'calendar'", "NULL", "'" + times + "'");
  action("act_gone", "rsvp", "'calendar'", "NULL", "'accepted'", "proposed", ", source_conversation_id", ", 'ev9'");
  auto a = run({approve("act_rsvp"), approve("act_event"), approve("act_gone")});
  EXPECT_EQ(stored("act_rsvp"), (Json{{"status", "done"}, {"result", nullptr}, {"error", nullptr}}));
  EXPECT_EQ(stored("act_event"), (Json{{"status", "done"}, {"result", "new1"}, {"error", nullptr}}));
  EXPECT_EQ(a[1]["ok"]["result"], "new1");
  EXPECT_EQ(a[2], (Json{{"error", "event not found in the store — sync the calendar first"}}));
  EXPECT_EQ(stored("act_gone")["status"], "proposed");
  // One run asks for gog's version once, however many actions follow. act_gone adds no call: ev9
  // is not in the store, so it is refused before gog is needed.
  EXPECT_EQ(gog_.calls().size(), 3u);  // the version, the answer, the event

  gog_.script(Json::array());  // gog now fails every run
  action("act_fail", "event", "'calendar'", "NULL", "'" + times + "'");
  // Here gog did run and failed, so the answer is the record with "failed" in it. act_gone above
  // never got that far and was answered with a bare error.
  a = run({approve("act_fail")});
  ASSERT_TRUE(a[0].contains("ok")) << a[0];
  const Json failed = stored("act_fail");
  EXPECT_EQ(failed["status"], "failed");
  EXPECT_TRUE(failed["error"].is_string() && !failed["error"].get<std::string>().empty()) << failed;
}

// A WhatsApp reply goes to the sidecar started from saved credentials as the request "send"
// with its reply-to id: "done" with the sidecar's message id; a refusal of the sidecar is
// answered and leaves the action proposed.
TEST_F(Approval, WhatsAppRepliesThroughTheSidecar) {
  // Saved credentials are what make WhatsApp count as connected. Without them a reply is answered
  // "WhatsApp is disconnected", as the table of cases near the top shows.
  velto_testing::write_file(home.velto_home() / "whatsapp" / "auth" / "creds.json", "{}");
  whatsapp_testing::FakeWhatsApp fake(home.velto_home());
  fake.install({{"answers",
                 {{"send",
                   {R"({"id":$ID,"ok":true,"result":{"messageId":"wamid.1"}})"}}}}});
  action("act_wa", "reply", "'whatsapp'", "'g1@g.us'", "'hi'", "proposed", ", source_message_id", ", 'm0'");
  auto a = run({approve("act_wa")});
  EXPECT_EQ(a[0]["ok"]["status"], "done") << a[0];
  EXPECT_EQ(stored("act_wa"), (Json{{"status", "done"}, {"result", "wamid.1"}, {"error", nullptr}}));
  std::vector<Json> sends;
  // Each logged line is a string that itself holds JSON, so it is parsed again. Requests other
  // than "send" are passed over, because the sidecar may be asked for other things around the
  // send.
  for (const auto& line : fake.logged("request")) {
    Json request = Json::parse(line.get<std::string>());
    if (request["action"] == "send") sends.push_back(request["payload"]);
  }
  EXPECT_EQ(sends, (std::vector<Json>{{{"conversationId", "g1@g.us"}, {"replyTo", "m0"}, {"text", "hi"}}}));

  seed("UPDATE actions SET updated_at = datetime('now', '-1 hour') WHERE id = 'act_wa'");  // past the spacing
  fake.set_script({{"answers", {{"send", {R"({"id":$ID,"ok":false,"error":"not on WhatsApp"})"}}}}});
  action("act_refused", "reply", "'whatsapp'", "'g2@g.us'", "'hello'");
  a = run({approve("act_refused")});
  EXPECT_EQ(a[0], (Json{{"error", "not on WhatsApp"}}));
  EXPECT_EQ(stored("act_refused")["status"], "proposed");
}


// Gmail sends held by gog until `release` exists, seen from harness processes.
class HeldSends : public Approval {
 protected:
  // The file does not exist when a test begins; writing it is what lets the waiting gog finish.
  // The path depends on the base class's home, which is constructed before this member.
  const std::filesystem::path release = home.root() / "release-gog";
};

// A second process starts while the first still waits on gog's send: the live send is left
// to its carrier, which writes gog's answer; nothing is sent twice.
TEST_F(HeldSends, ASecondStartLeavesALiveSendToItsCarrier) {
  using namespace std::chrono_literals;
  action("act_live", "reply", "'email'", "'t1'", "'see you'");
  gmail_sends("gm_live", release);
  velto_testing::Child first(VELTO_COMMAND_HARNESS, {"--base", home.velto_home().string()}, {},
                             home.root() / "first.err");
  ASSERT_TRUE(first.write(approve("act_live") + "\n"));
  // The second process may start only once gog has been called, since only then is the first one
  // in the middle of a send. Starting it earlier could pass without testing anything.
  ASSERT_TRUE(velto_testing::wait_until([&] { return sends() == 1; }, 30s, "one send", 50ms)) << first.err();

  velto_testing::Child second(VELTO_COMMAND_HARNESS, {"--base", home.velto_home().string(), "--threads"}, {},
                              home.root() / "second.err");
  ASSERT_TRUE(second.next_line(30s)) << second.err();  // ready: the start is done
  // The second process has finished its start-up by now and must not have taken the "executing"
  // row for a send left behind by a dead process.
  EXPECT_EQ(stored("act_live"), (Json{{"status", "executing"}, {"result", nullptr}, {"error", nullptr}}));

  velto_testing::write_file(release, "");
  const Json sent = answer(first);
  EXPECT_EQ(sent["ok"]["status"], "done") << sent;
  EXPECT_EQ(stored("act_live"), (Json{{"status", "done"}, {"result", "gm_live"}, {"error", nullptr}}));
  // The lock file marks a send in progress, so its carrier must remove it once the outcome is
  // stored. The count after it shows that the second process did not send the mail again.
  EXPECT_FALSE(std::filesystem::exists(home.velto_home() / "sends" / "act_live.lock"));
  EXPECT_EQ(sends(), 1u);
  first.close_input();
  second.close_input();
  EXPECT_TRUE(first.wait_for(30s));
  EXPECT_TRUE(second.wait_for(30s));
}

}  // namespace

// The desktop is killed while gog is still sending: at the next start, before any thread
// runs, the action is failed with the outcome unknown, so the user can see it and retry;
// the retry sends once.
TEST_F(HeldSends, ASendCutShortByAKillIsFailedAtTheNextStart) {
  using namespace std::chrono_literals;
  action("act_kill", "reply", "'email'", "'t1'", "'see you'");
  gmail_sends("gm_lost", release);
  {
    velto_testing::Child first(VELTO_COMMAND_HARNESS, {"--base", home.velto_home().string()}, {},
                               home.root() / "first.err");
    ASSERT_TRUE(first.write(approve("act_kill") + "\n"));
    ASSERT_TRUE(velto_testing::wait_until([&] { return sends() == 1; }, 30s, "one send", 50ms)) << first.err();
    // Waiting after the kill makes sure the process is gone, and with it the lock it held, before
    // another one starts and judges whether the send is still alive.
    first.kill_now();
    first.wait();
  }
  velto_testing::write_file(release, "");  // a gog left over may end now
  // Nobody has corrected the row yet: a killed process cannot store an outcome, so "executing"
  // together with the leftover mark is what the next start has to work from.
  EXPECT_EQ(stored("act_kill")["status"], "executing");
  // The killed carrier's mark is left, its lock free.
  const std::filesystem::path mark = home.velto_home() / "sends" / "act_kill.lock";
  EXPECT_TRUE(std::filesystem::exists(mark));

  gog_.script(Json::array({{{"argv", {"--account=b@x.com", "--json", "gmail", "send"}},
                            {"prefix", true},
                            {"stdout", R"({"messageId":"gm_2"})"}}}));
  // The harness carries the fake's environment too: the check for a gog left over waits for its end.
  velto_testing::Child second(VELTO_COMMAND_HARNESS, {"--base", home.velto_home().string(), "--threads"}, {},
                              home.root() / "second.err");
  ASSERT_TRUE(second.next_line(30s)) << second.err();  // ready: the start is done
  EXPECT_EQ(stored("act_kill"), (Json{{"status", "failed"}, {"result", nullptr}, {"error", commands::kInterruptedSend}}));
  // The doubt is stored in a column of its own as well as in the error text, and the retry has to
  // clear both. The listing below checks that through outcomeUnknown.
  EXPECT_EQ(rows("SELECT outcome_unknown FROM actions WHERE id = 'act_kill'").at(0)["outcome_unknown"], 1);
  EXPECT_FALSE(std::filesystem::exists(mark));
  EXPECT_EQ(commands::kInterruptedSend,
            "outcome unknown: Velto stopped during the send; check the conversation before retrying");

  // A "failed" action can be approved again, and the same running process carries it. The failure
  // was stored only a moment ago, yet the spacing rule does not hold back this retry.
  ASSERT_TRUE(second.write(approve("act_kill") + "\n"));
  EXPECT_EQ(answer(second)["ok"]["status"], "done");
  // What went out on the retry carries no failure, for the page and for an agent alike.
  EXPECT_EQ(stored("act_kill"), (Json{{"status", "done"}, {"result", "gm_2"}, {"error", nullptr}}));
  // One call was cut short by the kill and one belongs to the retry. The start-up itself must not
  // have sent anything.
  EXPECT_EQ(sends(), 2u);
  EXPECT_FALSE(std::filesystem::exists(mark));
  ASSERT_TRUE(second.write(R"({"cmd":"list_actions","args":{}})" "\n"));
  const Json listed = answer(second)["ok"];
  ASSERT_EQ(listed.size(), 1u) << listed;
  EXPECT_EQ(listed[0]["status"], "done");
  EXPECT_EQ(listed[0]["result"], "gm_2");
  EXPECT_EQ(listed[0]["error"], nullptr);
  EXPECT_EQ(listed[0]["outcomeUnknown"], false);
  EXPECT_EQ(listed[0]["isSend"], true);
  // The agent's program is a separate process that opens the same database file while the harness
  // is still running, so it reads what was stored and not what the harness remembers.
  auto agent = velto::run_process({.program = VELTO_MCP_PROGRAM,
                                   .input = R"({"id":1,"method":"tools/call","params":{"name":"list_actions"}})" "\n",
                                   .timeout = 30s,
                                   .env = {{"VELTO_DB_PATH", (home.velto_home() / "data" / "velto.db").string()}}});
  ASSERT_TRUE(agent) << agent.error();
  const Json reply = Json::parse(agent->out);
  ASSERT_EQ(reply["result"]["isError"], false) << agent->out;
  // The tool's answer is JSON inside JSON: the reply's text field is a string holding the list of
  // actions, so it takes a second parse.
  const Json actions = Json::parse(reply["result"]["content"][0]["text"].get<std::string>());
  ASSERT_TRUE(actions.is_array() && actions.size() == 1u) << actions;
  const Json& first_action = actions[0];
  EXPECT_EQ(first_action["status"], "done") << actions;
  EXPECT_EQ(first_action["result"], "gm_2") << actions;
  // Using value() with a null default accepts a missing error as well as a null one, where the
  // page's listing above is read by key.
  EXPECT_EQ(first_action.value("error", Json()), nullptr) << actions;
  EXPECT_EQ(first_action["outcomeUnknown"], false) << actions;
  EXPECT_EQ(first_action["isSend"], true) << actions;
  second.close_input();
  EXPECT_TRUE(second.wait_for(30s));
  EXPECT_TRUE(gog_.none_left());
}
