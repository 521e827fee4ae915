// The resident intelligence client against the fake program in "serve" mode.
#include "connectors/intelligence_client.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <set>
#include <thread>

#include "connectors/tests/fake_intelligence.h"
#include "core/tests/fake_app.h"
#include "velto_testing/testing.h"

namespace {

using namespace std::chrono_literals;
using connector_testing::ended;
using connector_testing::Logged;
using connector_testing::still_running;
using connector_testing::within;
using intelligence_testing::FakeIntelligence;
using velto::Json;

// The serve script: the lines written for the first request, the second, and so on.
Json serve_script(const std::vector<std::vector<std::string>>& replies, int stderr_bytes = 0) {
  // Both levels start as arrays, so a request given no lines (`{}`) is still scripted as an empty
  // array; the tests use that for a request that gets no reply.
  Json r = Json::array();
  for (const auto& lines : replies) {
    Json l = Json::array();
    for (const auto& line : lines) l.push_back(line);
    r.push_back(std::move(l));
  }
  return Json{{"replies", std::move(r)}, {"stderrBytes", stderr_bytes}};
}

// Folds value and error into one string, so a single comparison checks both how the request ended
// and what it carried.
std::string show(const velto::Result<Json>& r) { return r ? "ok: " + r->dump() : "error: " + r.error(); }

TEST(IntelligenceLines, HowTheReaderTakesEachLine) {
  struct Case {
    std::string line;
    std::string want;  // "token <payload>", "answer <id> <result or error>" or "none"
  };
  // A token line stays a token even with `id` and `ok` beside it, and a `value` that is not a
  // string becomes "". For answers, the string "true" does not count as success, and `"error":7`,
  // not being a string, gives way to the stock text. A negative, fractional or quoted id makes the
  // line no answer at all.
  const std::vector<Case> cases = {
      {R"({"type":"token","streamId":"s1","value":"Hel"})", R"(token {"streamId":"s1","value":"Hel"})"},
      {R"({"type":"token","streamId":"s1","value":5,"id":1,"ok":true})", R"(token {"streamId":"s1","value":""})"},
      {R"(  {"id":3,"ok":true,"result":{"reply":"x"}}  )", R"(answer 3 ok: {"reply":"x"})"},
      {R"({"id":3,"ok":true})", "answer 3 ok: null"},
      {R"({"id":3,"ok":false})", "answer 3 error: sidecar error"},
      {R"({"id":3,"ok":"true","error":7})", "answer 3 error: sidecar error"},
      {R"({"id":3,"error":"model busy"})", "answer 3 error: model busy"},
      {R"({"id":-1,"ok":true})", "none"},
      {R"({"id":1.5,"ok":true})", "none"},
      {R"({"id":"1","ok":true})", "none"},
      {R"({"type":"progress"})", "none"},
      {"not json", "none"},
      {"   ", "none"},
  };
  for (const auto& c : cases) {
    auto r = connectors::intelligence::read_line(c.line);
    std::string got = "none";
    if (r.token) got = "token " + r.token->dump();
    // Set after the token, so a line read as both would show up as an answer and fail the token
    // cases.
    if (r.answer) got = "answer " + std::to_string(r.answer->first) + " " + show(r.answer->second);
    EXPECT_EQ(got, c.want) << c.line;
  }
}

class Resident : public ::testing::Test {
 protected:
  Resident() { app.states().manage(std::make_unique<velto_app::SidecarState>(app)); }
  // The destructor body runs before the members are destroyed, so the programs are ended while
  // `app` and the home directory still exist.
  ~Resident() override { velto_app::kill_resident_programs(app.states()); }
  velto_app::SidecarState& state() { return *app.states().sidecar_state(); }
  // The result can be null: gtest's ASSERT macros cannot be used in a function that returns a
  // value, so a failed start is recorded here and the test goes on.
  std::shared_ptr<connectors::intelligence::IntelligenceClient> client() {
    auto c = connectors::intelligence::client(state());
    EXPECT_TRUE(c) << c.error();
    return c ? *c : nullptr;
  }

  shell_testing::RecordingApp app;  // first: outlives what the programs' readers may still emit
  // Declared before `fake`, which is built from its path, and therefore destroyed after it.
  velto_testing::TestHome home;
  FakeIntelligence fake{home.velto_home()};
};

TEST_F(Resident, StartsOnceStreamsTokensAndWritesSortedLines) {
  fake.install(serve_script({{R"({"type":"token","streamId":"s1","value":"Hi"})",
                               R"({"id":$ID,"ok":true,"result":{"reply":"Hi"}})"},
                              {R"({"id":$ID,"ok":true,"result":{"headline":"h"}})"}}));
  auto c = client();
  ASSERT_TRUE(c);
  EXPECT_EQ(show(c->request("draft", Json{{"z", 1}, {"a", 2}}, "s1", 5s)), R"(ok: {"reply":"Hi"})");
  EXPECT_EQ(show(client()->request("triage", Json::object(), std::nullopt, 5s)), R"(ok: {"headline":"h"})");
  // Compares pointers: the accessor hands out the same client, which fits the single "serve" start
  // in the argv log below.
  EXPECT_EQ(client(), c) << "a running client is reused";
  EXPECT_EQ(fake.logged("argv"), (std::vector<Json>{Json::array({"serve"})}));
  // The log entries are compared as text, so key order counts: the payload given as z, a is
  // written as a, z. The ids run 1, 2 across calls, and `streamId` is left out when none was
  // passed.
  EXPECT_EQ(fake.logged("request"), (std::vector<Json>{R"({"action":"draft","id":1,"payload":{"a":2,"z":1},"streamId":"s1"})",
                                                       R"({"action":"triage","id":2,"payload":{}})"}));
  EXPECT_EQ(app.events(), (std::vector<Json>{{{"event", "draft-token"}, {"payload", {{"streamId", "s1"}, {"value", "Hi"}}}}}));
}

TEST_F(Resident, LostAndUnansweredRequestsReplaceTheProgram) {
  struct Case {
    std::string name;
    std::vector<std::vector<std::string>> replies;
    std::string want;
  };
  // In the second case the waiting request has id 1, yet neither `1.0` nor `"1"` is taken for it,
  // so the request runs out its second just as if nothing had been written.
  const std::vector<Case> cases = {
      {"exits while the request waits", {{"EXIT"}}, "error: intelligence sidecar exited"},
      {"answers with ids nobody waits for",
       {{R"({"id":-1,"ok":true})", R"({"id":1.0,"ok":true})", R"({"id":"1","ok":true})", "garbage"}},
       "error: intelligence sidecar timed out after 1s"},
      {"answers nothing", {{}}, "error: intelligence sidecar timed out after 1s"},
  };
  for (const auto& c : cases) {
    fake.install(serve_script(c.replies));
    auto first = client();
    ASSERT_TRUE(first);
    EXPECT_EQ(show(first->request("triage", Json::object(), std::nullopt, 1s)), c.want) << c.name;
    // Holds for the timeouts too: a program that failed to answer in time is given up, not kept
    // for the next request.
    EXPECT_TRUE(within(5s, [&] { return !first->running(); })) << c.name;
    // The old client does not start a program again; a replacement comes from the accessor alone.
    EXPECT_EQ(show(first->request("triage", Json::object(), std::nullopt, 1s)),
              "error: intelligence sidecar is not running") << c.name;
    // The new script has to be in place before `client()`, since that call starts the replacement
    // program.
    fake.install(serve_script({{R"({"id":$ID,"ok":true,"result":"fresh"})"}}));
    auto next = client();
    // `first` still keeps the old object alive, so the new client cannot have been given the same
    // address by chance.
    EXPECT_NE(next, first) << c.name;
    EXPECT_EQ(show(next->request("triage", Json::object(), std::nullopt, 5s)), R"(ok: "fresh")") << c.name;
    EXPECT_EQ(fake.logged("request").back(), R"({"action":"triage","id":1,"payload":{}})") << "ids start at 1 per program";
  }
}

TEST_F(Resident, AProgramThatTimesOutIsEndedBeforeTheAnswer) {
  fake.install(serve_script({}));  // answers nothing, ever
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    auto c = client();
    ASSERT_TRUE(c);
    std::vector<Json> pids;
    // Waits until this round's program has logged its pid; with an empty list the check below
    // would pass without proving anything. The log grows across rounds, so round 2 expects two
    // pids.
    ASSERT_TRUE(within(10s, [&] { return (pids = fake.logged("pid")).size() == static_cast<size_t>(round); }));
    EXPECT_EQ(show(c->request("draft", Json::object(), std::nullopt, 1s)),
              "error: intelligence sidecar timed out after 1s");
    // Checked without polling, because the program must already be gone when `request` returns its
    // timeout.
    EXPECT_EQ(still_running(pids), std::vector<int>{}) << "each one ended before its answer";
  }
}

TEST_F(Resident, LinesOverTheCapOrNotUtf8AreDroppedAndReadingGoesOn) {
  Logged logged;
  // The first two lines are bad in different ways, one over the cap and one with the byte 0xff,
  // which UTF-8 does not allow. The good answer behind them must still reach the same request.
  fake.install(serve_script({{"FLOOD:100000", "HEX:7b22ff7d", R"({"id":$ID,"ok":true,"result":"after"})"},
                             {R"({"id":$ID,"ok":true,"result":"again"})"}}));
  // Spawned directly rather than through the accessor, so the test can choose a cap of 1024 bytes.
  auto c = connectors::intelligence::IntelligenceClient::spawn(app, 1024);
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(show((*c)->request("draft", Json::object(), std::nullopt, 10s)), R"(ok: "after")");
  EXPECT_EQ(show((*c)->request("draft", Json::object(), std::nullopt, 10s)), R"(ok: "again")");
  EXPECT_TRUE((*c)->running());
  EXPECT_TRUE(logged.has("warn intelligence sidecar: 1 line(s) over 1024 bytes dropped"));
  EXPECT_TRUE(logged.has("warn intelligence sidecar: a line that is not UTF-8 dropped"));
}

TEST_F(Resident, AnswersInAnyOrderAfterAMegabyteOfStandardError) {
  // The first request is answered with nothing and the second with both answers, the later id
  // first. The megabyte on standard error is more than a pipe holds by default, so the program
  // would block if that stream were not drained.
  fake.install(serve_script({{}, {R"({"id":2,"ok":true,"result":"r2"})", R"({"id":1,"ok":true,"result":"r1"})"}},
                            1 << 20));
  auto c = client();
  ASSERT_TRUE(c);
  std::string a, b;
  std::thread t([&] { a = show(c->request("draft", Json::object(), std::nullopt, 10s)); });
  b = show(c->request("draft", Json::object(), std::nullopt, 10s));
  t.join();
  // Which thread's request gets id 1 is up to scheduling, so the two answers are compared as a
  // set; `a` is read after the join.
  EXPECT_EQ(std::set<std::string>({a, b}), (std::set<std::string>{R"(ok: "r1")", R"(ok: "r2")"}));
}

TEST_F(Resident, AccessorFailuresKeepWhatIsHeld) {
  // Calls the accessor itself, because the fixture's helper would record the expected error as a
  // test failure.
  auto missing = connectors::intelligence::client(state());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "velto-intelligence binary not found at " +
                                 (home.velto_home() / "bin" / "velto-intelligence").string());

  fake.install(serve_script({{"EXIT"}}));
  auto dead = client();
  EXPECT_FALSE(dead->request("triage", Json::object(), std::nullopt, 5s));
  // The held client's program has exited, so the accessor must start another, and with the program
  // file removed that start fails.
  fake.remove();
  EXPECT_FALSE(connectors::intelligence::client(state()));
  EXPECT_EQ(**state().client.lock(), dead) << "a failed start keeps the held client";

  // A poisoned lock comes back from the accessor as an error, not as a client or a crash.
  state().client.lock()->poison();
  auto poisoned = connectors::intelligence::client(state());
  ASSERT_FALSE(poisoned);
  EXPECT_EQ(poisoned.error(), "Lock error: poisoned lock: another task failed inside");
}

TEST_F(Resident, NoProgramOutlivesTheExit) {
  fake.install();
  auto c = client();
  ASSERT_TRUE(c);
  // And one that nobody holds: it ends all the same.
  auto loose = connectors::intelligence::IntelligenceClient::spawn(app);
  ASSERT_TRUE(loose) << loose.error();
  std::vector<Json> pids;
  ASSERT_TRUE(within(10s, [&] { return (pids = fake.logged("pid")).size() == 2; }));
  // Shows that both programs were alive beforehand, so the empty list after the kill means
  // something.
  EXPECT_EQ(still_running(pids).size(), 2u);
  // Has to reach `loose` as well, which the state does not hold. The fixture's destructor makes
  // the same call again, so it must also work when nothing is left to end.
  velto_app::kill_resident_programs(app.states());
  EXPECT_EQ(still_running(pids), std::vector<int>{});
  // The processes are gone by now, but the clients may notice a moment later, hence the polling.
  EXPECT_TRUE(within(10s, [&] { return !c->running() && !(*loose)->running(); }));
}

}  // namespace
