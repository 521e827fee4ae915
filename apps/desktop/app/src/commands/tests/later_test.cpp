// Saving to Slack Later and marking items done, as the page reaches them through the
// headless harness: the user's action in the ledger, the local row at once, and the
// "later_write" command queued for the Slack browser profile.
#include <gtest/gtest.h>

#include <ctime>

#include "slack_inbox_fixture.h"

namespace {

using commands_testing::Json;

// Gives each test the pieces to compare whole values: the command lines to send, the queue entry
// expected for a recorded action, and the stored row.
class Later : public commands_testing::SlackInbox {
 protected:
  static std::string line(const std::string& cmd, const std::string& conversation, const std::string& ts) {
    return Json{{"cmd", cmd}, {"args", {{"conversationId", conversation}, {"ts", ts}}}}.dump();
  }
  // Builds the expected queue entry from the answered action, because the action id is only known
  // once the command has run. Note that op is "add" or "done", while the action types are
  // later_add and later_done.
  static Json later_write(const Json& action, const std::string& op, const Json& hint) {
    return Json{{"actionId", action.at("id")},
                {"conversationId", action.at("source_conversation_id")},
                {"op", op},
                {"platform", "slack"},
                {"ts", action.at("source_message_id")},
                {"type", "later_write"},
                {"workspaceHint", hint}};
  }
  // Both values go into the SQL text as they are, so pass plain literals without quotes. An empty
  // vector means the item has no row.
  std::vector<Json> later_row(const std::string& conversation, const std::string& ts) {
    return rows("SELECT state, todo_state, workspace_hint, channel_name, text, sender_name, sender_id, date_completed, "
                "date_due FROM slack_later WHERE conversation_id = '" + conversation + "' AND ts = '" + ts + "'");
  }
  // The action as the user's own Later action records it, up to its outcome.
  static void expect_later_action(const Json& a, const std::string& type, const std::string& channel,
                                  const std::string& ts) {
    EXPECT_EQ(a["created_by"], "user");
    EXPECT_EQ(a["type"], type);
    EXPECT_EQ(a["source_platform"], "slack");
    EXPECT_EQ(a["source_conversation_id"], channel);
    EXPECT_EQ(a["source_message_id"], ts);
    EXPECT_EQ(a["target_ref"], channel);
    // These keys must be present and hold JSON null; the key is streamed so that a failure names
    // the one that differed.
    for (const char* key : {"from_connection_id", "target_kind", "payload", "result"}) EXPECT_EQ(a[key], nullptr) << key;
  }
};

TEST_F(Later, SavingRecordsTheActionStoresTheItemAndWritesItThrough) {
  // Uses harness rather than run because the key order check below needs the raw answer lines as
  // well as the parsed answers.
  auto r = harness({line("save_to_later", "C1", "200"), line("save_to_later", "C2", "555")});
  ASSERT_EQ(r.answers.size(), 2u);
  const Json& saved = r.answers[0]["ok"];
  expect_later_action(saved, "later_add", "C1", "200");
  EXPECT_EQ(saved["status"], "executing");
  EXPECT_EQ(saved["error"], nullptr);
  EXPECT_EQ(saved["target_name"], "general");
  // The answer is the desktop action record, keys in column order.
  EXPECT_EQ(r.answer_lines[0].rfind(R"({"ok":{"id":")", 0), 0u) << r.answer_lines[0];
  // Searched in the raw text, since comparing parsed values would not show where a key stands. The
  // leading comma proves that updated_at follows another key.
  EXPECT_NE(r.answer_lines[0].find(R"(,"updated_at":")"), std::string::npos);

  // The stored message fills the row; the owning connection gives the hint.
  EXPECT_EQ(later_row("C1", "200"),
            (std::vector<Json>{{{"state", "in_progress"}, {"todo_state", "saved"}, {"workspace_hint", "acme"},
                                {"channel_name", "general"}, {"text", "middle"}, {"sender_name", "Ana"},
                                {"sender_id", "U1"}, {"date_completed", 0}, {"date_due", 0}}}));
  // A message the store does not have: the row is made all the same, without its text.
  EXPECT_EQ(later_row("C2", "555"),
            (std::vector<Json>{{{"state", "in_progress"}, {"todo_state", "saved"}, {"workspace_hint", "acme"},
                                {"channel_name", "quiet"}, {"text", nullptr}, {"sender_name", nullptr},
                                {"sender_id", nullptr}, {"date_completed", 0}, {"date_due", 0}}}));
  // One entry per save, in the order the commands were sent. The item without a stored message is
  // queued just like the other.
  EXPECT_EQ(take_outbox(), (std::vector<Json>{later_write(saved, "add", "acme"),
                                              later_write(r.answers[1]["ok"], "add", "acme")}));
}

TEST_F(Later, SavingAgainReopensTheItemOnlyAndTheItemsHintWins) {
  // The hint, name and text differ from what a fresh save in C1 gets ("acme", "general"), so a
  // save that refilled the row instead of reopening it would show.
  seed(R"SQL(
    INSERT INTO slack_later (conversation_id, ts, state, todo_state, date_due, date_completed, workspace_hint, text,
                             channel_name, updated_at)
    VALUES ('C1', '100', 'completed', 'completed', 77, 1700000000, 'acme-later', 'as Slack had it', 'old name',
            '2026-01-01 00:00:00');
  )SQL");
  // The first save finds the item completed, the second finds it already in progress.
  auto a = run({line("save_to_later", "C1", "100"), line("save_to_later", "C1", "100")});
  // Saving is not collapsed into one action: the repeat gets its own id, ledger row and queue
  // entry.
  ASSERT_NE(a[0]["ok"]["id"], a[1]["ok"]["id"]);
  // Two quick saves can share a created_at, so rowid settles their order.
  EXPECT_EQ(rows("SELECT type, status FROM actions ORDER BY created_at, rowid"),
            (std::vector<Json>{{{"type", "later_add"}, {"status", "executing"}},
                               {{"type", "later_add"}, {"status", "executing"}}}));
  EXPECT_EQ(later_row("C1", "100"),
            (std::vector<Json>{{{"state", "in_progress"}, {"todo_state", "saved"}, {"workspace_hint", "acme-later"},
                                {"channel_name", "old name"}, {"text", "as Slack had it"}, {"sender_name", nullptr},
                                {"sender_id", nullptr}, {"date_completed", 1700000000}, {"date_due", 77}}}));
  // Timestamps in this form sort as text in time order, so a plain comparison works. With no
  // WHERE, the single result also shows that the second save added no row.
  EXPECT_EQ(rows("SELECT updated_at > '2026-01-01 00:00:00' AS touched FROM slack_later"),
            (std::vector<Json>{{{"touched", 1}}}));
  // The hint comes from the item's own row, not from the connection, which would give "acme".
  EXPECT_EQ(take_outbox(), (std::vector<Json>{later_write(a[0]["ok"], "add", "acme-later"),
                                              later_write(a[1]["ok"], "add", "acme-later")}));
}

TEST_F(Later, MarkingDoneCompletesTheItemOrJustWritesThrough) {
  seed(R"SQL(
    INSERT INTO slack_later (conversation_id, ts, state, todo_state, workspace_hint)
    VALUES ('C1', '300', 'in_progress', 'saved', 'acme');
  )SQL");
  // Whole seconds read before and after the run bracket the stored completion time, so the test
  // needs no fixed clock.
  const int64_t before = static_cast<int64_t>(std::time(nullptr));
  auto a = run({line("mark_later_done", "C1", "300"), line("mark_later_done", "C1", "999")});
  const int64_t after = static_cast<int64_t>(std::time(nullptr));
  const Json& done = a[0]["ok"];
  expect_later_action(done, "later_done", "C1", "300");
  EXPECT_EQ(done["status"], "executing");
  // There is no WHERE here, so the size check below also proves that the unknown item 999 got no
  // row. typeof is asked for because reading a JSON number as int64_t would quietly convert a
  // real.
  auto row = rows("SELECT state, todo_state, typeof(date_completed) AS kind, date_completed FROM slack_later");
  ASSERT_EQ(row.size(), 1u);
  EXPECT_EQ(row[0]["state"], "completed");
  EXPECT_EQ(row[0]["todo_state"], "completed");
  EXPECT_EQ(row[0]["kind"], "integer");
  EXPECT_GE(row[0]["date_completed"].get<int64_t>(), before);
  EXPECT_LE(row[0]["date_completed"].get<int64_t>(), after);

  // No such item: nothing to complete, but the action and the write-through happen.
  const Json& missing = a[1]["ok"];
  expect_later_action(missing, "later_done", "C1", "999");
  EXPECT_EQ(missing["status"], "executing");
  // Unlike saving, marking done does not create a row for an item that is not there.
  EXPECT_EQ(later_row("C1", "999"), std::vector<Json>{});
  // The missing item has no row to take a hint from, yet its entry still carries "acme", the hint
  // a fresh save in C1 gets.
  EXPECT_EQ(take_outbox(), (std::vector<Json>{later_write(done, "done", "acme"), later_write(missing, "done", "acme")}));
}

TEST_F(Later, WithoutABrowserTheActionFailsButTheItemChanges) {
  auto a = run({line("save_to_later", "C3", "1")});
  // The answer arrives under "ok" although nothing could be queued: the failure is carried by the
  // action's status and error, not by a command error.
  const Json& failed = a[0]["ok"];
  expect_later_action(failed, "later_add", "C3", "1");
  EXPECT_EQ(failed["status"], "failed");
  EXPECT_EQ(failed["error"], "No connected browser for slack sender account conn_paused");
  // The local row is written in full even though the action failed, with the hint "old" filled in
  // as for any save.
  EXPECT_EQ(later_row("C3", "1"),
            (std::vector<Json>{{{"state", "in_progress"}, {"todo_state", "saved"}, {"workspace_hint", "old"},
                                {"channel_name", "archive"}, {"text", "x"}, {"sender_name", "Ana"},
                                {"sender_id", "U1"}, {"date_completed", 0}, {"date_due", 0}}}));
  EXPECT_EQ(take_outbox(), std::vector<Json>{});
}

TEST_F(Later, AFailedQueueingIsStoredWithItsText) {
  // A file where the outbox folder belongs: the command cannot be written.
  velto_testing::write_file(home.velto_home() / "outbox", "");
  auto a = run({line("mark_later_done", "C1", "300")});
  const Json& failed = a[0]["ok"];
  EXPECT_EQ(failed["status"], "failed");
  // Must stop the test here, as get<std::string>() below throws on a null error.
  ASSERT_TRUE(failed["error"].is_string()) << failed;
  EXPECT_FALSE(failed["error"].get<std::string>().empty());
  // The text itself is not fixed by the test, only that the ledger stores the same one the page
  // was given.
  EXPECT_EQ(rows("SELECT status, error FROM actions"),
            (std::vector<Json>{{{"status", "failed"}, {"error", failed["error"]}}}));
}

TEST_F(Later, BothKeysAreRequired) {
  // Starts from an empty ledger, so the count of 0 at the end shows that neither refused command
  // recorded an action.
  seed("DELETE FROM actions");
  auto a = run({R"({"cmd":"save_to_later","args":{"conversationId":"C1"}})",
                R"({"cmd":"mark_later_done","args":{"ts":"1"}})"});
  EXPECT_EQ(a[0]["error"],
            "invalid args `ts` for command `save_to_later`: command save_to_later missing required key ts");
  EXPECT_EQ(a[1]["error"], "invalid args `conversationId` for command `mark_later_done`: command mark_later_done "
                           "missing required key conversationId");
  EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM actions"), (std::vector<Json>{{{"n", 0}}}));
}

}  // namespace
