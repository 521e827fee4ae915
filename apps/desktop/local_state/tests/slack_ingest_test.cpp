/*
 * Feeds Slack entries through ingest_velto_json and checks what they leave in the Later, activity
 * and action tables. Each test starts from the rows of seed(), and its helpers read tables back as
 * short strings. A Later delivery replaces the rows of the workspaces it names, then judges
 * actions of those workspaces that have been executing for over a minute. Activity is replaced by
 * workspace too, but as a unit that rolls back on failure. The last test calls the functions that
 * write the desktop's own Later changes, without an ingest.
 */
#include "local_state/slack_ingest.h"

#include <gtest/gtest.h>

#include "local_state/ingest.h"
#include "store_fixture.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Compared byte for byte with the stored result of an action that a refresh showed to be done, so
// spacing and key order matter.
constexpr const char* kReconciled = R"({"reconciledBy":"slack_later_refresh"})";
// The error of a later_add whose item the refresh did not bring.
constexpr const char* kMissing = "Slack Later refresh does not contain the saved item; retry requires approval";
// The error of a later_done whose item came back still in progress.
constexpr const char* kStillOpen = "Slack Later refresh still reports the item in progress; retry requires approval";

class SlackIngest : public store_tests::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    seed();
  }
  // The same rows afresh, for each case of a table.
  void seed() {
    // The inserts below use fixed ids, so the rows of the previous case must go first. Only these
    // tables are cleared: rows in others and temporary triggers outlive a reseed.
    for (const char* table : {"connections", "conversations", "slack_later", "slack_activity", "actions"})
      exec(std::string("DELETE FROM ") + table);
    exec("INSERT INTO connections (id, platform, workspace_hint) VALUES ('conn_w1', 'slack', 'w1')");
    exec("INSERT INTO conversations (platform, conversation_id, name, connection_id) VALUES ('slack', 'C1', 'general', 'conn_w1')");
    // One row for w1, one for w2 and one without a workspace, so that a refresh of w1 shows what
    // it replaces and what it leaves alone.
    exec("INSERT INTO slack_later (conversation_id, ts, workspace_hint, text) VALUES ('C1', '1.0', 'w1', 'saved'), "
         "('C2', '2.0', 'w2', 'other'), ('C3', '3.0', NULL, 'old')");
    // C1/1.1 has no saved row: its workspace comes from C1's connection.
    action("a_add_old", "later_add", "executing", "C1", "1.0", 61);
    action("a_done_old", "later_done", "executing", "C1", "1.1", 61);
    // A few seconds inside the minute: the store's clock reads whole seconds, and a slow run
    // may cross several of them before the step reads it.
    action("a_add_new", "later_add", "executing", "C1", "1.0", 55);
    action("a_done_new", "later_done", "executing", "C1", "1.1", 55);
    // Same item and age as a_add_old, but already done, so only its status keeps it from being
    // judged.
    action("a_settled", "later_add", "done", "C1", "1.0", 61);
    // C2 has no conversations row; its Later row names w2, which keeps this action out of a
    // refresh of w1.
    action("a_other_ws", "later_add", "executing", "C2", "2.0", 61);
    exec("INSERT INTO slack_activity (id, workspace_hint, event_type, feed_ts, conversation_id, message_id) VALUES "
         "('w1:1', 'w1', 'dm', '2024-01-01T00:00:01Z', 'C1', '1.0'), ('w2:1', 'w2', 'dm', '2024-01-01T00:00:02Z', 'C2', '2.0')");
  }
  // The age becomes a modifier of SQLite's datetime, for example 61 gives "-61 seconds", so it is
  // measured by the database's own clock.
  void action(const char* id, const char* type, const char* status, const char* conv, const char* msg, int age_s) {
    run("INSERT INTO actions (id, type, status, source_platform, source_conversation_id, source_message_id, updated_at) "
        "VALUES (?1, ?2, ?3, 'slack', ?4, ?5, datetime('now', ?6))",
        id, type, status, conv, msg, "-" + std::to_string(age_s) + " seconds");
  }
  // The entry is pasted in as the value of "slack" and must be valid JSON by itself. A failed
  // ASSERT here leaves only this helper; the test that called it goes on.
  void ingest(const std::string& slack_entry) {
    auto doc = velto::parse_json(R"({"platforms":{"slack":)" + slack_entry + "}}");
    ASSERT_TRUE(doc) << doc.error();
    auto r = local_state::ingest_velto_json(db_, *doc);
    ASSERT_TRUE(r) << r.error();
  }
  // "?" stands for an action that is not there, so a failed comparison shows it plainly.
  std::string status(const std::string& id) { return text("SELECT status FROM actions WHERE id = '" + id + "'").value_or("?"); }
  // Gives "conversation/ts" pairs separated by blanks. The inner ORDER BY 1, 2 means the table's
  // first two declared columns, so the schema's column order matters here. group_concat over no
  // rows is NULL, which becomes an empty string.
  std::string later_keys() {
    return text("SELECT group_concat(conversation_id || '/' || ts, ' ') FROM (SELECT * FROM slack_later ORDER BY 1, 2)")
        .value_or("");
  }
  std::string activity_ids() {
    return text("SELECT group_concat(id, ' ') FROM (SELECT id FROM slack_activity ORDER BY id)").value_or("");
  }
};

TEST_F(SlackIngest, LaterReplacesTheNamedWorkspacesAndSettlesStaleActions) {
  struct Case {
    const char* what;
    const char* entry;
    const char* later_after;
    const char* add_old;   // status of a later_add executing for 61 s
    const char* done_old;  // status of a later_done executing for 61 s
  };
  const std::vector<Case> cases = {
      {"w1 emptied", R"({"laterWorkspace":"w1","later":[]})", "C2/2.0", "failed", "done"},
      {"unscoped only", R"({"later":[{"conversationId":"C9","ts":"9.0"}]})", "C1/1.0 C2/2.0 C9/9.0", "executing",
       "executing"},
      {"saved and completed",
       R"({"laterWorkspace":"w1","later":[{"conversationId":"C1","ts":"1.0","todoState":"saved","workspaceHint":"w1"},
           {"conversationId":"C1","ts":"1.1","state":"in_progress","todoState":"completed","workspaceHint":"w1"},
           {"conversationId":"","ts":"4.0","workspaceHint":"w1"},{"ts":"5.0","workspaceHint":"w1"}]})",
       "C1/1.0 C1/1.1 C2/2.0", "done", "done"},
      {"both still open",
       R"({"later":[{"conversationId":"C1","ts":"1.0","state":"archived","workspaceHint":"w1"},
           {"conversationId":"C1","ts":"1.1","workspaceHint":"w1"}]})",
       "C1/1.0 C1/1.1 C2/2.0 C3/3.0", "failed", "failed"},
      {"later not a list", R"({"laterWorkspace":"w1","later":{}})", "C1/1.0 C2/2.0 C3/3.0", "executing", "executing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    seed();
    ingest(c.entry);
    EXPECT_EQ(later_keys(), c.later_after);
    EXPECT_EQ(status("a_add_old"), c.add_old);
    EXPECT_EQ(status("a_done_old"), c.done_old);
    // Less than a minute, another status or another workspace: never judged.
    EXPECT_EQ(status("a_add_new"), "executing");
    EXPECT_EQ(status("a_done_new"), "executing");
    EXPECT_EQ(status("a_settled"), "done");
    EXPECT_EQ(status("a_other_ws"), "executing");
    // The status alone could not tell: judging this action again might also end in "done". A NULL
    // result shows that it was left untouched.
    EXPECT_EQ(text("SELECT result FROM actions WHERE id = 'a_settled'"), std::nullopt);
  }
}

TEST_F(SlackIngest, SettledActionsCarryTheOutcomeTexts) {
  ingest(R"({"laterWorkspace":"w1","later":[]})");
  EXPECT_EQ(text("SELECT error FROM actions WHERE id = 'a_add_old'"), kMissing);
  EXPECT_EQ(text("SELECT result FROM actions WHERE id = 'a_add_old'"), std::nullopt);
  EXPECT_EQ(text("SELECT result FROM actions WHERE id = 'a_done_old'"), kReconciled);
  // The qualified name is needed because StoreTest::count hides this one and would take the query
  // for a table name. The actions were seeded 61 seconds old, so a recent updated_at proves that
  // settling stamps them; five seconds leave room for a slow run.
  EXPECT_EQ(FreshStore::count("SELECT COUNT(*) FROM actions WHERE id IN ('a_add_old', 'a_done_old') AND updated_at >= datetime('now', '-5 seconds')"), 2);

  // The first delivery has already settled a_done_old, so it must be put back to executing before
  // it can be judged again.
  seed();
  ingest(R"({"later":[{"conversationId":"C1","ts":"1.1","workspaceHint":"w1"}]})");
  EXPECT_EQ(text("SELECT error FROM actions WHERE id = 'a_done_old'"), kStillOpen);
}

TEST_F(SlackIngest, AnOutcomeReportedMeanwhileStands) {
  // The extension's report lands between the reading of stale actions and their settling.
  exec("CREATE TEMP TRIGGER reported AFTER INSERT ON slack_later BEGIN UPDATE actions SET status = 'done', "
       "result = 'ext' WHERE id = 'a_add_old'; END");
  // The item does two jobs: its hint names w1, and its insertion fires the trigger. Without the
  // trigger a_add_old would end as failed, since C1/1.0 is not in the delivery.
  ingest(R"({"later":[{"conversationId":"C8","ts":"8.0","workspaceHint":"w1"}]})");
  EXPECT_EQ(status("a_add_old"), "done");
  // "ext/" is the reported result followed by an empty error, so settling overwrote neither.
  EXPECT_EQ(text("SELECT result || '/' || COALESCE(error, '') FROM actions WHERE id = 'a_add_old'"), "ext/");
  // The intervening report concerns one action only; the other stale one is still settled.
  EXPECT_EQ(status("a_done_old"), "done");
}

TEST_F(SlackIngest, ARepeatedItemIsStoredOnceWithItsLastValues) {
  // The second copy leaves out text, sender and due date, to show which columns a repeat resets
  // and which it keeps.
  ingest(R"({"later":[{"conversationId":"C5","ts":"5.0","workspaceHint":"w2","text":"first","senderName":"Ann","dateDue":7},
                      {"conversationId":"C5","ts":"5.0","workspaceHint":"w2","state":"completed","isArchived":true}]})");
  EXPECT_EQ(FreshStore::count("SELECT COUNT(*) FROM slack_later WHERE conversation_id = 'C5'"), 1);
  // The due date falls from 7 to 0 because the last copy has none, while "first" and "Ann" survive
  // their absence.
  EXPECT_EQ(text("SELECT state || ',' || is_archived || ',' || date_due || ',' || text || ',' || sender_name FROM slack_later "
                 "WHERE conversation_id = 'C5'"),
            "completed,1,0,first,Ann");
  EXPECT_EQ(later_keys(), "C1/1.0 C3/3.0 C5/5.0");  // w2's old row replaced
}

TEST_F(SlackIngest, ActivityReplacesTheNamedWorkspaces) {
  struct Case {
    const char* what;
    const char* entry;
    const char* ids_after;
  };
  // An empty workspace name counts as none, so it clears nothing. An item that cannot be stored
  // still names its workspace through its hint: w2:9 has no feedTs, yet w2:1 goes.
  const std::vector<Case> cases = {
      {"w1 emptied", R"({"activityWorkspaces":["w1",""],"activity":[]})", "w2:1"},
      {"no workspace named", R"({"activityWorkspaces":[""],"activity":[{"id":"x"}]})", "w1:1 w2:1"},
      {"an item without its feed time still clears its workspace",
       R"({"activity":[{"id":"w2:9","workspaceHint":"w2","type":"dm","conversationId":"C2","messageId":"9"}]})", "w1:1"},
      {"new items",
       R"({"activityWorkspaces":["w1"],"activity":[{"id":"w1:2","workspaceHint":"w1","type":"thread_v2","feedTs":"t",
           "conversationId":"C1","messageId":"2","isUnread":true,"unreadCount":3,"actorName":"Bo"}]})",
       "w1:2 w2:1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    seed();
    ingest(c.entry);
    EXPECT_EQ(activity_ids(), c.ids_after);
  }
  // Reads the rows left by the last case. The text is slack, thread_v2, 1 for unread, 3 for the
  // count and Bo, run together; the platform is not in the item itself.
  EXPECT_EQ(text("SELECT platform || event_type || is_unread || unread_count || actor_name FROM slack_activity WHERE id = 'w1:2'"),
            "slackthread_v213Bo");
}

TEST_F(SlackIngest, FailuresAreReportedAndTheRestOfTheDeliveryLands) {
  // Both triggers refuse insertions only, so the deletions that come before them still run.
  exec("CREATE TEMP TRIGGER no_activity BEFORE INSERT ON slack_activity BEGIN SELECT RAISE(ABORT, 'activity refused'); END");
  exec("CREATE TEMP TRIGGER no_later BEFORE INSERT ON slack_later BEGIN SELECT RAISE(ABORT, 'later refused'); END");
  // Capturing has to begin before the ingest. The whole output is compared below, so any extra
  // line on stderr fails the test, and so does a change in the order of the two steps.
  CaptureStderr();
  ingest(R"({"laterWorkspace":"w1","later":[{"conversationId":"C1","ts":"1.0","workspaceHint":"w1"}],
             "activityWorkspaces":["w1","w2"],
             "activity":[{"id":"w1:2","workspaceHint":"w1","type":"dm","feedTs":"t","conversationId":"C1","messageId":"2"}],
             "conversations":[{"conversationId":"C7","name":"random"}]})");
  const std::string err = GetCapturedStderr();
  EXPECT_EQ(err,
            "[velto] later ingest failed: insert later item: later refused\n"
            "[velto] activity ingest failed: insert activity item: activity refused\n");
  // Later keeps what it did before the failure; activity is rolled back whole.
  EXPECT_EQ(later_keys(), "C2/2.0");
  EXPECT_EQ(activity_ids(), "w1:1 w2:1");
  // The failed insertion ended the Later step before any settling; w1 without the item would
  // otherwise have made this action failed.
  EXPECT_EQ(status("a_add_old"), "executing");
  EXPECT_EQ(text("SELECT name FROM conversations WHERE conversation_id = 'C7'"), "random");
}

// The same keys under another platform are accepted without an error and have no effect.
TEST_F(SlackIngest, OnlyTheSlackEntryCarriesLaterAndActivity) {
  auto doc = velto::parse_json(R"({"platforms":{"linkedin":{"laterWorkspace":"w1","later":[],"activityWorkspaces":["w1"],"activity":[]}}})");
  ASSERT_TRUE(doc);
  ASSERT_TRUE(local_state::ingest_velto_json(db_, *doc));
  EXPECT_EQ(later_keys(), "C1/1.0 C2/2.0 C3/3.0");
  EXPECT_EQ(activity_ids(), "w1:1 w2:1");
}

}  // namespace

namespace {

TEST_F(SlackIngest, TheDesktopsOwnLaterChangesWriteTheLocalCopy) {
  exec("INSERT INTO messages (platform, conversation_id, message_id, sender_id, sender_name, text, timestamp) VALUES "
       "('slack', 'C1', '5.0', 'U1', 'Ann', 'ship it', '2024-01-01')");
  // A new item takes what the store knows of its conversation and message.
  ASSERT_TRUE(local_state::save_later_item(db_, "C1", "5.0"));
  // The workspace comes from C1's connection, the channel name from the conversation, and the text
  // and sender from the message. In SQL a single NULL makes the whole joined text NULL, so this
  // also proves that no column is missing.
  EXPECT_EQ(text("SELECT state || '|' || todo_state || '|' || workspace_hint || '|' || channel_name || '|' || text || "
                 "'|' || sender_name || '|' || sender_id FROM slack_later WHERE conversation_id = 'C1' AND ts = '5.0'"),
            "in_progress|saved|w1|general|ship it|Ann|U1");
  // Completing marks it now; saving again puts a stored item back in progress, keeping its text.
  ASSERT_TRUE(local_state::complete_later_item(db_, "C1", "5.0"));
  // The completion time comes from the clock, so only its being set is checked. The ts alone finds
  // the row, as no seeded item has 5.0.
  EXPECT_EQ(text("SELECT state || '|' || todo_state || '|' || (date_completed > 0) FROM slack_later WHERE ts = '5.0'"),
            "completed|completed|1");
  ASSERT_TRUE(local_state::save_later_item(db_, "C1", "5.0"));
  EXPECT_EQ(text("SELECT state || '|' || todo_state || '|' || text FROM slack_later WHERE ts = '5.0'"),
            "in_progress|saved|ship it");
  // An unknown conversation still gets its row, without what the store does not know.
  ASSERT_TRUE(local_state::save_later_item(db_, "C9", "9.0"));
  // COALESCE is needed here because both columns are expected to be NULL.
  EXPECT_EQ(text("SELECT COALESCE(workspace_hint, 'none') || '|' || COALESCE(text, 'none') FROM slack_later WHERE ts = "
                 "'9.0'"),
            "none|none");
  // Completing an item that is not stored changes nothing.
  const int64_t before = count("slack_later");
  ASSERT_TRUE(local_state::complete_later_item(db_, "C8", "8.0"));
  EXPECT_EQ(count("slack_later"), before);

  // Dropped last, since everything above needs the table. Each function puts its own action in
  // front of the database's message.
  exec("DROP TABLE slack_later");
  auto saved = local_state::save_later_item(db_, "C1", "5.0");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "save Later item: no such table: slack_later");
  auto completed = local_state::complete_later_item(db_, "C1", "5.0");
  ASSERT_FALSE(completed);
  EXPECT_EQ(completed.error(), "complete Later item: no such table: slack_later");
}

}  // namespace
