#include "shell/setup.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "shell/headless.h"
#include "velto/log.h"
#include "velto_testing/testing.h"

namespace {

namespace fs = std::filesystem;
using namespace velto_app;

// The WhatsApp keep-running flag starts as whether anything stands at the credentials path.
TEST(Setup, RegistersTheStatesInOrderAndReadsTheWhatsAppCredentials) {
  enum class Creds { None, File, DanglingLink, Folder };
  struct Case {
    Creds creds;
    bool keep_running;
  } cases[] = {{Creds::None, false}, {Creds::File, true}, {Creds::DanglingLink, true}, {Creds::Folder, true}};
  for (const auto& c : cases) {
    velto_testing::TestHome home;
    auto creds = home.velto_home() / "whatsapp" / "auth" / "creds.json";
    fs::create_directories(creds.parent_path());
    if (c.creds == Creds::File) velto_testing::write_file(creds, "{}");
    if (c.creds == Creds::DanglingLink) fs::create_symlink(home.root() / "gone.json", creds);
    if (c.creds == Creds::Folder) fs::create_directory(creds);

    HeadlessApp app(stdout);
    SetupHooks hooks;
    hooks.start_threads = false;
    auto running = run_setup(app, hooks);
    ASSERT_TRUE(running) << running.error();
    ASSERT_NE(app.states().app_state(), nullptr);
    ASSERT_NE(app.states().sidecar_state(), nullptr);
    ASSERT_NE(app.states().whatsapp_state(), nullptr);
    EXPECT_EQ(app.states().whatsapp_state()->keep_running.load(), c.keep_running) << int(c.creds);
    EXPECT_TRUE(fs::exists(home.db_path()));
  }
}

// The host is registered for the built-in extension at every start; either outcome is only logged.
TEST(Setup, RegistersTheNativeHostForTheBuiltInExtensionAndLogsTheOutcome) {
  for (bool browser : {true, false}) {
    SCOPED_TRACE(browser ? "chromium installed" : "no browser");
    velto_testing::TestHome home;
    velto_testing::ScopedEnv config("XDG_CONFIG_HOME", (home.root() / "config").string());
    if (browser) fs::create_directories(home.root() / "config" / "chromium");
    std::vector<std::string> lines;
    velto::log::set_sink([&](velto::log::Level level, std::string_view target, std::string_view message) {
      if (target == "setup") lines.push_back(std::string(velto::log::level_name(level)) + " " + std::string(message));
    });
    HeadlessApp app(stdout);
    SetupHooks hooks;
    hooks.start_threads = false;
    auto running = run_setup(app, hooks);
    velto::log::set_sink({});
    ASSERT_TRUE(running) << running.error();
    const std::string want =
        browser ? std::string(velto::log::level_name(velto::log::Level::Info)) +
                      " Native messaging host registered for kojmdnbiafhelpcgokjnpamcbdiefhgl"
                : std::string(velto::log::level_name(velto::log::Level::Warn)) +
                      " NM host registration failed: No browser found to register the native host in. Tried: no "
                      "Chromium-family browser detected";
    // No velto-mcp beside the test program: the agent server step logs the development case.
    const std::string no_mcp = std::string(velto::log::level_name(velto::log::Level::Debug)) +
                               " No bundled Velto MCP found (expected in dev builds)";
    EXPECT_EQ(lines, (std::vector<std::string>{no_mcp, want}));
    EXPECT_TRUE(fs::exists(home.velto_home() / "bin" / "velto-native-host"));
    EXPECT_EQ(fs::exists(home.root() / "config" / "chromium" / "NativeMessagingHosts" / "com.velto.bridge.json"),
              browser);
  }
}

}  // namespace
