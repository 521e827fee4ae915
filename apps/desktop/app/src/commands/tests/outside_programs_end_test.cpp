// Whatever outside program the harness is running when it is killed (kill -9) ends with it:
// gog in a send and in the first sync's reads side by side, zip, osascript, the WhatsApp
// sidecar and the intelligence program, each a fake that waits.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "approval_fixture.h"
#include "connectors/tests/fake_intelligence.h"
#include "connectors/tests/fake_whatsapp.h"
#include "velto_testing/harness_session.h"
#include "velto_testing/processes.h"
#include "velto_testing/wait_until.h"

namespace {

using namespace std::chrono_literals;
using commands_testing::Json;
namespace fs = std::filesystem;

// The processes whose parent is `pid`, from /proc.
std::vector<int> children_of(int pid) {
  std::vector<int> out;
  std::error_code ec;
  for (const auto& p : fs::directory_iterator("/proc", ec)) {
    std::ifstream in(p.path() / "stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    int ppid = 0;
    if (rest >> state >> ppid && ppid == pid) out.push_back(std::stoi(p.path().filename().string()));
  }
  return out;
}

class OutsidePrograms : public commands_testing::ApprovalStore {
 protected:
  void SetUp() override {
    ApprovalStore::SetUp();
    fs::create_symlink(FAKE_OSASCRIPT, bin_ / "zip");
    // Every run of the fake osascript (also as zip) waits a minute.
    velto_testing::write_file(osascript_answer_, "0 60000\n");
  }

  const std::string mark_ = "velto-end-test-" + std::to_string(::getpid());
  velto_testing::ScopedEnv desktop_env_{"XDG_DESKTOP_DIR", (home.root() / "Desk").string()};
  whatsapp_testing::FakeWhatsApp sidecar_{home.velto_home()};
  intelligence_testing::FakeIntelligence intelligence_{home.velto_home()};
};

TEST_F(OutsidePrograms, EndWithAKilledHarness) {
  const fs::path never = home.root() / "never";
  const fs::path gate = home.root() / "gate";
  auto osascript_ran = [&] { return !osascript_runs().empty(); };
  struct Case {
    std::string name;
    std::function<void()> prepare;
    std::string cmd;
    Json args;
    std::function<bool()> running;  // the fake is in place and waits
  };
  const std::vector<Case> cases = {
      {"gog in a Gmail send",
       [&] {
         action("act_mail", "reply", "'email'", "'t1'", "'see you'");
         gog_.script(Json::array({{{"argv", {"--account=b@x.com", "--json", "gmail", "send"}},
                                   {"prefix", true},
                                   {"wait_for", never.string()}}}));
       },
       "approve_action", {{"id", "act_mail"}, {"approve", true}},
       [&] {
         for (const auto& call : gog_.calls())
           if (call.size() > 3 && call[3] == "send") return true;
         return false;
       }},
      {"gog in the first sync's four reads",
       [&] {
         Json threads = Json::array(), rules = Json::array();
         for (int i = 0; i < 10; ++i) {
           const std::string id = "t" + std::to_string(i);
           threads.push_back({{"id", id}, {"messageCount", 1}, {"subject", "S"}});
           // Five at once never happen: each read waits.
           rules.push_back({{"argv", {"--account=b@x.com", "--json", "gmail", "get", id, "--format=full"}},
                            {"stdout", "{}"},
                            {"gate", gog_testing::gate(gate, 5, 10)}});
         }
         rules.push_back(gog_testing::answer(
             {"--account=b@x.com", "--json", "gmail", "search", "newer_than:3d", "--max=50"}, {{"threads", threads}}));
         gog_.script(rules);
       },
       "sync_email", Json::object(),
       [&] {
         // Read while the fakes write it: a torn file is not yet the count.
         auto count = Json::parse(velto_testing::read_file(gate / "count.json"), nullptr, false);
         return count.is_object() && count.value("running", 0) == 4;
       }},
      {"zip", [] {}, "export_debug_bundle", Json::object(), osascript_ran},
      {"osascript",
       [&] { action("act_im", "reply", "'imessage'", "'42'", "'hi'"); },
       "approve_action", {{"id", "act_im"}, {"approve", true}}, osascript_ran},
      {"the WhatsApp sidecar",
       // A program that notices the end of its input late is ended all the same.
       [&] { sidecar_.install({{"start", Json::array()}, {"lingerMs", 60000}}); },
       "whatsapp_connect", Json::object(),
       [&] { return !sidecar_.logged("pid").empty(); }},
      {"the intelligence program",
       [&] { intelligence_.install({{"replies", Json::array()}, {"lingerMs", 60000}}); },  // no answer: it waits
       "draft_reply", {{"data", R"({"platforms":{"slack":{"conversations":[{"conversationId":"D1","name":"Ana"}]}}})"},
                       {"platform", "slack"}, {"conversationId", "D1"}},
       [&] { return !intelligence_.logged("pid").empty(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Carried by the harness and whatever it starts.
    const std::string value = mark_ + "-" + std::to_string(&c - cases.data());
    velto_testing::ScopedEnv mark("VELTO_END_TEST", value);
    fs::remove(osascript_log_);
    c.prepare();
    velto_testing::HarnessSession h(VELTO_COMMAND_HARNESS, home.velto_home(), home.root() / "harness.err");
    (void)h.call(c.cmd, c.args, 0ms);  // answered only once the fake is done
    std::vector<int> started;
    ASSERT_TRUE(velto_testing::wait_until(
        [&] { return c.running() && !(started = children_of(h.pid())).empty(); }, 30s, "the fake running"))
        << h.err();
    ASSERT_EQ(::kill(h.pid(), SIGKILL), 0);
    EXPECT_TRUE(velto_testing::wait_until(
        [&] {
          for (int pid : started)
            if (!velto_testing::process_ended(pid)) return false;
          return true;
        },
        20s, "every child ended"));
    EXPECT_TRUE(velto_testing::no_process_with_env("VELTO_END_TEST=" + value, 20s));
    // The killed harness leaves its send claimed ("executing") as of just now: dated back,
    // so that the next case's approval does not meet the send policy's spacing however
    // fast this machine reaches it.
    seed("UPDATE actions SET updated_at = '2026-01-01 00:00:00' WHERE status = 'executing'");
  }
}

}  // namespace
