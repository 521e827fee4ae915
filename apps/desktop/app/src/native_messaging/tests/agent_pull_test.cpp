// An agent's pull across the real pieces: the velto-mcp program queues the command, the
// host (in process, over pipes) relays it and writes the extension's result, and the test
// plays the extension. Built with velto-mcp's tests, which provide VELTO_MCP_PROGRAM.
#include <gtest/gtest.h>

#include <unistd.h>

#include <future>
#include <sstream>

#include "bridge_files/bridge_files.h"
#include "frame_pipe.h"
#include "local_state/open.h"
#include "native_messaging/host.h"
#include "velto/process.h"
#include "velto_testing/testing.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using velto::Json;

// Takes one pull from tool call to stored messages with three parties running at once: the host on
// a thread, the agent program as a child process, and the test's own thread, which writes the
// host's input and reads its output. The order is fixed: the connection is stored first, a ping
// names the profile, the data goes in before the pull_result, and only then is the agent's output
// read. The requestId from the relayed command ties the result to the waiting call.
std::string tool_call(int id, const std::string& name, const Json& arguments) {
  return velto::json_text(Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"},
                               {"params", {{"name", name}, {"arguments", arguments}}}}) +
         "\n";
}

// The tool's answer in a response line.
Json answer_of(const std::string& line) {
  const Json result = Json::parse(line).at("result");
  EXPECT_EQ(result["isError"], false) << line;
  // The answer is JSON carried as a string inside the JSON-RPC result, so it takes a second parse.
  return Json::parse(result["content"][0]["text"].get<std::string>());
}

TEST(AgentPull, CompletesThroughTheHostRelay) {
  velto_testing::TestHome home;
  {
    auto db = local_state::init();
    ASSERT_TRUE(db) << db.error();
    ASSERT_TRUE(db->exec("INSERT INTO connections (id, platform, status, workspace_hint) VALUES "
                         "('cs', 'slack', 'active', 'acme');"
                         "INSERT INTO connection_sources (connection_id, chrome_profile_id, account_id, is_primary) VALUES "
                         "('cs', 'p1', 'U1', 1);"));
  }

  // Declared before the future: locals are destroyed in reverse, so the pipes outlive the host
  // thread that uses their descriptors.
  nm_testing::Pipe in, out;
  auto host = std::async(std::launch::async, [&] {
    velto_app::native_messaging::run_host_on(in.read_fd, out.write_fd, {1h, 50ms});
  });
  // Closing the host's input ends it, so the wait for it above ends however the test does.
  struct CloseInput {
    nm_testing::Pipe& pipe;
    ~CloseInput() { pipe.close_write(); }
  } close_input{in};
  auto send = [&](const Json& message) {
    const std::string bytes = nm_testing::frame_bytes(velto::json_text(message));
    // A short write counts as a failure, since the host needs whole frames. The ASSERT leaves only
    // this lambda, not the test.
    ASSERT_EQ(::write(in.write_fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  };
  // The next frame of the type, within a deadline; frames of other types are passed over.
  auto next_of_type = [&](const std::string& type) -> std::optional<Json> {
    // Frames passed over are consumed and a later call can't find them, so calls must follow the
    // order in which the host writes.
    for (auto until = std::chrono::steady_clock::now() + 15s; std::chrono::steady_clock::now() < until;) {
      auto frame = nm_testing::next_frame(out.read_fd, 1s);
      if (frame && frame->value("type", "") == type) return frame;
    }
    return std::nullopt;
  };
  const Json profile = {{"id", "p1"}};
  send(Json{{"type", "ping"}, {"_profile", profile}});
  ASSERT_TRUE(next_of_type("pong"));

  velto::ProcessSpec spec;
  spec.program = VELTO_MCP_PROGRAM;
  // Both calls go in at once. The second finds the messages only if the first holds its answer
  // back until the pull is done.
  spec.input = tool_call(1, "pull_conversation", {{"platform", "slack"}, {"conversationId", "C1"}}) +
               tool_call(2, "get_messages", {{"platform", "slack"}, {"conversationId", "C1"}});
  spec.env = {{"VELTO_DB_PATH", home.db_path().string()}};
  // Outlasts the two waits of about 15 s each that the test makes while the program runs, 30 s
  // together.
  spec.timeout = 40s;
  auto agent = std::async(std::launch::async, [&] { return velto::run_process(spec); });

  auto command = next_of_type("fetch_conversation");
  ASSERT_TRUE(command) << "no fetch_conversation relayed";
  EXPECT_EQ((*command)["conversationId"], "C1");
  // The tool call gave no hint; this one comes from the connection's row.
  EXPECT_EQ((*command)["workspaceHint"], "acme");
  const std::string request_id = (*command)["requestId"];
  // Sent and acknowledged before the pull_result, so the messages are stored by the time the agent
  // hears of success.
  send(Json::parse(R"({"type":"data","version":"1.0","platforms":{"slack":{
      "accounts":[{"id":"U1","platformUserId":"U1","username":"me"}],
      "conversations":[{"conversationId":"C1","accountId":"U1","name":"Ada","participants":[{"id":"U2","name":"Ada"}],
        "messages":[{"id":"m1","senderId":"U2","text":"hi","timestamp":"2026-01-02T10:00:00+00:00"},
                    {"id":"m2","senderId":"U2","text":"bye","timestamp":"2026-01-02T10:00:01+00:00"}]}]}},
      "_profile":{"id":"p1"}})"));
  auto ack = next_of_type("ack");
  ASSERT_TRUE(ack);
  EXPECT_EQ((*ack)["messages"], 2);
  send(Json{{"type", "pull_result"}, {"requestId", request_id}, {"ok", true}, {"count", 2}, {"_profile", profile}});

  ASSERT_EQ(agent.wait_for(40s), std::future_status::ready);
  auto run = agent.get();
  ASSERT_TRUE(run) << run.error();
  const auto lines = [&] {
    std::vector<std::string> out;
    std::istringstream stream(run->out);
    for (std::string line; std::getline(stream, line);) out.push_back(line);
    return out;
  }();
  ASSERT_EQ(lines.size(), 2u) << run->out << run->err;
  EXPECT_EQ(answer_of(lines[0]),
            (Json{{"status", "completed"}, {"platform", "slack"}, {"conversationId", "C1"}, {"profile", "p1"},
                  {"messageCount", 2}, {"note", "The browser pulled and stored this thread. Call get_messages now."}}));
  std::vector<std::string> texts;
  for (const auto& message : answer_of(lines[1])) texts.push_back(message["text"]);
  EXPECT_EQ(texts, (std::vector<std::string>{"hi", "bye"}));
  // The result file is named after the request, and none may remain once the agent has its answer.
  EXPECT_FALSE(fs::exists(bridge_files::operation_results_dir(home.velto_home()) / (request_id + ".json")));

  // close_input closes the same end again when the test returns, so close_write has to bear a
  // second call.
  in.close_write();
  EXPECT_EQ(host.wait_for(10s), std::future_status::ready);
}

}  // namespace
