// Conversation status with Slack's read marker, channel preferences, the status listing
// and the purge, as the page reaches them through the headless harness.
#include <gtest/gtest.h>

#include <optional>

#include "slack_inbox_fixture.h"

namespace {

using commands_testing::Json;

// The tests count on conversations that SlackInbox provides: C1, C2, C3 and C9 on Slack and 7 on
// iMessage. Rows seeded in a test come on top of those.
class Triage : public commands_testing::SlackInbox {};

// Built as JSON and then dumped, so the values are quoted and escaped properly.
std::string status_line(const std::string& platform, const std::string& id, const std::string& status) {
  return Json{{"cmd", "set_conversation_status"},
              {"args", {{"platform", platform}, {"conversationId", id}, {"status", status}}}}
      .dump();
}

// The entry expected in the outbox for one read marker. The hint is a Json so that a case can ask
// for null, which must be present as a key and not left out.
Json mark_read(const std::string& id, const std::string& ts, const Json& hint) {
  return Json{{"conversationId", id}, {"platform", "slack"}, {"ts", ts}, {"type", "mark_read"}, {"workspaceHint", hint}};
}

TEST_F(Triage, StatusIsStoredAndSlackReadsAreMarkedUpToTheNewestMessage) {
  // C1 starts as "read" so that the refused first case can show that nothing was overwritten.
  seed(R"SQL(
    INSERT INTO conversation_status (platform, conversation_id, status, snoozed_until)
    VALUES ('slack', 'C2', 'snoozed', '2026-07-01T09:00:00Z'), ('slack', 'C1', 'read', NULL);
  )SQL");
  struct Case {
    const char* platform;
    const char* id;
    const char* status;
    Json answer;                    // the whole envelope
    std::optional<std::string> stored;  // the status row afterwards, none when there is none
    std::vector<Json> queued;
  };
  // The cases share one store and run in this order, so each C1 case replaces the state left by
  // the one before it.
  const std::vector<Case> cases = {
      // Refused before anything is written: C1 keeps its "read".
      {"slack", "C1", "Done",
       {{"error", "invalid status 'Done': must be one of inbox, done, read, snoozed, excluded"}}, "read", {}},
      {"slack", "C1", "done", {{"ok", nullptr}}, "done", {mark_read("C1", "100", "acme")}},
      {"slack", "C1", "read", {{"ok", nullptr}}, "read", {mark_read("C1", "100", "acme")}},
      // No owner and no Later item: routed to the workspace's one account, without a hint.
      {"slack", "C9", "done", {{"ok", nullptr}}, "done", {mark_read("C9", "9", nullptr)}},
      {"slack", "C2", "done", {{"ok", nullptr}}, "done", {}},     // no messages
      {"imessage", "7", "read", {{"ok", nullptr}}, "read", {}},   // not Slack
      {"slack", "C3", "read", {{"ok", nullptr}}, "read", {}},     // its account has no browser
      {"slack", "C1", "snoozed", {{"ok", nullptr}}, "snoozed", {}},
      {"slack", "C1", "excluded", {{"ok", nullptr}}, "excluded", {}},
      {"slack", "C1", "inbox", {{"ok", nullptr}}, "inbox", {}},
  };
  for (const Case& c : cases) {
    // C1 comes up six times, so the status is needed to tell which case failed.
    SCOPED_TRACE(std::string(c.platform) + " " + c.id + " " + c.status);
    auto a = run({status_line(c.platform, c.id, c.status)});
    EXPECT_EQ(a[0], c.answer);
    auto stored = rows(std::string("SELECT status, snoozed_until FROM conversation_status WHERE platform = '") +
                       c.platform + "' AND conversation_id = '" + c.id + "'");
    // Setting "inbox" stores a row too instead of deleting the old one, so the last case also
    // finds one. The assert protects stored[0] below.
    ASSERT_EQ(stored.size(), c.stored ? 1u : 0u);
    if (c.stored) {
      EXPECT_EQ(stored[0]["status"], *c.stored);
    }
    // Only "done" and "read" queue a marker. C1 queues the same one in two cases running, so each
    // call must return just what was queued since the last.
    EXPECT_EQ(take_outbox(), c.queued);
  }

  // "snoozed" has no end on the desktop: the stored snooze time goes.
  auto a = run({status_line("slack", "C2", "snoozed")});
  EXPECT_EQ(a[0], (Json{{"ok", nullptr}}));
  EXPECT_EQ(rows("SELECT status, snoozed_until FROM conversation_status WHERE conversation_id = 'C2'"),
            (std::vector<Json>{{{"status", "snoozed"}, {"snoozed_until", nullptr}}}));
}

TEST_F(Triage, ReadMarkerWithoutAnySlackBrowserQueuesNothing) {
  // With its sources gone, Slack has no account to route to. In the test above the same C9 request
  // queued a marker.
  seed("DELETE FROM connection_sources");
  auto a = run({status_line("slack", "C9", "done")});
  // The marker is an extra: without a place to send it the command still succeeds and the status
  // is stored.
  EXPECT_EQ(a[0], (Json{{"ok", nullptr}}));
  EXPECT_EQ(rows("SELECT status FROM conversation_status WHERE conversation_id = 'C9'"),
            (std::vector<Json>{{{"status", "done"}}}));
  EXPECT_EQ(take_outbox(), std::vector<Json>{});
}

TEST_F(Triage, StatusesListEveryStateButInboxInRecordOrder) {
  // C2 has a row, but its state is "inbox", so it must be missing from the list just like a
  // conversation without a row.
  seed(R"SQL(
    INSERT INTO conversation_status (platform, conversation_id, status, snoozed_until)
    VALUES ('slack', 'C1', 'snoozed', '2026-07-01T09:00:00Z'), ('slack', 'C2', 'inbox', NULL),
           ('imessage', '7', 'excluded', NULL);
  )SQL");
  // harness() gives the raw answer lines too, which the key order check at the end needs.
  auto r = harness({R"({"cmd":"get_conversation_statuses"})"});
  ASSERT_EQ(r.answer_lines.size(), 1u);
  Json statuses = r.answers[0]["ok"];
  ASSERT_EQ(statuses.size(), 2u) << statuses;
  // The test relies on no order of the list, so it sorts a copy: "7" comes before "C1".
  std::sort(statuses.begin(), statuses.end(), [](const Json& x, const Json& y) {
    return x["conversationId"] < y["conversationId"];
  });
  EXPECT_EQ(statuses[0], (Json{{"platform", "imessage"}, {"conversationId", "7"}, {"status", "excluded"},
                               {"snoozedUntil", nullptr}}));
  EXPECT_EQ(statuses[1], (Json{{"platform", "slack"}, {"conversationId", "C1"}, {"status", "snoozed"},
                               {"snoozedUntil", "2026-07-01T09:00:00Z"}}));
  // Parsing would sort the keys, so their order is checked on the raw text.
  const std::string& text = r.answer_lines[0];
  EXPECT_NE(text.find(R"({"platform":"slack","conversationId":"C1","status":"snoozed",)"
                      R"("snoozedUntil":"2026-07-01T09:00:00Z"})"),
            std::string::npos)
      << text;
}

TEST_F(Triage, OnlyExactlyImportantOrMutedIsStored) {
  // Each conversation starts with a preference other than the one its case expects, so a command
  // that did nothing would be noticed.
  seed(R"SQL(
    INSERT INTO channel_prefs (platform, conversation_id, pref)
    VALUES ('slack', 'C1', 'muted'), ('slack', 'C2', 'important'), ('slack', 'C3', 'muted'),
           ('slack', 'C9', 'muted'), ('imessage', '7', 'important');
  )SQL");
  // An empty stored means that the old row must be gone.
  struct Case {
    const char* platform;
    const char* id;
    Json pref;  // null: the key is left out
    std::optional<std::string> stored;
  };
  // "Important" with a capital and "normal" are not refused: they clear the preference, as does
  // leaving the key out.
  const std::vector<Case> cases = {
      {"slack", "C1", "important", "important"},
      {"slack", "C2", "muted", "muted"},
      {"slack", "C3", "Important", std::nullopt},
      {"slack", "C9", "normal", std::nullopt},
      {"imessage", "7", nullptr, std::nullopt},
  };
  std::vector<std::string> lines;
  for (const Case& c : cases) {
    Json args = {{"platform", c.platform}, {"conversationId", c.id}};
    if (!c.pref.is_null()) args["pref"] = c.pref;
    lines.push_back(Json{{"cmd", "set_channel_pref"}, {"args", args}}.dump());
  }
  // Goes last so that a.back() finds its answer and a[i] still matches cases[i].
  lines.push_back(R"({"cmd":"set_channel_pref","args":{"platform":"slack","pref":"muted"}})");
  // All commands run before a row is read back. This works because each case has a conversation of
  // its own.
  auto a = run(lines);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(std::string(c.platform) + " " + c.id + " " + c.pref.dump());
    EXPECT_EQ(a[i], (Json{{"ok", nullptr}}));
    auto stored = rows(std::string("SELECT pref FROM channel_prefs WHERE platform = '") + c.platform +
                       "' AND conversation_id = '" + c.id + "'");
    ASSERT_EQ(stored.size(), c.stored ? 1u : 0u);
    if (c.stored) {
      EXPECT_EQ(stored[0]["pref"], *c.stored);
    }
  }
  EXPECT_EQ(a.back(), (Json{{"error", "invalid args `conversationId` for command `set_channel_pref`: command "
                                      "set_channel_pref missing required key conversationId"}}));
}

TEST_F(Triage, PurgeIsRefusedUntilExcludedThenCountsInKeyOrder) {
  // Gives the purge a preference to remove; the check further down expects the table to be empty.
  seed("INSERT INTO channel_prefs (platform, conversation_id, pref) VALUES ('slack', 'C1', 'muted')");
  // The same purge is sent before and after the exclusion, so only the status can make the
  // difference.
  auto r = harness({R"({"cmd":"purge_excluded_conversation","args":{"platform":"slack","conversationId":"C1"}})",
                    status_line("slack", "C1", "excluded"),
                    R"({"cmd":"purge_excluded_conversation","args":{"platform":"slack","conversationId":"C1"}})"});
  ASSERT_EQ(r.answer_lines.size(), 3u);
  EXPECT_EQ(r.answers[0], (Json{{"error", "Conversation must be excluded before it can be purged."}}));
  // Compared as raw text because the order of the counters is part of the answer.
  EXPECT_EQ(r.answer_lines[2],
            R"({"ok":{"messagesDeleted":3,"rawDeleted":0,"conversationsDeleted":1,"participantsDeleted":0,)"
            R"("handlesDeleted":0,"peopleDeleted":0,"identifiersDeleted":0}})");
  EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM messages WHERE conversation_id = 'C1'"),
            (std::vector<Json>{{{"n", 0}}}));
  // The preference goes as well, though none of the counters mentions it.
  EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM channel_prefs"), (std::vector<Json>{{{"n", 0}}}));
  // The exclusion stays, so the conversation is never stored again.
  EXPECT_EQ(rows("SELECT status FROM conversation_status WHERE conversation_id = 'C1'"),
            (std::vector<Json>{{{"status", "excluded"}}}));
  // Other conversations keep their messages.
  EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM messages"), (std::vector<Json>{{{"n", 3}}}));
}

}  // namespace
