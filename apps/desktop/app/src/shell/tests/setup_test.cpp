#include "shell/setup.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "shell/headless.h"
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

}  // namespace
