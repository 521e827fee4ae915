// What a desktop-mode start of the real `app` leaves for the browser and the agents: the
// launcher and the host manifest of its setup step, the agent server in bin/ and the
// private folders. The browser starts that launcher; a ping piped into it is answered; the
// installed agent server answers `initialize`. Under a display server of the test's own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "browser_session.h"
#include "local_state/connections.h"
#include "local_state/open.h"
#include "native_messaging/tests/frame_pipe.h"
#include "velto/process.h"
#include "velto_testing/testing.h"
#include "window/tests/display_server.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using velto::Json;
using velto_testing::read_file;
using velto_window_testing::Child;
using velto_window_testing::Env;
using velto_window_testing::Sandbox;
using velto_window_testing::XServer;

unsigned mode_of(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// The desktop started once, as a user starts it (under umask 022, with Chromium's folder
// present), until its setup step has registered the host; then asked to end.
struct DesktopStart {
  Sandbox box;
  Env env = box.env();
  XServer display;
  fs::path log = box.root() / "app.err";
  fs::path base = box.root() / "velto";
  fs::path user_data = box.root() / "config" / "chromium";
  fs::path launcher = base / "bin" / "velto-native-host";
  fs::path manifest = user_data / "NativeMessagingHosts" / "com.velto.bridge.json";

  std::string log_text() const { return read_file(log); }

  ::testing::AssertionResult run() {
    fs::create_directories(user_data);
    if (!display.start(box.root())) return ::testing::AssertionFailure() << "no display";
    env.emplace_back("DISPLAY", display.name);
    const mode_t saved = ::umask(022);
    Child app({VELTO_APP}, env, box.root() / "app.out", log);
    ::umask(saved);
    if (!app.started()) return ::testing::AssertionFailure() << "app did not start";
    auto logged = [&](std::string_view line) { return log_text().find(line) != std::string::npos; };
    const bool set_up = velto_window_testing::wait_until(
        [&] { return (logged("Native messaging host registered") && logged("File watcher armed")) || !app.running(); },
        60s);
    if (!set_up || !app.running()) return ::testing::AssertionFailure() << "setup did not finish:\n" << log_text();
    if (app.terminate(10s) != 0) return ::testing::AssertionFailure() << "did not end cleanly:\n" << log_text();
    return ::testing::AssertionSuccess();
  }
};

// The frames of a host's whole output.
std::vector<Json> frames_of(const std::string& out) {
  std::vector<Json> frames;
  size_t at = 0;
  while (at + 4 <= out.size()) {
    const auto* p = reinterpret_cast<const unsigned char*>(out.data() + at);
    const size_t n = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<size_t>(p[3]) << 24);
    if (at + 4 + n > out.size()) break;
    if (auto f = velto::parse_json(out.substr(at + 4, n))) frames.push_back(*f);
    at += 4 + n;
  }
  return frames;
}

TEST(DesktopStart, WritesALauncherThatAnswersAndInstallsTheAgentServer) {
  DesktopStart d;
  ASSERT_TRUE(d.run());
  const std::string text = d.log_text();

  // The launcher names `app`, not the window's program that `app` became.
  const std::string script = read_file(d.launcher);
  EXPECT_NE(script.find("exec \"" + fs::canonical(VELTO_APP).string() + "\" --native-messaging \"$@\"\n"),
            std::string::npos)
      << script;
  EXPECT_EQ(Json::parse(read_file(d.manifest))["path"], fs::canonical(d.launcher).string());

  // Everything it made is its owner's alone.
  EXPECT_EQ(mode_of(d.launcher), 0700u);
  for (const char* folder : {"bin", "events", "requests"}) EXPECT_EQ(mode_of(d.base / folder), 0700u) << folder;

  // A ping piped into the launcher, as the browser would send it, is answered.
  auto host = velto::run_process({.program = d.launcher.string(),
                                  .args = {"chrome-extension://kojmdnbiafhelpcgokjnpamcbdiefhgl/"},
                                  .input = nm_testing::frame_bytes(R"({"type":"ping"})"),
                                  .timeout = 30s,
                                  .env = d.env});
  ASSERT_TRUE(host) << host.error();
  EXPECT_EQ(host->exit_code, 0) << host->err;
  const auto frames = frames_of(host->out);
  EXPECT_TRUE(browser_testing::find_frame(frames, [](const Json& f) { return f.value("type", "") == "pong"; }))
      << Json(frames).dump() << "\n" << host->err;

  // The agent server that Settings names is there and answers.
  const fs::path mcp = d.base / "bin" / "velto-mcp";
  ASSERT_TRUE(fs::is_regular_file(mcp)) << text;
  EXPECT_NE(text.find("Velto MCP ready at " + mcp.string()), std::string::npos) << text;
  auto agent = velto::run_process({.program = mcp.string(),
                                   .input = std::string(R"({"jsonrpc":"2.0","id":1,"method":"initialize",)"
                                                        R"("params":{"protocolVersion":"2025-06-18"}})") + "\n",
                                   .timeout = 30s,
                                   .env = d.env});
  ASSERT_TRUE(agent) << agent.error();
  EXPECT_EQ(agent->exit_code, 0) << agent->err;
  auto answer = velto::parse_json(agent->out.substr(0, agent->out.find('\n')));
  ASSERT_TRUE(answer) << agent->out;
  EXPECT_EQ((*answer)["id"], 1);
  EXPECT_EQ((*answer)["result"]["serverInfo"]["name"], "velto-mcp") << agent->out;
}

TEST(DesktopStart, ChromiumStartsTheLauncherTheDesktopWroteAndTheDeliveryIsStored) {
  if (::access(browser_testing::kChromium, X_OK) != 0) GTEST_SKIP() << browser_testing::kChromium << " is not installed";
  DesktopStart d;
  ASSERT_TRUE(d.run());

  // The manifest allows the product's extension; the test extension has an id of its own,
  // added here. Its program stays the launcher that setup wrote.
  Json manifest = Json::parse(read_file(d.manifest));
  ASSERT_EQ(manifest["path"], fs::canonical(d.launcher).string());
  manifest["allowed_origins"].push_back(std::string("chrome-extension://") + browser_testing::kExtensionId + "/");
  velto_testing::write_file(d.manifest, bridge_files::pretty_text(manifest));

  // The browser runs in the desktop's environment: its folders in the test's own.
  std::vector<std::optional<velto_testing::ScopedEnv>> scoped(d.env.size());
  for (size_t i = 0; i < d.env.size(); ++i) scoped[i].emplace(d.env[i].first, d.env[i].second);

  // A declared Slack connection, which the delivered account fulfils.
  {
    auto db = local_state::init();
    ASSERT_TRUE(db) << db.error();
    ASSERT_TRUE(local_state::add_connection(*db, "slack", "extension", "Slack", std::nullopt, std::nullopt));
  }

  using browser_testing::Browser;
  Browser browser(browser_testing::chromium_args(d.user_data, VELTO_BRIDGE_TEST_EXTENSION), d.box.root() / "chromium.log");
  ASSERT_TRUE(browser.started());
  auto is_data_ack = [](const Json& f) { return f.value("type", "") == "ack" && f.contains("conversations"); };
  const bool arrived = browser_testing::wait_until(
      60s, [&] { return browser_testing::find_frame(browser_testing::received_frames(d.base), is_data_ack) != nullptr; });
  ASSERT_TRUE(arrived) << "frames echoed: " << Json(browser_testing::received_frames(d.base)).dump()
                       << "\nbrowser log: " << read_file(d.box.root() / "chromium.log").substr(0, 4000);

  auto db = local_state::open_store(d.base / "data" / "velto.db");
  ASSERT_TRUE(db) << db.error();
  auto st = db->prepare(
      "SELECT COUNT(*) FROM messages WHERE platform = 'slack' AND conversation_id = 'C-e2e'");
  ASSERT_TRUE(st) << st.error();
  auto row = st->step();
  ASSERT_TRUE(row && *row);
  EXPECT_EQ(st->int64(0), 2);

  const pid_t host_pid = static_cast<pid_t>(
      Json::parse(read_file(bridge_files::presence_path(d.base, "e2e-work")))["pid"].get<int64_t>());
  browser.stop();
  if (!Browser::reap_all(10s) && browser_testing::process_alive(host_pid)) {
    ::kill(host_pid, SIGKILL);
    ADD_FAILURE() << "the host outlived the browser";
  }
}

}  // namespace
