#include "shell/setup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "core/tests/fake_app.h"
#include "local_state/open.h"
#include "core/headless.h"
#include "velto/db.h"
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

// A store whose repairs over every row have work left: a conversation whose newest message
// is past its recency columns, which no writer queued for repair, so the opening's own
// repairs pass it over.
void store_with_stale_recency() {
  auto db = local_state::init();
  ASSERT_TRUE(db) << db.error();
  ASSERT_TRUE(db->exec(
      "INSERT INTO conversations (platform, conversation_id, account_id, conversation_type, name, last_activity_at, "
      "unread_count, has_replied, last_message_text, last_message_at, participants_json, is_active) VALUES "
      "('slack', 'c1', 'a1', 'dm', 'Ada', '2026-01-01T00:00:00Z', 0, 0, 'old words', '2026-01-01T00:00:00Z', '[]', 1);"
      "INSERT INTO messages (platform, conversation_id, message_id, sender_id, sender_name, text, timestamp, type, "
      "is_from_me) VALUES ('slack', 'c1', 'm1', 'u1', 'Ada', 'new words', '2026-02-01T00:00:00Z', 'text', 0);"
      "UPDATE conversations SET updated_at = datetime('now', '-2 days');"
      // Rows no writer queued for repair, as from before the queue: only a pass over every row mends them.
      "DELETE FROM conversation_repairs;"));
}

std::string last_message_text() {
  auto db = local_state::init();
  if (!db) return "error: " + db.error();
  auto st = db->prepare("SELECT last_message_text FROM conversations WHERE conversation_id = 'c1'");
  if (!st || !st->step().value_or(false)) return "no row";
  return st->text(0);
}

// The window leaves the repairs over every row, and the installed files, to a thread that
// starts once the page's first snapshot has been answered; the page hears of what they
// changed as it hears of an ingest, and hears nothing when they changed nothing.
TEST(Setup, RepairsTheWholeStoreOnlyAfterTheFirstSnapshotOnAThreadOfItsOwn) {
  for (bool stale : {true, false}) {
    SCOPED_TRACE(stale ? "a stale conversation" : "nothing to repair");
    velto_testing::TestHome home;
    velto_testing::ScopedEnv config("XDG_CONFIG_HOME", (home.root() / "config").string());
    if (stale) store_with_stale_recency();
    shell_testing::RecordingApp app;
    std::promise<void> done;
    SetupHooks hooks;
    hooks.start_threads = false;
    hooks.defer_until_first_snapshot = true;
    hooks.after_first_snapshot_work = [&] { done.set_value(); };
    auto running = run_setup(app, hooks);
    ASSERT_TRUE(running) << running.error();
    // Nothing of the later work yet: no repair, no host launcher.
    if (stale) {
      EXPECT_EQ(last_message_text(), "old words");
    }
    EXPECT_FALSE(fs::exists(home.velto_home() / "bin" / "velto-native-host"));

    {
      // The shared connection stays free while the pass runs: the pass never takes it.
      auto shared = app.states().app_state()->db.lock();
      ASSERT_TRUE(shared);
      ASSERT_TRUE(run_after_first_snapshot(app, hooks, *running));
      ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    }
    EXPECT_TRUE(fs::exists(home.velto_home() / "bin" / "velto-native-host"));
    auto events = app.events();
    if (stale) {
      EXPECT_EQ(last_message_text(), "new words");
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0]["event"], "conversations-updated");
      auto snapshot = velto::parse_json(events[0]["payload"].get<std::string>());
      ASSERT_TRUE(snapshot);
      // The snapshot shows the repaired recency.
      EXPECT_NE(events[0]["payload"].get<std::string>().find(R"("lastActivityAt":"2026-02-01T00:00:00Z")"),
                std::string::npos);
    } else {
      EXPECT_TRUE(events.empty()) << events.size();
    }
  }
}

// Without a page (the headless harness) the same work is done before run_setup returns.
TEST(Setup, WithoutAPageRepairsTheWholeStoreBeforeReturning) {
  velto_testing::TestHome home;
  store_with_stale_recency();
  HeadlessApp app(stdout);
  bool done = false;
  SetupHooks hooks;
  hooks.start_threads = false;
  hooks.after_first_snapshot_work = [&] { done = true; };
  auto running = run_setup(app, hooks);
  ASSERT_TRUE(running) << running.error();
  EXPECT_TRUE(done);
  EXPECT_EQ(last_message_text(), "new words");
}

}  // namespace
