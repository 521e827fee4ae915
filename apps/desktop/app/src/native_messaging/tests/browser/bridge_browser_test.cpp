// The bridge with a real browser: headless Chromium loads our test extension, which starts
// the host through a host manifest, says hello, delivers a document and echoes every reply
// into the activity log. The test reads the replies there and the conversation in the store.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browser_session.h"
#include "local_state/connections.h"
#include "local_state/open.h"
#include "bridge_files/bridge_files.h"
#include "native_messaging/outbox.h"
#include "velto_testing/testing.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace browser_testing;
using velto::Json;
using velto_testing::read_file;
using velto_testing::TestHome;
using velto_testing::write_file;

// Double quotes around a path for the launcher script, the shell's specials escaped.
std::string shell_quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '$' || c == '`' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

TEST(BridgeBrowser, ExtensionDeliversThroughTheHost) {
  if (::access(kChromium, X_OK) != 0) GTEST_SKIP() << kChromium << " is not installed";
  TestHome home;  // VELTO_HOME, HOME and TMPDIR in the test's folder
  const fs::path base = home.velto_home();
  const fs::path user_data = home.root() / "chromium";
  fs::create_directories(user_data / "NativeMessagingHosts");
  fs::create_directories(home.home());
  fs::create_directories(home.root() / "tmp");
  // Chromium keeps its crash reports and caches under the XDG folders, else under the
  // account's real home.
  velto_testing::ScopedEnv config_home("XDG_CONFIG_HOME", (home.root() / "config").string());
  velto_testing::ScopedEnv cache_home("XDG_CACHE_HOME", (home.root() / "cache").string());

  // The browser starts the manifest's program with only the caller's origin as argument;
  // a launcher like the installed one adds "--native-messaging" and the base directory.
  const fs::path launcher = home.root() / "velto-native-host";
  write_file(launcher, "#!/bin/bash\nexec env VELTO_HOME=" + shell_quoted(base.string()) + " " +
                           shell_quoted(VELTO_APP) + " --native-messaging \"$@\"\n");
  fs::permissions(launcher, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  const Json manifest = {{"allowed_origins", {std::string("chrome-extension://") + kExtensionId + "/"}},
                         {"description", "Velto bridge test host"},
                         {"name", "com.velto.bridge"},
                         {"path", launcher.string()},
                         {"type", "stdio"}};
  write_file(user_data / "NativeMessagingHosts" / "com.velto.bridge.json", bridge_files::pretty_text(manifest));

  // A declared Slack connection, which the delivered account fulfils.
  {
    auto db = local_state::init();
    ASSERT_TRUE(db) << db.error();
    ASSERT_TRUE(local_state::add_connection(*db, "slack", "extension", "Slack", std::nullopt, std::nullopt));
  }

  // Queued before any host runs: relayed once the host has seen the profile.
  ASSERT_TRUE(velto_app::native_messaging::queue_extension_command("e2e-work", Json{{"type", "ping"}}));

  const std::string extension = VELTO_BRIDGE_TEST_EXTENSION;
  Browser browser(chromium_args(user_data, extension), home.root() / "chromium.log");
  ASSERT_TRUE(browser.started());

  auto is_data_ack = [](const Json& f) { return f.value("type", "") == "ack" && f.contains("conversations"); };
  auto is_data_error = [](const Json& f) { return f.value("type", "") == "error"; };
  auto is_ping = [](const Json& f) { return f.value("type", "") == "ping"; };
  const bool arrived = wait_until(60s, [&] {
    auto frames = received_frames(base);
    return (find_frame(frames, is_data_ack) || find_frame(frames, is_data_error)) && find_frame(frames, is_ping);
  });
  const auto frames = received_frames(base);
  ASSERT_TRUE(arrived) << "frames echoed: " << Json(frames).dump() << "\nbrowser log: "
                       << read_file(home.root() / "chromium.log").substr(0, 4000);

  const Json* ack = find_frame(frames, is_data_ack);
  ASSERT_TRUE(ack) << "frames echoed: " << Json(frames).dump();
  EXPECT_EQ(*ack, (Json{{"conversations", 1}, {"messages", 2}, {"profile", "e2e-work"}, {"type", "ack"}}));
  EXPECT_TRUE(find_frame(frames, [](const Json& f) { return f.value("hostVersion", "") == "0.1.1"; }));
  // The relay deletes a command just after sending it.
  EXPECT_TRUE(wait_until(5s, [] { return velto_app::native_messaging::queued_command_paths("e2e-work").empty(); }));

  auto record = Json::parse(read_file(bridge_files::presence_path(base, "e2e-work")));
  EXPECT_EQ(record["profileName"], "E2E Work");
  EXPECT_TRUE(fs::exists(bridge_files::events_dir(base) / "data-changed"));

  auto db = local_state::open_store(home.db_path());
  ASSERT_TRUE(db) << db.error();
  auto st = db->prepare(
      "SELECT c.name, (SELECT COUNT(*) FROM messages m WHERE m.platform = c.platform AND m.conversation_id = "
      "c.conversation_id) FROM conversations c WHERE c.platform = 'slack' AND c.conversation_id = 'C-e2e'");
  ASSERT_TRUE(st) << st.error();
  auto row = st->step();
  ASSERT_TRUE(row && *row) << "the conversation is not in the store";
  EXPECT_EQ(st->text(0), "Ada");
  EXPECT_EQ(st->int64(1), 2);
  // The account's own "chromeProfileId" gave way to the delivering profile.
  auto sources = db->prepare("SELECT chrome_profile_id FROM connection_sources");
  ASSERT_TRUE(sources) << sources.error();
  ASSERT_TRUE(sources->step().value_or(false));
  EXPECT_EQ(sources->text(0), "e2e-work");

  // The host ends with the port: once the browser is gone, so is its host.
  const pid_t host_pid = static_cast<pid_t>(record["pid"].get<int64_t>());
  browser.stop();
  if (!Browser::reap_all(10s) && process_alive(host_pid)) {
    ::kill(host_pid, SIGKILL);
    ADD_FAILURE() << "the host outlived the browser";
  }
}

}  // namespace
