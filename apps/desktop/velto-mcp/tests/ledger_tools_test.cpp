/*
 * Checks how actions enter the ledger as proposals and how an agent may then decide on them. A
 * proposing tool stores a row with status "proposed" and answers its id; tool_approve_action takes
 * that id and moves the row to "approved" or "rejected". The tests call the tools directly, by
 * tool name or through the program itself, and read the stored row back with SQL. Refusals are
 * compared with their exact text, so rewording one means changing it here too. Where
 * use_missing_store is called it comes last in the test, because later calls can no longer open
 * the store.
 */
#include "tools/ledger_tools.h"

#include <vector>

#include "tools_fixture.h"

namespace velto_mcp_test {
namespace {

using namespace velto_mcp;

class LedgerToolsTest : public ToolStoreTest {
 protected:
  // The stored columns of one action, joined by "|" (NULL as "NULL").
  std::string action_row(const std::string& id) {
    // quote() turns NULL into the text NULL and puts stored texts in single quotes, so a missing
    // value differs from an empty one. The columns without quote() have to be non-NULL: in SQL one
    // NULL operand of || makes the whole row text NULL.
    return value(
        "SELECT created_by || '|' || type || '|' || quote(source_platform) || '|' || quote(source_conversation_id) "
        "|| '|' || quote(source_message_id) || '|' || quote(from_connection_id) || '|' || target_kind || '|' || "
        "target_ref || '|' || status || '|' || quote(payload) FROM actions WHERE id = '" + id + "'");
  }
  std::string status_of(const std::string& id) { return value("SELECT status FROM actions WHERE id = '" + id + "'"); }
  // The fixed updated_at in the past lets a test tell whether a later call rewrote the row. The
  // type is "reply", one an agent may approve, so the outcome depends on the status and the
  // setting alone.
  void add_action(const std::string& id, const std::string& status = "proposed") {
    sql("INSERT INTO actions (id, type, status, updated_at) VALUES ('" + id + "', 'reply', '" + status +
         "', '2020-01-01 00:00:00')");
  }
  void set_autosend(const std::string& v) {
    sql("INSERT OR REPLACE INTO settings (key, value) VALUES ('agent_autosend_enabled', '" + v + "')");
  }
};

TEST_F(LedgerToolsTest, ReachedByTheirToolNames) {
  EXPECT_EQ(ok("save_to_later", {{"conversationId", "C1"}, {"ts", "1"}}).at("type"), "later_add");
  const std::string id = ok("mark_later_done", {{"conversationId", "C1"}, {"ts", "1"}}).at("id");
  EXPECT_EQ(status_of(id), "proposed");
  EXPECT_EQ(ok("follow_instagram", {{"username", "Bob"}}).at("username"), "bob");
  // The action is a later_done, yet the answer names the setting: auto-send is looked at before
  // the action's type. The failed approval leaves the row proposed, which is why the rejection on
  // the next line still succeeds.
  EXPECT_EQ(err("approve_action", {{"id", id}}), "agent_autosend_enabled is off; approve this action in Velto");
  EXPECT_EQ(ok("approve_action", {{"id", id}, {"approve", false}}).at("status"), "rejected");
}

TEST_F(LedgerToolsTest, LaterProposalsAreRecordedForApproval) {
  auto saved = ok(propose_later({{"conversationId", "C1"}, {"ts", "171.5"}}, "later_add"));
  auto done = ok(propose_later({{"conversationId", "C1"}, {"ts", "171.5"}}, "later_done"));
  // Same arguments as the first call. Proposals are not merged: the repeat gets a row and an id of
  // its own.
  auto again = ok(propose_later({{"conversationId", "C1"}, {"ts", "171.5"}}, "later_add"));
  EXPECT_EQ(saved.at("status"), "proposed");
  EXPECT_EQ(saved.at("type"), "later_add");
  EXPECT_EQ(done.at("type"), "later_done");
  EXPECT_EQ(saved.size(), 3u);
  EXPECT_NE(saved.at("id"), again.at("id"));
  const std::string id = saved.at("id");
  // "act_" and twelve more characters.
  EXPECT_TRUE(id.starts_with("act_") && id.size() == 16) << id;
  // The conversation id is stored twice, as source_conversation_id and as target_ref, and ts
  // becomes source_message_id. The two NULLs are from_connection_id and payload, which a later
  // proposal leaves unset.
  EXPECT_EQ(action_row(id), "quarn|later_add|'slack'|'C1'|'171.5'|NULL|conversation|C1|proposed|NULL");
  EXPECT_EQ(action_row(done.at("id")), "quarn|later_done|'slack'|'C1'|'171.5'|NULL|conversation|C1|proposed|NULL");

  struct Case {
    json args;
    std::string error;
  };
  // A value of the wrong type, such as the number 5 or null, is answered like a missing one.
  // conversationId is checked before ts, so the empty object names conversationId.
  const std::vector<Case> refusals = {
      {json::object(), "missing required arg: conversationId (Slack channel id)"},
      {{{"conversationId", 5}, {"ts", "1"}}, "missing required arg: conversationId (Slack channel id)"},
      {{{"conversationId", "C1"}}, "missing required arg: ts (saved message timestamp)"},
      {{{"conversationId", "C1"}, {"ts", nullptr}}, "missing required arg: ts (saved message timestamp)"},
  };
  // With no store to open, these answers show that the arguments are checked first; the complete
  // call after the loop gets past that check and fails on the store instead.
  use_missing_store();
  for (const auto& c : refusals) EXPECT_EQ(error_of(propose_later(c.args, "later_add")), c.error) << c.args.dump();
  EXPECT_TRUE(error_of(propose_later({{"conversationId", "C1"}, {"ts", "1"}}, "later_add")).starts_with(kCannotOpen));
}

TEST_F(LedgerToolsTest, InstagramUsernamesAreNormalized) {
  struct Case {
    std::string input;
    std::string name;
  };
  const std::vector<Case> cases = {
      {"jane", "jane"},
      {"  @@MixedCase.Name//  ", "mixedcase.name"},
      {"https://www.instagram.com/Jane.Doe/", "jane.doe"},
      {"https://instagram.com/@jane/reels/", "jane"},
      {"HTTPS://WWW.INSTAGRAM.COM/jane", "jane"},
      {"https://www.instagram.com/jane?igsh=1", "jane?igsh=1"},
      {"instagram.com/jane", "instagram.com/jane"},
      {"http://instagram.com/jane", "http://instagram.com/jane"},
      {"ÉMILE", "émile"},
      {"https://www.instagram.com/@", ""},
      {"@@/", ""},
      {"   ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_instagram_username(c.input), c.name) << c.input;
}

TEST_F(LedgerToolsTest, FollowProposalsStoreTheNormalizedName) {
  struct Case {
    json args;
    std::string name;
    std::string from;  // quoted SQL form
  };
  // targetRef stands in when username is absent, and username wins when both are given. A
  // fromConnectionId that is not a text, like 7, is stored as NULL rather than refused.
  const std::vector<Case> cases = {
      {{{"username", "@Jane.Doe/"}, {"fromConnectionId", "conn_1"}}, "jane.doe", "'conn_1'"},
      {{{"targetRef", "https://www.instagram.com/bob/"}}, "bob", "NULL"},
      {{{"username", "amy"}, {"targetRef", "other"}, {"fromConnectionId", 7}}, "amy", "NULL"},
  };
  for (const auto& c : cases) {
    auto result = ok(tool_follow_instagram(c.args));
    EXPECT_EQ(result.at("platform"), "instagram");
    EXPECT_EQ(result.at("status"), "proposed");
    EXPECT_EQ(result.at("username"), c.name);
    EXPECT_EQ(action_row(result.at("id")),
              "quarn|follow|'instagram'|NULL|NULL|" + c.from + "|person|" + c.name + "|proposed|NULL")
        << c.args.dump();
  }

  struct Refusal {
    json args;
    std::string error;
  };
  // A username that is present but null does not fall back to targetRef: the second case is
  // refused although "bob" is there. The last two cases hold a text, but normalizing leaves
  // nothing of it, hence the other error.
  const std::vector<Refusal> refusals = {
      {json::object(), "missing required arg: username"},
      {{{"username", nullptr}, {"targetRef", "bob"}}, "missing required arg: username"},
      {{{"targetRef", 12}}, "missing required arg: username"},
      {{{"username", "https://www.instagram.com/@"}}, "Instagram username cannot be empty"},
      {{{"username", " @ "}}, "Instagram username cannot be empty"},
  };
  // The accepted cases above have already left rows, so the refusals are measured against this
  // count and not against zero.
  const int64_t before = count("SELECT COUNT(*) FROM actions");
  for (const auto& c : refusals) EXPECT_EQ(error_of(tool_follow_instagram(c.args)), c.error) << c.args.dump();
  EXPECT_EQ(count("SELECT COUNT(*) FROM actions"), before);

  // Here the store is opened before the arguments are checked: even an empty object gets the
  // store's error, the reverse of propose_later.
  use_missing_store();
  EXPECT_TRUE(error_of(tool_follow_instagram(json::object())).starts_with(kCannotOpen));
}

TEST_F(LedgerToolsTest, ApprovalNeedsAutoSendWhileRejectingIsAlwaysAllowed) {
  const std::string off = "agent_autosend_enabled is off; approve this action in Velto";
  struct Case {
    std::optional<std::string> autosend;  // nothing: no setting row
    json args;                            // "id" added
    std::string status;                   // stored afterwards
    std::string error;                    // empty: answered with that status
  };
  // The setting counts as on only when it is exactly "true"; other case or a trailing blank leaves
  // it off. Without "approve" the call means approval. A value that is not a boolean is refused
  // before the setting is looked at, as the last case shows: no setting row, yet the answer is
  // about the type.
  const std::vector<Case> cases = {
      {std::nullopt, json::object(), "proposed", off},
      {"false", {{"approve", true}}, "proposed", off},
      {"TRUE", {{"approve", true}}, "proposed", off},
      {"true ", json::object(), "proposed", off},
      {"true", json::object(), "approved", ""},
      {"true", {{"approve", true}}, "approved", ""},
      {std::nullopt, {{"approve", false}}, "rejected", ""},
      {"true", {{"approve", false}}, "rejected", ""},
      {"true", {{"approve", "false"}}, "proposed", "approve must be a boolean"},
      {"true", {{"approve", nullptr}}, "proposed", "approve must be a boolean"},
      {std::nullopt, {{"approve", 0}}, "proposed", "approve must be a boolean"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The store is shared by the cases, so the setting of the previous one would otherwise carry
    // over into a case that wants no row.
    sql("DELETE FROM settings WHERE key = 'agent_autosend_enabled'");
    if (c.autosend) set_autosend(*c.autosend);
    // A fresh row for each case (act_case0, act_case1 and so on), since a decided action cannot be
    // decided again.
    const std::string id = "act_case" + std::to_string(n++);
    add_action(id);
    json args = c.args;
    args["id"] = id;
    auto outcome = tool_approve_action(args);
    if (c.error.empty()) {
      EXPECT_EQ(ok(outcome), (json{{"id", id}, {"status", c.status}})) << args.dump();
      EXPECT_NE(value("SELECT updated_at FROM actions WHERE id = '" + id + "'"), "2020-01-01 00:00:00");
    } else {
      EXPECT_EQ(error_of(outcome), c.error) << args.dump();
      // A refusal must leave the row as it was, its time included.
      EXPECT_EQ(value("SELECT updated_at FROM actions WHERE id = '" + id + "'"), "2020-01-01 00:00:00");
    }
    EXPECT_EQ(status_of(id), c.status) << args.dump();
  }
}

TEST_F(LedgerToolsTest, ApprovalTouchesOnlyProposedActions) {
  set_autosend("true");
  add_action("act_p");
  add_action("act_done", "done");
  // A send whose outcome is unknown may have gone out: only the user may send it again.
  add_action("act_unknown", "failed");
  sql("UPDATE actions SET error = 'outcome unknown: gog exited with exit status: 8: timeout; check the conversation "
      "before retrying' WHERE id = 'act_unknown'");
  EXPECT_EQ(error_of(tool_approve_action({{"id", "act_unknown"}})), "no proposed action act_unknown");
  EXPECT_EQ(status_of("act_unknown"), "failed");
  // This rejection settles act_p, so the approval that follows finds nothing proposed under that
  // id: a decision cannot be reversed by a second call.
  ok(tool_approve_action({{"id", "act_p"}, {"approve", false}}));
  EXPECT_EQ(error_of(tool_approve_action({{"id", "act_p"}})), "no proposed action act_p");
  EXPECT_EQ(error_of(tool_approve_action({{"id", "act_done"}, {"approve", false}})), "no proposed action act_done");
  // An id that does not exist gets the same answer as one already settled.
  EXPECT_EQ(error_of(tool_approve_action({{"id", "act_nope"}})), "no proposed action act_nope");
  EXPECT_EQ(status_of("act_p"), "rejected");
  EXPECT_EQ(status_of("act_done"), "done");
  EXPECT_EQ(error_of(tool_approve_action({{"approve", false}})), "missing required arg: id");

  // As with follows, the store is opened before the missing id is noticed.
  use_missing_store();
  EXPECT_TRUE(error_of(tool_approve_action(json::object())).starts_with(kCannotOpen));
}

TEST_F(LedgerToolsTest, AnAgentApprovesOnlyRepliesAndSends) {
  set_autosend("true");
  struct Case {
    std::string type;
    bool approve;
    std::string status;  // stored afterwards
    std::string error;   // empty: answered with that status
  };
  // Auto-send is on throughout, so the type alone decides. Types compare with case, so "Reply" is
  // refused like "follow", and the error repeats the stored type. Rejecting is not tied to the
  // type.
  const std::vector<Case> cases = {
      {"reply", true, "approved", ""},
      {"send", true, "approved", ""},
      {"follow", true, "proposed",
       "only reply and send actions can be approved by an agent; approve this follow action in Velto"},
      {"event", true, "proposed",
       "only reply and send actions can be approved by an agent; approve this event action in Velto"},
      {"Reply", true, "proposed",
       "only reply and send actions can be approved by an agent; approve this Reply action in Velto"},
      {"follow", false, "rejected", ""},
      {"later_add", false, "rejected", ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "act_type" + std::to_string(n++);
    // Inserted directly because add_action fixes the type to "reply".
    sql("INSERT INTO actions (id, type, status, updated_at) VALUES ('" + id + "', '" + c.type +
        "', 'proposed', '2020-01-01 00:00:00')");
    auto outcome = tool_approve_action({{"id", id}, {"approve", c.approve}});
    if (c.error.empty()) {
      EXPECT_EQ(ok(outcome), (json{{"id", id}, {"status", c.status}})) << c.type;
    } else {
      EXPECT_EQ(error_of(outcome), c.error) << c.type;
      EXPECT_EQ(value("SELECT updated_at FROM actions WHERE id = '" + id + "'"), "2020-01-01 00:00:00");
    }
    EXPECT_EQ(status_of(id), c.status) << c.type;
  }
  // An unknown id still answers as before.
  EXPECT_EQ(error_of(tool_approve_action({{"id", "act_nope"}})), "no proposed action act_nope");
}

// A text with a NUL reaches a program cut short: every tool that records an action refuses
// it, and nothing is recorded.
TEST_F(LedgerToolsTest, TextsNoProgramCanCarryAreRefusedByEveryProposingTool) {
  sql("INSERT INTO conversations (platform, conversation_id, name) VALUES ('imessage', '42', 'Bo')");
  set_autosend("true");
  // The length has to be given: built from the literal alone, the string would end at the NUL and
  // be empty.
  const std::string nul("\0", 1);
  // The refusal names the stored column, not the tool's argument: a NUL in "ts" is reported as
  // source_message_id.
  auto refusal = [](const std::string& what) { return what + " contains a NUL character, which cannot be sent"; };
  struct Case {
    std::string tool;
    json args;
    std::string error;
  };
  // In the event case the payload holds the six characters of the escape and no NUL byte; the NUL
  // appears once the payload is parsed as JSON, so the refusal names the member "summary".
  const std::vector<Case> cases = {
      {"propose_action", {{"type", "reply"}, {"sourcePlatform", "imessage"}, {"targetRef", "42"},
                          {"payload", "line1\nline2 " + nul + " tail"}},
       refusal("payload")},
      {"propose_action", {{"type", "reply"}, {"sourcePlatform", "email"}, {"conversationId", "t" + nul}, {"text", "x"}},
       refusal("target_ref")},
      {"propose_action", {{"type", "event"}, {"payload", R"({"from":"a","to":"b","summary":"Tea\u0000time"})"}},
       refusal("payload member \"summary\"")},
      {"propose_action", {{"type", "rsvp"}, {"sourceConversationId", "ev" + nul}, {"payload", "accepted"}},
       refusal("source_conversation_id")},
      {"send_message", {{"platform", "imessage"}, {"conversationId", "42"}, {"text", "hi " + nul + " there"}},
       refusal("payload")},
      {"save_to_later", {{"conversationId", "C1"}, {"ts", "1" + nul}}, refusal("source_message_id")},
      {"mark_later_done", {{"conversationId", "C" + nul}, {"ts", "1"}}, refusal("source_conversation_id")},
      {"follow_instagram", {{"username", "ana" + nul + "x"}}, refusal("target_ref")},
  };
  for (const auto& c : cases) EXPECT_EQ(err(c.tool, c.args), c.error) << c.tool << " " << c.args.dump();
  EXPECT_EQ(count_rows("SELECT COUNT(*) FROM actions"), 0);
}

// The same through the real program: the escape in the agent's line is a NUL once read.
TEST_F(LedgerToolsTest, TheProgramAnswersTheRefusalAsAToolError) {
  // Raw literals keep the backslash escape as typed, so the program receives it unread and decodes
  // it itself.
  auto run = run_program(
      R"({"id":1,"method":"tools/call","params":{"name":"propose_action","arguments":)"
      R"({"type":"reply","sourcePlatform":"imessage","targetRef":"42","payload":"line2 \u0000 tail"}}})"
      "\n");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // The refusal is a normal JSON-RPC result with isError set, not a protocol error, and it is the
  // single line written; the program still exits with 0.
  EXPECT_EQ(run.lines, (std::vector<std::string>{
                           R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"payload contains a NUL character, )"
                           R"(which cannot be sent","type":"text"}],"isError":true}})"}));
  EXPECT_EQ(count_rows("SELECT COUNT(*) FROM actions"), 0);
}

}  // namespace
}  // namespace velto_mcp_test
