// The approved-action executor, one pass called directly with a recording application
// handle over the approval suites' store: the auto-send switch, which approved actions it
// selects, what each route leaves in the row, the send policy across passes, and an
// approval in the page racing the agent's approval and the executor.
#include "commands/executor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <thread>

#include "approval_fixture.h"
#include "commands/approval.h"
#include "core/tests/fake_app.h"
#include "velto/file_lock.h"
#include "velto/folder.h"
#include "velto_kernel/ledger.h"

namespace {

using commands_testing::Json;
using commands_testing::send_message;

// A pass hands nothing back to the test, so its effects are read from the stored rows, the outbox,
// the application's events and the calls made to the fake programs.
class Executor : public commands_testing::ManagedStore {
 protected:
  // Replacing the row lets one test change the switch several times. The value is pasted between
  // SQL quotes, so it must not contain a quote itself.
  void autosend(const std::string& value) {
    seed("INSERT OR REPLACE INTO settings (key, value) VALUES ('agent_autosend_enabled', '" + value + "')");
  }
  void pass() { commands::execute_approved_actions(app_); }

};

// An agent's approved reply that gog sent although its answer cannot be read: done, with no
// result, and the next pass sends nothing.
TEST_F(Executor, ASendGogCarriedOutIsDoneWhateverItsAnswer) {
  autosend("true");
  // Platform, target and payload are SQL expressions, hence the inner quotes; a bare NULL stores a
  // real null.
  action("act_mail", "reply", "'email'", "'t1'", "'see you'", "approved");
  // Only the start of the command line is matched, so the arguments after "send" are left open.
  // The output is plain text although --json was asked for, which makes the answer unreadable.
  gog_.script(Json::array({{{"argv", {"--account=b@x.com", "--json", "gmail", "send"}},
                            {"prefix", true},
                            {"stdout", "Message sent."}}}));
  pass();
  EXPECT_EQ(stored("act_mail"), (Json{{"status", "done"}, {"result", nullptr}, {"error", nullptr}}));
  // A row that is done is no longer selected. Had the unreadable answer left it approved, this
  // pass would send the mail a second time.
  pass();
  EXPECT_EQ(sends(), 1u);
}

TEST_F(Executor, OnlyAnExactTrueSwitchesItOn) {
  action("act_a", "reply", "'slack'", "'C1'", "'hi'", "approved");
  // The comparison is exact: another case, a 1 or a trailing space all leave the switch off.
  for (const char* value : {"True", "1", "true "}) {
    SCOPED_TRACE(value);
    autosend(value);
    pass();
    EXPECT_EQ(stored("act_a")["status"], "approved");
  }
  // With no row at all the switch is off too, so sending has to be turned on explicitly.
  seed("DELETE FROM settings WHERE key = 'agent_autosend_enabled'");
  pass();
  EXPECT_EQ(stored("act_a")["status"], "approved");
  EXPECT_EQ(take_outbox(), std::vector<Json>{});
  // The same row that four passes left alone now goes out, so the switch was the only thing
  // holding it back.
  autosend("true");
  pass();
  // A Slack send is only handed to the outbox by the pass, so the row waits as executing; the gog
  // reply in the test above went straight to done.
  EXPECT_EQ(stored("act_a")["status"], "executing");
  EXPECT_EQ(take_outbox(), (std::vector<Json>{send_message("act_a", "C1", "slack", "hi", "acme")}));
  EXPECT_TRUE(app_.events().empty());
}

TEST_F(Executor, EachRouteAndWhatItLeaves) {
  autosend("true");
  // This answers the one mail case below; its exit code and error text both reappear in the stored
  // error.
  gog_.script(Json::array({{{"stderr", "invalid_grant"}, {"exit", 4}}}));
  struct Case {
    std::string name;
    std::vector<std::string> columns;  // type, platform, target, payload as SQL
    Json stored;                       // status, result, error after one pass
    std::vector<Json> outbox;
  };
  // The row exactly as it was seeded, for actions that the pass leaves alone without giving a
  // reason.
  const Json approved = {{"status", "approved"}, {"result", nullptr}, {"error", nullptr}};
  auto failed = [](const std::string& error) {
    return Json{{"status", "failed"}, {"result", nullptr}, {"error", error}};
  };
  // A pass leaves a row in one of three ways here: executing with one message in the outbox,
  // failed with a reason, or approved and untouched. Missing data does not always end alike: a
  // follow without a target and a send without text stay approved, while a calendar answer without
  // its event id fails.
  const std::vector<Case> cases = {
      {"a Slack send", {"send", "'slack'", "'C2'", "'hello'"},
       {{"status", "executing"}, {"result", nullptr}, {"error", nullptr}},
       {send_message("act_case", "C2", "slack", "hello", "acme")}},
      {"an Instagram follow", {"follow", "'instagram'", "'ana'", "NULL"},
       {{"status", "executing"}, {"result", nullptr}, {"error", nullptr}},
       {{{"actionId", "act_case"}, {"platform", "instagram"}, {"type", "follow_user"}, {"username", "ana"}}}},
      {"a Gmail send error", {"reply", "'email'", "'t1'", "'x'"}, failed("gog exited with exit status: 4: invalid_grant"),
       {}},
      {"no browser", {"reply", "'slack'", "'C3'", "'x'"},
       failed("No connected browser for slack sender account conn_paused"), {}},
      {"a follow elsewhere", {"follow", "'tiktok'", "'ana'", "NULL"}, failed("follow is only supported for instagram"),
       {}},
      {"a follow of no one", {"follow", "'instagram'", "NULL", "NULL"}, approved, {}},
      {"a send without text", {"send", "'slack'", "'C1'", "NULL"}, approved, {}},
      {"WhatsApp without its state", {"reply", "'whatsapp'", "'g1'", "'x'"}, approved, {}},
      {"a calendar answer without its event", {"rsvp", "'calendar'", "'ev1'", "'accepted'"},
       failed("rsvp action missing event id (source_conversation_id)"), {}},
      {"a Later change is never the executor's", {"later_add", "'slack'", "'C1'", "NULL"}, approved, {}},
      {"nor is a task", {"task", "NULL", "NULL", "NULL"}, approved, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing the table also removes the earlier sends, which the spacing and duplicate rules
    // could otherwise hold against the next case.
    seed("DELETE FROM actions");
    action("act_case", c.columns[0], c.columns[1], c.columns[2], c.columns[3], "approved");
    pass();
    EXPECT_EQ(stored("act_case"), c.stored);
    EXPECT_EQ(take_outbox(), c.outbox);
  }
  EXPECT_EQ(gog_.calls().size(), 2u);  // the version, then the send
}

// An approved action whose text no program could carry stays approved with the reason; the
// next pass finds the same and writes nothing again; no program runs.
TEST_F(Executor, ATextNoProgramCanCarryStaysApprovedWithTheReason) {
  autosend("true");
  // This closes the SQL string, joins character zero and opens the string again, so 'C' and '1'
  // around it become C, NUL, 1 in the column. A NUL placed directly in the statement text could
  // end it early.
  const std::string nul = "' || char(0) || '";
  const std::string reason = " contains a NUL character, which cannot be sent";
  action("act_im", "reply", "'imessage'", "'42'", "'line2 " + nul + " tail'", "approved");
  action("act_mail", "reply", "'email'", "'t1'", "'body" + nul + "'", "approved");
  // The column holds only the JSON escape for character zero, not the character itself. The NUL
  // appears once the payload is parsed, so the reason names the member.
  action("act_event", "event", "'calendar'", "NULL", R"('{"from":"a","to":"b","location":"x\u0000"}')", "approved");
  action("act_slack", "send", "'slack'", "'C" + nul + "1'", "'x'", "approved");
  action("act_follow", "follow", "'instagram'", "'ana" + nul + "'", "NULL", "approved");
  // A WhatsApp reply without its state stays approved with no error in the routes test; here the
  // reason is stored, so the text is checked before the state matters.
  action("act_wa", "reply", "'whatsapp'", "'g1@g.us'", "'" + nul + "'", "approved");
  pass();
  // The status stays approved although an error is stored, so the reason is on record while the
  // action is still one that a later pass selects.
  auto approved = [](const std::string& error) {
    return Json{{"status", "approved"}, {"result", nullptr}, {"error", error}};
  };
  EXPECT_EQ(stored("act_im"), approved("payload" + reason));
  EXPECT_EQ(stored("act_mail"), approved("payload" + reason));
  EXPECT_EQ(stored("act_event"), approved("payload member \"location\"" + reason));
  EXPECT_EQ(stored("act_slack"), approved("target_ref" + reason));
  EXPECT_EQ(stored("act_follow"), approved("target_ref" + reason));
  EXPECT_EQ(stored("act_wa"), approved("payload" + reason));
  // A fixed past time serves as a marker: a second pass that stored the same reason again with a
  // fresh updated_at would be seen, although the text itself would not differ.
  seed("UPDATE actions SET updated_at = '2026-01-01 00:00:00'");
  pass();
  // All six rows must still carry the marker; a single rewritten row would lower the count.
  EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM actions WHERE status = 'approved' AND updated_at = '2026-01-01 00:00:00'"),
            (std::vector<Json>{{{"n", 6}}}));
  EXPECT_EQ(take_outbox(), std::vector<Json>{});
  EXPECT_TRUE(gog_.calls().empty());
  EXPECT_TRUE(osascript_runs().empty());
}

TEST_F(Executor, NewerApprovedTasksDoNotStarveASend) {
  autosend("true");
  action("act_send", "reply", "'slack'", "'C1'", "'old but waiting'", "approved");
  // If a pass took a limited batch of the newest approved rows and only then dropped the tasks,
  // these 25 could fill the batch every time and the reply would never go.
  for (int i = 0; i < 25; ++i) {
    seed("INSERT INTO actions (id, created_by, type, status, created_at, updated_at) VALUES ('act_task" +
         std::to_string(i) + "', 'user', 'task', 'approved', '2026-02-01 00:00:00', '2026-02-01 00:00:00')");
  }
  pass();
  EXPECT_EQ(stored("act_send")["status"], "executing");
  EXPECT_EQ(take_outbox().size(), 1u);
  // The tasks must not be consumed on the way either: the pass leaves all of them approved.
  EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM actions WHERE type = 'task' AND status = 'approved'"),
            (std::vector<Json>{{{"n", 25}}}));
}

TEST_F(Executor, SpacingDefersTheNextSendADuplicateFails) {
  autosend("true");
  action("act_older", "send", "'slack'", "'C2'", "'second'", "approved");
  // Written out by hand because this row needs a later creation time than the one above. The newer
  // action is taken first, so it is the older one that has to wait.
  seed("INSERT INTO actions (id, created_by, type, source_platform, target_ref, payload, status, created_at, "
       "updated_at) VALUES ('act_newer', 'quarn_direct', 'reply', 'slack', 'C1', 'first', 'approved', "
       "'2026-01-02 00:00:00', '2026-01-02 00:00:00')");
  // Both rows are approved, yet one pass sends only one of them. The other is deferred, which
  // leaves it approved and without a failure.
  pass();
  EXPECT_EQ(stored("act_newer")["status"], "executing");
  EXPECT_EQ(stored("act_older")["status"], "approved");
  // Still within the spacing, however long the first pass took.
  seed("UPDATE actions SET updated_at = datetime('now') WHERE id = 'act_newer'");
  pass();
  EXPECT_EQ(stored("act_older")["status"], "approved");
  // The next pass after the spacing has passed.
  seed("UPDATE actions SET updated_at = datetime('now', '-10 seconds') WHERE id = 'act_newer'");
  // The spacing is counted from the sent row's updated_at, so moving that back ten seconds stands
  // in for waiting.
  pass();
  EXPECT_EQ(stored("act_older")["status"], "executing");
  EXPECT_EQ(take_outbox(), (std::vector<Json>{send_message("act_newer", "C1", "slack", "first", "acme"),
                                              send_message("act_older", "C2", "slack", "second", "acme")}));

  // An hour puts both sends well outside the spacing, so only the duplicate rule can stop the next
  // action.
  seed("UPDATE actions SET updated_at = datetime('now', '-1 hour')");
  // The text "first" already went to C1 and is now meant for C9. Unlike spacing this is final: the
  // row fails instead of waiting for a later pass.
  action("act_dup", "reply", "'slack'", "'C9'", "'first'", "approved");
  pass();
  EXPECT_EQ(stored("act_dup"),
            (Json{{"status", "failed"},
                  {"result", nullptr},
                  {"error", "Identical message already sent to another recipient — blocked (anti-spam)."}}));
  EXPECT_EQ(take_outbox(), std::vector<Json>{});
}

TEST_F(Executor, ThePageAndAnAgentApproveAtOnceOneSendGoes) {
  autosend("true");
  velto_app::WhatsAppState wa(app_, false);
  // One round may happen to run in a harmless order, so the race is repeated to give both orders a
  // chance.
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    // Without this the previous round's send would hold back the new one through the spacing rule.
    seed("DELETE FROM actions");
    // With no status given the action starts as proposed, the state from which both sides try to
    // approve it.
    action("act_race", "reply", "'slack'", "'C1'", "'only once'");
    // The agent gets its own connection to the same store, so the two approvals meet in the
    // database and not at a lock shared inside the application.
    auto agent_db = local_state::init();
    ASSERT_TRUE(agent_db) << agent_db.error();
    // Neither thread goes on until both have arrived, which brings the two approvals as close
    // together as possible.
    std::latch start(2);
    velto::Result<velto::OrderedJson> page = velto::fail(std::string("not run"));
    velto::Result<bool> agent = false;
    {
      // The threads write page and agent without a lock. Both are joined when this block closes,
      // so the results may be read only after it.
      std::jthread by_page([&] {
        start.arrive_and_wait();
        page = commands::approve_action(*app_.states().app_state(), wa, "act_race", true);
      });
      std::jthread by_agent([&] {
        start.arrive_and_wait();
        // What the agent server's approval writes.
        agent = velto_kernel::update_action(*agent_db, "act_race", {.status = velto_kernel::ActionStatus::Approved, .only_from = velto_kernel::ActionStatus::Proposed}, "");
      });
    }
    ASSERT_TRUE(agent) << agent.error();
    // Exactly one side may win: a page success together with a true from the agent would mean that
    // the action was approved twice.
    EXPECT_NE(page.has_value(), *agent) << (page ? page->dump() : page.error());
    if (!page) {
      EXPECT_EQ(page.error(), "Only proposed or failed actions can be approved (act_race is approved)");
    }
    // Whichever side won, the row must end as executing with a single message; if the page's
    // approval had already sent it, a pass that sent again would show a second one here.
    pass();
    EXPECT_EQ(stored("act_race")["status"], "executing");
    EXPECT_EQ(take_outbox(), (std::vector<Json>{send_message("act_race", "C1", "slack", "only once", "acme")}));
  }
}

}  // namespace

namespace {

// What a start settles: an action left "executing" by an outside program's send is failed
// with the outcome unknown; what the extension or a Later refresh reports keeps waiting,
// and nothing in another status is touched.
TEST_F(Executor, AStartSettlesOnlyTheSendsOfOutsidePrograms) {
  struct Case {
    std::string id, type, platform, status;
    bool settled;
  };
  // Platform and type decide together: an event is settled even without a platform, while a send
  // without one is left alone. Seven cases are marked as settled, which is the count expected
  // below.
  const std::vector<Case> cases = {
      {"act_mail", "reply", "'email'", "executing", true},
      {"act_gmail", "send", "'gmail'", "executing", true},
      {"act_im", "delegate", "'imessage'", "executing", true},
      {"act_wa", "reply", "'whatsapp'", "executing", true},
      {"act_rsvp", "rsvp", "'calendar'", "executing", true},
      {"act_event", "event", "NULL", "executing", true},
      {"act_slack", "reply", "'slack'", "executing", false},
      {"act_follow", "follow", "'instagram'", "executing", false},
      {"act_later", "later_add", "'slack'", "executing", false},
      {"act_noplatform", "send", "NULL", "executing", false},
      {"act_approved", "reply", "'email'", "approved", false},
      {"act_failed", "reply", "'email'", "failed", false},
      // Its carrier holds its mark: another process still waits on the send.
      {"act_live", "reply", "'email'", "executing", false},
      // Its carrier left its mark and ended.
      {"act_gone", "reply", "'email'", "executing", true},
  };
  for (const auto& c : cases) action(c.id, c.type, c.platform, "'t1'", "'x'", c.status);
  auto sends = velto::open_folder(home.velto_home() / "sends", true);
  ASSERT_TRUE(sends) << sends.error().text;
  // The lock is held until the test ends, so act_live counts as still being sent during both calls
  // to settle.
  auto live = velto::FileLock::try_lock(*sends, "act_live.lock", true);
  ASSERT_TRUE(live && live->held());
  // Each mark is released at the end of its turn, but its file stays behind, as after a carrier
  // that ended. act_stale has no action at all, so its file must be cleared without any row
  // pointing to it.
  for (const char* ended : {"act_gone.lock", "act_stale.lock"}) {
    auto mark = velto::FileLock::try_lock(*sends, ended, true);
    ASSERT_TRUE(mark && mark->held());
  }
  auto db = local_state::init();
  ASSERT_TRUE(db) << db.error();
  auto settled = commands::settle_interrupted_sends(*db);
  ASSERT_TRUE(settled) << settled.error();
  EXPECT_EQ(*settled, 7u);
  // Only the live carrier's mark is left.
  EXPECT_EQ(velto::folder_names(*sends), std::vector<std::string>{"act_live.lock"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // A settled row gets the fixed interruption text as its error; the others must keep their
    // status and gain no error.
    const Json expected = c.settled ? Json{{"status", "failed"}, {"result", nullptr}, {"error", commands::kInterruptedSend}}
                                    : Json{{"status", c.status}, {"result", nullptr}, {"error", nullptr}};
    EXPECT_EQ(stored(c.id), expected);
  }
  // A second start finds nothing left to settle.
  EXPECT_EQ(commands::settle_interrupted_sends(*db), 0u);
}

}  // namespace
