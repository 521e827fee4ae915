// The installation with a real browser: setup_native_messaging (through the command
// harness, for the built `app`) registers the host in a fresh Chromium profile folder;
// Chromium's connectNative then starts the installed launcher, whose host writes the
// profile's presence record, and a ping queued by ping_extension reaches the extension.
#include <gtest/gtest.h>

#include "../bridge_test_support.h"
#include "browser_session.h"

namespace {

using velto::Json;
using velto_testing::read_file;
using velto_testing::ScopedEnv;
using velto_testing::TestHome;
using namespace browser_testing;

std::vector<Json> harness(const fs::path& base, const std::vector<Json>& lines) {
  return bridge_testing::harness_answers(VELTO_COMMAND_HARNESS, VELTO_APP, base, lines);
}

TEST(InstallBrowser, ChromiumStartsTheInstalledHostAndReceivesAPing) {
  if (::access(kChromium, X_OK) != 0) GTEST_SKIP() << kChromium << " is not installed";
  TestHome home;
  const fs::path base = home.velto_home();
  // Chromium's own folder layout: its profiles under $XDG_CONFIG_HOME/chromium.
  ScopedEnv config_home("XDG_CONFIG_HOME", (home.root() / "config").string());
  ScopedEnv cache_home("XDG_CACHE_HOME", (home.root() / "cache").string());
  const fs::path user_data = home.root() / "config" / "chromium";
  fs::create_directories(user_data);

  auto answers = harness(base, {Json{{"cmd", "setup_native_messaging"}, {"args", {{"extensionId", kExtensionId}}}}});
  ASSERT_TRUE(answers[0].contains("ok")) << answers[0].dump();
  const fs::path manifest = user_data / "NativeMessagingHosts" / "com.velto.bridge.json";
  ASSERT_TRUE(fs::exists(manifest));
  EXPECT_EQ(Json::parse(read_file(manifest))["allowed_origins"],
            Json::array({std::string("chrome-extension://") + kExtensionId + "/"}));

  Browser browser(chromium_args(user_data, VELTO_BRIDGE_TEST_EXTENSION), home.root() / "chromium.log");
  ASSERT_TRUE(browser.started());
  const fs::path record = bridge_files::presence_path(base, "e2e-work");
  ASSERT_TRUE(wait_until(60s, [&] { return fs::exists(record); }))
      << "no presence record; browser log: " << read_file(home.root() / "chromium.log").substr(0, 4000);

  answers = harness(base, {Json{{"cmd", "ping_extension"}, {"args", {{"profileId", "e2e-work"}}}},
                           Json{{"cmd", "list_extension_instances"}}});
  EXPECT_EQ(answers[0], (Json{{"ok", "Queued ping for e2e-work"}}));
  ASSERT_TRUE(answers[1]["ok"].is_array()) << answers[1].dump();
  ASSERT_EQ(answers[1]["ok"].size(), 1u);
  EXPECT_EQ(answers[1]["ok"][0]["profileId"], "e2e-work");
  EXPECT_EQ(answers[1]["ok"][0]["online"], true);

  auto is_ping = [](const Json& f) { return f.value("type", "") == "ping"; };
  EXPECT_TRUE(wait_until(30s, [&] { return find_frame(received_frames(base), is_ping) != nullptr; }))
      << "frames echoed: " << Json(received_frames(base)).dump();

  // The host started through the launcher ends with the browser.
  const pid_t host_pid = static_cast<pid_t>(Json::parse(read_file(record))["pid"].get<int64_t>());
  browser.stop();
  if (!Browser::reap_all(10s) && process_alive(host_pid)) {
    ::kill(host_pid, SIGKILL);
    ADD_FAILURE() << "the host outlived the browser";
  }
}

}  // namespace
