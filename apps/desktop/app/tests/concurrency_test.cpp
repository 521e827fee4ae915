// Every program at once on one base directory: three browser hosts delivering conversations,
// two agent servers ingesting and adding suggestions, and the desktop's commands adding
// actions. The work is a fixed count, not a time; what is checked is that everything any
// program acknowledged is stored, that nobody was told the store is busy, and that the file
// is sound and private afterwards.
#include <gtest/gtest.h>

#include <latch>
#include <mutex>
#include <set>
#include <thread>

#include "process_fixture.h"

namespace {

using namespace process_testing;
using namespace std::chrono_literals;

constexpr int kHosts = 3;
// Each host makes 12 deliveries of 15 messages, so the three hosts should leave 36 conversations
// holding 540 messages.
constexpr int kDeliveriesPerHost = 12;
constexpr int kMessagesPerDelivery = 15;
constexpr int kAgents = 2;
constexpr int kRoundsPerAgent = 12;
constexpr int kActions = 30;
constexpr auto kAnswerWait = 60s;  // a bound for a hung program, far above any real wait

// What the programs acknowledged, gathered from their threads.
struct Acked {
  // Taken only inside add(). The test body reads the lists without it, which works because every
  // driver thread has been joined by then.
  std::mutex m;
  std::vector<std::string> slack_conversations;   // by hosts, each with kMessagesPerDelivery messages
  std::vector<std::string> agent_messages;        // "conversation/message" ingested by velto-mcp
  std::vector<std::string> agent_conversations;
  std::vector<std::string> suggestions;
  std::vector<std::string> actions;
  std::vector<std::string> failures;  // every answer that was not the expected success

  // `to` has to be one of this object's own lists, since m guards nothing else.
  void add(std::vector<std::string>& to, std::string what) {
    std::lock_guard lock(m);
    to.push_back(std::move(what));
  }
};

// Sends one delivery and waits for its reply before the next, so each reply belongs to the
// conversation just written. Names such as "h2-c11" keep the hosts off each other's conversations.
// A closed input ends the driver, as later deliveries have nowhere to go; a missing or wrong reply
// is noted and the loop goes on.
void drive_host(Child& host, int h, std::latch& start, Acked& acked) {
  start.arrive_and_wait();
  for (int i = 0; i < kDeliveriesPerHost; ++i) {
    const std::string conversation = fmt::format("h{}-c{}", h, i);
    if (!host.write(frame(velto::json_text(slack_data(conversation, kMessagesPerDelivery))))) {
      acked.add(acked.failures, fmt::format("host {}: input closed", h));
      return;
    }
    auto reply = host.next_frame(kAnswerWait);
    // An ack counts only if it reports all 15 messages; one with another number goes to the
    // failures with its full text.
    if (reply && (*reply)["type"] == "ack" && (*reply)["messages"] == kMessagesPerDelivery) {
      acked.add(acked.slack_conversations, conversation);
    } else {
      acked.add(acked.failures, fmt::format("host {} {}: {}", h, conversation, reply ? reply->dump() : "no reply"));
    }
  }
}

// The tool result of one answer line, or a failure noted.
std::optional<Json> tool_answer(const std::optional<std::string>& line, int64_t id, const std::string& what,
                                Acked& acked) {
  // Parsing without exceptions turns a malformed line into a discarded value, and a missing line
  // becomes null. Neither is an object, so both fall through to the failure below.
  auto answer = line ? Json::parse(*line, nullptr, false) : Json();
  // "isError" is looked up only once "result" is known to be an object, because indexing a JSON
  // string or number by key throws. An absent "id" reads as null and fails the comparison.
  if (answer.is_object() && answer["id"] == id && answer["result"].is_object() && answer["result"]["isError"] == false) {
    // The tool's own result is JSON carried as text inside the answer, hence the second parse.
    auto result = Json::parse(answer["result"]["content"][0]["text"].get<std::string>(), nullptr, false);
    if (!result.is_discarded()) return result;
  }
  acked.add(acked.failures, what + ": " + line.value_or("no answer"));
  return std::nullopt;
}

// Each round makes three calls in strict turn, and the id is raised before each call and then
// matched against its answer: round 0 uses 1 to 3, round 1 uses 4 to 6. tool_answer notes a
// missing or refused answer itself, and the round carries on with its next call.
void drive_agent(Child& agent, int a, std::latch& start, Acked& acked) {
  start.arrive_and_wait();
  int64_t id = 0;
  for (int i = 0; i < kRoundsPerAgent; ++i) {
    const std::string conversation = fmt::format("a{}-c{}", a, i);
    const std::string what = fmt::format("agent {} {}", a, conversation);
    agent.write(tools_call(++id, "ingest_conversations",
                           {{"conversations", Json::array({{{"platform", "whatsapp"}, {"conversationId", conversation},
                                                            {"name", "Group"}}})}}) + "\n");
    if (auto r = tool_answer(agent.next_line(kAnswerWait), id, what, acked); r && (*r)["ingested"] == 1)
      acked.add(acked.agent_conversations, conversation);
    // The message ids m0 to m4 repeat in every conversation, so a message is identified only
    // together with its conversation id.
    Json messages = Json::array();
    for (int m = 0; m < 5; ++m)
      messages.push_back({{"platform", "whatsapp"}, {"conversationId", conversation},
                          {"messageId", fmt::format("m{}", m)}, {"text", "hi"}, {"timestamp", "2026-01-01T00:00:00Z"}});
    agent.write(tools_call(++id, "ingest_messages", {{"messages", messages}}) + "\n");
    if (auto r = tool_answer(agent.next_line(kAnswerWait), id, what, acked); r && (*r)["ingested"] == 5) {
      // One answer vouches for five messages; each is recorded separately, such as "a1-c0/m3", so
      // that it can be looked up on its own.
      for (int m = 0; m < 5; ++m) acked.add(acked.agent_messages, fmt::format("{}/m{}", conversation, m));
    }
    agent.write(tools_call(++id, "add_suggestion", {{"type", "enrich"}, {"subjectRef", conversation}}) + "\n");
    if (auto r = tool_answer(agent.next_line(kAnswerWait), id, what, acked); r && (*r)["id"].is_string())
      acked.add(acked.suggestions, (*r)["id"].get<std::string>());
  }
}

void drive_commands(Child& harness, std::latch& start, Acked& acked) {
  start.arrive_and_wait();
  // The ready line has to be consumed first, or it would be taken for the answer to the first
  // command.
  auto ready = harness.next_line(kAnswerWait);
  if (!ready || Json::parse(*ready, nullptr, false) != Json{{"ready", true}}) {
    acked.add(acked.failures, "harness: " + ready.value_or("not ready"));
    return;
  }
  for (int i = 0; i < kActions; ++i) {
    const Json line = {{"cmd", "add_action"},
                       {"args", {{"actionType", "send_message"}, {"payload", fmt::format("draft {}", i)}}}};
    harness.write(velto::json_text(line) + "\n");
    std::optional<std::string> answer;
    // Event lines may come between a command and its answer, so they are passed over. The loop
    // also ends when no line arrives, leaving `answer` empty for the failure below.
    while ((answer = harness.next_line(kAnswerWait)) && answer->find("\"event\"") != std::string::npos) {
    }
    auto j = answer ? Json::parse(*answer, nullptr, false) : Json();
    if (j.is_object() && j.contains("ok") && j["ok"]["id"].is_string()) acked.add(acked.actions, j["ok"]["id"].get<std::string>());
    else acked.add(acked.failures, "add_action: " + answer.value_or("no answer"));
  }
}

TEST(AllProgramsAtOnce, EverythingAcknowledgedIsStoredAndTheStoreStaysSound) {
  // Under this mask a file created with mode 0666 comes out as 0644, readable by others. The
  // children inherit it, so the privacy check at the end passes only if the modes are restricted
  // explicitly.
  velto_testing::ScopedUmask umask(022);
  velto_testing::TestHome home;
  const fs::path base = home.velto_home();
  { auto db = make_store(base); }
  Env env = program_env(base);
  env.emplace_back("VELTO_LOG", "warn");  // the host logs what it drops or fails at

  std::vector<std::unique_ptr<Child>> hosts, agents;
  for (int h = 0; h < kHosts; ++h)
    hosts.push_back(std::make_unique<Child>(VELTO_APP, std::vector<std::string>{"--native-messaging"}, env,
                                            home.root() / fmt::format("host{}.err", h)));
  for (int a = 0; a < kAgents; ++a)
    agents.push_back(std::make_unique<Child>(VELTO_MCP_PROGRAM, std::vector<std::string>{}, env,
                                             home.root() / fmt::format("agent{}.err", a)));
  Child harness(VELTO_COMMAND_HARNESS, {"--base", base.string()}, env, home.root() / "harness.err");

  Acked acked;
  // 3 + 2 + 1 = 6, one for each driver thread. The count must match the threads started below: if
  // it were higher, they would all wait forever. Each driver arrives before it can return early.
  std::latch start(kHosts + kAgents + 1);
  {
    // The jthreads join at the end of this block, so the lists are complete after it. The indexes
    // are captured by value because the loop variables change while the threads start.
    std::vector<std::jthread> drivers;
    for (int h = 0; h < kHosts; ++h) drivers.emplace_back([&, h] { drive_host(*hosts[h], h, start, acked); });
    for (int a = 0; a < kAgents; ++a) drivers.emplace_back([&, a] { drive_agent(*agents[a], a, start, acked); });
    drivers.emplace_back([&] { drive_commands(harness, start, acked); });
  }

  std::vector<Child*> all;
  for (auto& c : hosts) all.push_back(c.get());
  for (auto& c : agents) all.push_back(c.get());
  all.push_back(&harness);
  for (Child* c : all) {
    // The wait relies on the program ending once its input is closed. Its error output is examined
    // only after the exit, when nothing more can be added.
    c->close_input();
    int status = c->wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << ": " << c->err();
    EXPECT_FALSE(mentions_lock(c->err())) << c->err();
  }
  for (const auto& f : acked.failures) EXPECT_FALSE(mentions_lock(f)) << f;
  EXPECT_EQ(acked.failures, std::vector<std::string>{});
  // The lookups below pass trivially on an empty list, so the totals are pinned first: 36
  // conversations, 24 suggestions and 30 actions.
  EXPECT_EQ(acked.slack_conversations.size(), size_t{kHosts * kDeliveriesPerHost});
  EXPECT_EQ(acked.suggestions.size(), size_t{kAgents * kRoundsPerAgent});
  EXPECT_EQ(acked.actions.size(), size_t{kActions});

  // The children received the base directory in their own environment; this process needs it too,
  // so that init() opens the same store.
  velto_testing::ScopedEnv home_env("VELTO_HOME", base.string());
  auto db = local_state::init();
  ASSERT_TRUE(db) << db.error();
  EXPECT_EQ(integrity(*db), "ok");
  for (const auto& c : acked.slack_conversations) {
    EXPECT_EQ(slack_messages(*db, c), kMessagesPerDelivery) << c;
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM conversations WHERE platform = 'slack' AND conversation_id = ?", c), 1)
        << c;
  }
  for (const auto& c : acked.agent_conversations)
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM conversations WHERE platform = 'whatsapp' AND conversation_id = ?", c),
              1)
        << c;
  for (const auto& key : acked.agent_messages) {
    // Splits "a0-c3/m2" into "a0-c3" and "m2"; neither generated part contains a slash.
    const auto slash = key.find('/');
    EXPECT_EQ(count(*db,
                    "SELECT COUNT(*) FROM messages WHERE platform = 'whatsapp' AND conversation_id = ? AND "
                    "message_id = ?",
                    key.substr(0, slash), key.substr(slash + 1)),
              1)
        << key;
  }
  for (const auto& id : acked.suggestions)
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM suggestions WHERE id = ? AND status = 'pending'", id), 1) << id;
  for (const auto& id : acked.actions)
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM actions WHERE id = ? AND status = 'proposed'", id), 1) << id;
  // Two acknowledgements carrying the same id would both find the one row above, so repeated ids
  // show up only here.
  EXPECT_EQ(std::set<std::string>(acked.actions.begin(), acked.actions.end()).size(), acked.actions.size());

  // Whatever the five processes left under the base directory is the owner's alone.
  EXPECT_EQ(velto_testing::entries_not_private(base), std::vector<std::string>{});
}

}  // namespace
