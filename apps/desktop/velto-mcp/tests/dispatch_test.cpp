/*
 * Tests tool dispatch from the shape of a result up to the running program. Most cases call a tool
 * in process against the fixture's store and then look at the returned value, the database rows or
 * the command files left in the outbox. The last one feeds request lines to the program itself and
 * compares its answers. The Slack cases depend on setup order: connection, source and presence
 * must be in place before a conversation is marked.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include "mcp_fixture.h"
#include "bridge_files/bridge_files.h"

namespace {

namespace fs = std::filesystem;
using velto::Json;
using velto_mcp_test::run_program;

// Adds the two things the Slack cases need: a view of the queued commands and a browser that can
// serve them.
class DispatchTest : public velto_mcp_test::StoreFixture {
 protected:
  fs::path outbox() const { return home_.velto_home() / "outbox"; }
  // A missing outbox counts as an empty queue. Directory order is unspecified, so with several
  // files only their number can be relied on.
  std::vector<Json> queued() const {
    std::vector<Json> out;
    if (!fs::exists(outbox())) return out;
    for (const auto& e : fs::directory_iterator(outbox())) out.push_back(Json::parse(velto_testing::read_file(e.path())));
    return out;
  }
  // An active Slack connection served by `profile`, online when `live`.
  void slack_browser(const std::string& profile, bool live) {
    sql("INSERT INTO connections (id, platform, status, workspace_hint) VALUES ('conn_1', 'slack', 'active', 'acme')");
    sql("INSERT INTO connection_sources (connection_id, chrome_profile_id, is_primary) VALUES ('conn_1', '" + profile +
        "', 1)");
    // When not live, no presence file is written at all, so "offline" here means absent, not a
    // record saying false.
    if (live) {
      velto_testing::write_file(bridge_files::presence_path(home_.velto_home(), profile),
                                R"({"online":true,"profileId":")" + profile + "\"}");
    }
  }
};

TEST_F(DispatchTest, ToolResultShapes) {
  EXPECT_EQ(velto::json_text(velto_mcp::tool_result(Json::array())),
            R"({"content":[{"text":"[]","type":"text"}],"isError":false})");
  // An error goes out as bare text, without JSON quotes, and only isError tells it from a success.
  EXPECT_EQ(velto::json_text(velto_mcp::tool_result(velto::fail("plain prose"))),
            R"({"content":[{"text":"plain prose","type":"text"}],"isError":true})");
  // The value is serialized into a string inside the result, hence the escaped inner quotes. Keys
  // come out sorted and "é" stays unescaped.
  EXPECT_EQ(velto::json_text(velto_mcp::tool_result(Json{{"b", "é"}, {"a", 1}})),
            R"({"content":[{"text":"{\"a\":1,\"b\":\"é\"}","type":"text"}],"isError":false})");
}

TEST_F(DispatchTest, NamesAreExact) {
  struct Case {
    Json params;
    std::string error;
  };
  // A missing name, a non-string name and params that are no object all read as an empty name.
  // Case and a trailing space are significant, even for a name that otherwise exists.
  const std::vector<Case> cases = {
      {Json::object(), "Unknown tool: "},
      {{{"name", 5}}, "Unknown tool: "},
      {{{"name", "Search"}}, "Unknown tool: Search"},
      {{{"name", "send_message "}}, "Unknown tool: send_message "},
      {"not an object", "Unknown tool: "},
  };
  for (const auto& c : cases) {
    auto r = velto_mcp::call_tool(c.params);
    ASSERT_FALSE(r.has_value()) << c.params;
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST_F(DispatchTest, KernelCapabilitiesRunOnTheStore) {
  // Without arguments the capability's defaults apply.
  auto listed = velto_mcp::call_tool(Json{{"name", "list_actions"}});
  ASSERT_TRUE(listed.has_value()) << listed.error();
  // The store starts without actions, so the default listing is an empty array.
  EXPECT_EQ(*listed, Json::array());

  // A key the input type lacks is the kernel's input error.
  std::string e = err("list_actions", {{"bogus", 1}});
  // Only the prefix is pinned; the detail after it is left open.
  EXPECT_TRUE(e.starts_with("invalid list_actions input: ")) << e;

  // propose_action records the agent as the creator.
  Json proposed = ok("propose_action", {{"type", "reply"}, {"sourcePlatform", "slack"}, {"targetRef", "C1"},
                                        {"payload", "hi"}});
  EXPECT_EQ(proposed["status"], "proposed");
  // Read back from the table, so the creator is checked as stored and not as reported.
  EXPECT_EQ(count_rows("SELECT COUNT(*) FROM actions WHERE created_by = 'quarn'"), 1);
}

// Marking a Slack conversation read or done must also queue one mark_read command for the browser;
// the steps below share one outbox, so the counts build up.
TEST_F(DispatchTest, SlackMarkReadFollowsReadAndDone) {
  slack_browser("Profile 1", true);
  sql("INSERT INTO conversations (platform, conversation_id, connection_id) VALUES ('slack', 'C1', 'conn_1')");
  // Two messages, so that the command's "ts" can be seen to take the newest id, "222.2", and not
  // the first.
  sql("INSERT INTO messages (platform, conversation_id, message_id, timestamp) VALUES ('slack', 'C1', '111.1', "
      "'2024-01-01T00:00:00Z'), ('slack', 'C1', '222.2', '2024-01-02T00:00:00Z')");

  Json out = ok("mark_conversation", {{"platform", "slack"}, {"conversationId", "C1"}, {"status", "done"}});
  EXPECT_EQ(out["status"], "done");
  auto files = queued();
  // Stops on a mismatch, since the next line takes the first element.
  ASSERT_EQ(files.size(), 1u);
  Json cmd = files[0];
  EXPECT_TRUE(cmd["_queuedAt"].get<std::string>().ends_with("+00:00")) << cmd;
  // The queue time differs on each run, so its UTC suffix is checked first and the member is then
  // removed, leaving the rest for an exact comparison.
  cmd.erase("_queuedAt");
  EXPECT_EQ(cmd, (Json{{"type", "mark_read"}, {"platform", "slack"}, {"conversationId", "C1"}, {"ts", "222.2"},
                       {"workspaceHint", "acme"}}));
  for (const auto& e : fs::directory_iterator(outbox())) {
    // The profile "Profile 1" appears in the file name without its space.
    EXPECT_TRUE(e.path().filename().string().starts_with("cmd-Profile1-")) << e.path();
  }

  // Nothing for other statuses, other platforms, a conversation without messages, or a failed mark.
  ok("mark_conversation", {{"platform", "slack"}, {"conversationId", "C1"}, {"status", "snoozed"},
                           {"snoozedUntil", "2030-01-01T00:00:00Z"}});
  // "Slack" with a capital is another platform here: the mark succeeds, but nothing is queued.
  ok("mark_conversation", {{"platform", "Slack"}, {"conversationId", "C1"}, {"status", "read"}});
  ok("mark_conversation", {{"platform", "slack"}, {"conversationId", "empty"}, {"status", "read"}});
  // "later" is not an accepted status, so the call itself must fail.
  err("mark_conversation", {{"platform", "slack"}, {"conversationId", "C1"}, {"status", "later"}});
  // Still the one command from the first mark, after four calls that must add none.
  EXPECT_EQ(queued().size(), 1u);
  ok("mark_conversation", {{"platform", "slack"}, {"conversationId", "C1"}, {"status", "read"}});
  // Nothing consumes the outbox during the test, so the second command joins the first.
  EXPECT_EQ(queued().size(), 2u);
}

TEST_F(DispatchTest, SlackMarkReadNeedsALiveBrowser) {
  slack_browser("p1", false);
  sql("INSERT INTO messages (platform, conversation_id, message_id, timestamp) VALUES ('slack', 'C1', 'm', 't')");
  // The mark must succeed without a browser; only the command to Slack is dropped.
  Json out = ok("mark_conversation", {{"platform", "slack"}, {"conversationId", "C1"}, {"status", "read"}});
  EXPECT_EQ(out["status"], "read");
  EXPECT_TRUE(queued().empty());
}

TEST_F(DispatchTest, ProgramAnswersToolCallsFromTheStore) {
  sql("INSERT INTO channel_prefs (platform, conversation_id, pref) VALUES ('slack', 'C1', 'muted')");
  // One request per line, the first without "arguments". The store's path goes in through the
  // environment, so the separate process reads the row inserted above.
  auto run = run_program(
      R"({"id":1,"method":"tools/call","params":{"name":"get_channel_prefs"}})" "\n"
      R"({"id":2,"method":"tools/call","params":{"name":"search","arguments":{"query":"x"}}})" "\n"
      R"({"id":3,"method":"tools/call","params":{"name":"get_messages","arguments":{}}})" "\n",
      {{"VELTO_DB_PATH", home_.db_path().string()}});
  ASSERT_EQ(run.lines.size(), 3u) << run.err;
  EXPECT_EQ(run.lines[0],
            R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"{\"prefs\":[{\"conversationId\":\"C1\",)"
            R"(\"platform\":\"slack\",\"pref\":\"muted\"}]}","type":"text"}],"isError":false}})");
  EXPECT_EQ(run.lines[1], R"({"id":2,"jsonrpc":"2.0","result":{"content":[{"text":"[]","type":"text"}],"isError":false}})");
  // A tool failure is an ordinary result with isError true, not a JSON-RPC "error" member.
  EXPECT_EQ(run.lines[2],
            R"({"id":3,"jsonrpc":"2.0","result":{"content":[{"text":"missing required arg: platform","type":"text"}],"isError":true}})");
}

}  // namespace
