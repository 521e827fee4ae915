// The bridge's commands as the page reaches them: the headless harness over a base
// directory, with the launcher made for the built `app` and fake openers first on PATH.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "bridge_test_support.h"
#include "bridge_files/bridge_files.h"
#include "local_state/open.h"
#include "velto_testing/harness.h"
#include "velto_testing/testing.h"
#include "velto_testing/wait_until.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using velto::Json;
using velto_testing::read_file;
using velto_testing::TestHome;
using velto_testing::write_file;

// Sends commands as JSON lines to a harness process and compares the answers, then checks what the
// commands left behind: queued files in the outbox, instance records, store rows, the launcher
// script and the log of the fake openers. The fixture's home, config folder and log path are
// shared by the runs within a test, so a second run starts from the state the first one left.
// Store rows and records are written before the harness starts, and answers are matched to
// commands by position.
constexpr const char* kId = "kojmdnbiafhelpcgokjnpamcbdiefhgl";

class BridgeCommands : public ::testing::Test {
 protected:
  // A folder holding the fake under each of the names.
  fs::path fake_bin(const std::string& folder, const std::vector<std::string>& names) {
    const fs::path dir = home.root() / folder;
    fs::create_directories(dir);
    // One program stands behind every name, and its log lines begin with the name it was started
    // under. Creating a link that exists throws, so a test needs a new folder name for each call.
    for (const auto& n : names) fs::create_symlink(VELTO_FAKE_OPENER, dir / n);
    return dir;
  }
  // The answers ({"ok":…} or {"error":…}) of one harness run, the fakes first on PATH.
  std::vector<Json> run(const std::vector<Json>& lines, const fs::path& path_dir) {
    // PATH is set to this folder alone, so a name without a fake in it can't be found, and an
    // empty folder stands for a machine with no opener at all.
    return bridge_testing::harness_answers(VELTO_COMMAND_HARNESS, VELTO_APP, home.velto_home(), lines,
                                           {{"PATH", path_dir.string()},
                                            {"XDG_CONFIG_HOME", config.string()},
                                            {"VELTO_FAKE_LOG", fake_log.string()}});
  }
  ::testing::AssertionResult fake_logged(const std::string& line) {
    // An opener may still be running when the harness has answered, hence the wait. The newline
    // makes the match reach the end of the logged line, so a longer path with the same beginning
    // doesn't pass.
    return velto_testing::wait_until([&] { return read_file(fake_log).find(line + "\n") != std::string::npos; }, 10s,
                                     "the line " + line + " in the fake's log", 50ms);
  }
  std::vector<Json> queued_for(const std::string& profile) {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(home.velto_home() / "outbox"))
      if (bridge_files::is_queued_command_name(e.path().filename().string(), profile)) files.push_back(e.path());
    // Directory iteration has no set order. Sorting by path gives the order of queueing that the
    // tests compare against, which relies on file names that sort that way.
    std::sort(files.begin(), files.end());
    std::vector<Json> out;
    for (const auto& f : files) {
      Json c = Json::parse(read_file(f));
      // The time of queueing differs from run to run and would spoil an exact comparison.
      c.erase("_queuedAt");
      out.push_back(std::move(c));
    }
    return out;
  }

  // Must stay first: members are initialised in order of declaration, and the two paths below are
  // built from home.root().
  TestHome home;
  fs::path config = home.root() / "config";
  fs::path fake_log = home.root() / "fake.log";
};

static Json cmd(const char* name, Json args = Json::object()) { return Json{{"cmd", name}, {"args", std::move(args)}}; }
// ok(nullptr) is the object {"ok":null}, not a null value, so the loop over the cases still
// compares it.
static Json ok(Json v) { return Json{{"ok", std::move(v)}}; }
static Json err(const std::string& t) { return Json{{"error", t}}; }

TEST_F(BridgeCommands, EveryCommandThroughTheHarness) {
  // The only browser folder present, which is why setup reports 1 browser.
  fs::create_directories(config / "chromium");
  const fs::path build = home.home() / "Developer/velto/.output/chrome-mv3";
  fs::create_directories(build);
  {
    auto db = local_state::init();
    ASSERT_TRUE(db) << db.error();
    // Profile 'work' holds the Slack connection with one conversation, 'old' the LinkedIn one with
    // two. Removing 'old' must therefore report 1 connection and 2 conversations, and leave one of
    // each.
    ASSERT_TRUE(db->exec(
        "INSERT INTO connections (id, platform, status, method, workspace_hint) VALUES "
        "('s', 'slack', 'active', 'extension', 'ws'), ('o', 'linkedin', 'active', 'extension', NULL);"
        "INSERT INTO connection_sources (connection_id, chrome_profile_id, is_primary) VALUES ('s', 'work', 1),"
        " ('o', 'old', 1);"
        "INSERT INTO conversations (platform, conversation_id, name, connection_id) VALUES"
        " ('slack', 'C1', 'a', 's'), ('linkedin', 'L1', 'b', 'o'), ('linkedin', 'L2', 'c', 'o');"
        "INSERT INTO settings (key, value) VALUES ('source_label:gone', 'Gone')"));
  }
  const fs::path instances = bridge_files::instances_dir(home.velto_home());
  const Json record = {{"lastSeen", "2020-01-01T00:00:00+00:00"}, {"online", true}, {"profileId", "gone"}};
  write_file(instances / "gone.json", record.dump());
  write_file(instances / "old.json", R"({"profileId":"old"})");

  const fs::path bin = fake_bin("fakes", {"xdg-open", "google-chrome", "chromium"});
  // The record of 'gone' as the list should show it: stored as online, but last seen in 2020 and
  // so reported offline.
  const Json stale = {{"lastSeen", "2020-01-01T00:00:00+00:00"}, {"online", false}, {"profileId", "gone"}};
  struct Case {
    Json line, want;
  };
  // All cases run in one process, in this order, and later ones build on earlier ones: the status
  // is true only after the setup, and the list must come before the two commands that delete its
  // records.
  const std::vector<Case> cases = {
      {cmd("setup_native_messaging", {{"extensionId", "abc"}}),
       err("Invalid extension id: expected 32 letters a to p")},
      {cmd("setup_native_messaging", {{"extensionId", kId}}),
       ok("Installed native messaging host in 1 browser(s):\n  " +
          (config / "chromium/NativeMessagingHosts/com.velto.bridge.json").string() + "\n  script: " +
          (home.velto_home() / "bin/velto-native-host").string())},
      {cmd("native_messaging_status"), ok({{"installed", true}})},
      {cmd("list_extension_instances"), Json()},  // checked below: directory order
      {cmd("ping_extension", {{"profileId", "work"}}), ok("Queued ping for work")},
      {cmd("reload_extension", {{"profileId", "work"}}), ok("Queued reload for work")},
      {cmd("request_extension_fetch", {{"profileId", "work"}, {"platforms", {"slack", "x"}}}),
       ok("Queued sync_request for work")},
      {cmd("request_conversation_fetch", {{"platform", "slack"}, {"conversationId", "C1"}}),
       ok("Queued fetch_conversation for work")},
      {cmd("request_later_fetch"), ok("Queued pull_saved for work")},
      {cmd("request_activity_fetch"), ok("Queued Slack Activity refresh in 1 browser(s)")},
      {cmd("forget_extension_instance", {{"profileId", "gone"}}), ok(nullptr)},
      {cmd("remove_browser_and_connections", {{"profileId", "old"}}),
       ok({{"connectionsRemoved", 1}, {"conversationsRemoved", 2}, {"ok", true}})},
      {cmd("open_extension_folder"), ok("Opened: " + build.string())},
      {cmd("open_chrome_extensions"), ok("Opened Chrome extensions page")},
      {cmd("forget_extension_instance"),
       err("invalid args `profileId` for command `forget_extension_instance`: command forget_extension_instance "
           "missing required key profileId")},
  };
  std::vector<Json> lines;
  for (const auto& c : cases) lines.push_back(c.line);
  // harness_answers resizes its result to one entry per line, so indexing stays within bounds even
  // after a failed run; a missing answer is null and fails its comparison.
  auto answers = run(lines, bin);
  for (size_t i = 0; i < cases.size(); ++i) {
    if (cases[i].want.is_null()) continue;
    EXPECT_EQ(answers[i], cases[i].want) << cases[i].line.dump();
  }
  // Index 3 is the place of list_extension_instances in the cases; a case inserted above it shifts
  // this.
  auto listed = answers[3]["ok"];
  ASSERT_TRUE(listed.is_array()) << answers[3].dump();
  EXPECT_EQ(listed.size(), 2u);
  EXPECT_TRUE(std::find(listed.begin(), listed.end(), stale) != listed.end()) << listed.dump();

  // The launcher runs the built app, on this base directory.
  EXPECT_NE(read_file(home.velto_home() / "bin/velto-native-host")
                .find("exec \"" + fs::canonical(VELTO_APP).string() + "\" --native-messaging \"$@\"\n"),
            std::string::npos);
  // Six of the commands queue something for 'work'. The hint "ws" is filled in from the
  // connection, the platform "x" is passed on as given, and the activity refresh appears as a
  // sync_request for Slack alone.
  EXPECT_EQ(queued_for("work"),
            (std::vector<Json>{
                {{"type", "ping"}},
                {{"type", "reload"}},
                {{"platforms", {"slack", "x"}}, {"type", "sync_request"}},
                {{"conversationId", "C1"}, {"platform", "slack"}, {"type", "fetch_conversation"}, {"workspaceHint", "ws"}},
                {{"platform", "slack"}, {"type", "pull_saved"}, {"workspaceHint", "ws"}},
                {{"platforms", {"slack"}}, {"type", "sync_request"}},
            }));
  EXPECT_FALSE(fs::exists(instances / "gone.json"));
  EXPECT_FALSE(fs::exists(instances / "old.json"));
  {
    auto db = local_state::init();
    ASSERT_TRUE(db) << db.error();
    auto st = db->prepare("SELECT (SELECT COUNT(*) FROM settings WHERE key = 'source_label:gone'), "
                          "(SELECT COUNT(*) FROM conversations), (SELECT COUNT(*) FROM connections)");
    // value_or(false) makes a failed step and a missing row fail alike.
    ASSERT_TRUE(st && st->step().value_or(false));
    EXPECT_EQ(st->int64(0), 0);
    // Three conversations less the two of 'old'.
    EXPECT_EQ(st->int64(1), 1);
    EXPECT_EQ(st->int64(2), 1);
  }
  EXPECT_TRUE(fake_logged("xdg-open " + build.string()));
  // Both browsers' fakes are on PATH here, and google-chrome is the one chosen.
  EXPECT_TRUE(fake_logged("google-chrome chrome://extensions"));
}

TEST_F(BridgeCommands, OpenersWithoutBuildOrChrome) {
  const fs::path only_chromium = fake_bin("chromium-only", {"chromium"});
  auto answers = run({cmd("open_extension_folder"), cmd("open_chrome_extensions")}, only_chromium);
  // This PATH has no xdg-open either, yet the answer names the build: the folder is looked for
  // before any opener is started.
  EXPECT_EQ(answers[0], err("Extension build not found. Run 'pnpm build' in apps/extension first."));
  EXPECT_EQ(answers[1], ok("Opened Chrome extensions page"));
  // Also makes sure the line is written before the exact comparison of the log at the end, which
  // doesn't wait.
  EXPECT_TRUE(fake_logged("chromium chrome://extensions"));

  // Another place where a build is found. With it present, the same command gets as far as the
  // missing xdg-open.
  fs::create_directories(home.home() / "Developer/lunder-brook/velto/apps/extension/.output/chrome-mv3");
  answers = run({cmd("open_extension_folder"), cmd("open_chrome_extensions")}, fake_bin("empty", {}));
  EXPECT_EQ(answers[0], err("Failed to open Finder: xdg-open: No such file or directory"));
  EXPECT_EQ(answers[1], err("Failed to open Chrome: neither google-chrome nor chromium is installed"));
  EXPECT_EQ(read_file(fake_log), "chromium chrome://extensions\n") << "nothing else was started";
}

}  // namespace

namespace {

// A start of the harness leaves the user's browser set-up alone: neither the launcher nor a
// browser's manifest is written until setup_native_messaging is called, and that launcher
// runs the built `app`, not one beside the harness.
TEST_F(BridgeCommands, OnlyAnExplicitSetupWritesTheBrowsersHost) {
  // Gives setup a browser to write for, so the missing manifest below means that nothing wrote it.
  fs::create_directories(config / "chromium");
  // These runs are given no variables of their own, so the harness inherits this one from the test
  // process.
  velto_testing::ScopedEnv xdg("XDG_CONFIG_HOME", config.string());
  const fs::path launcher = home.velto_home() / "bin" / "velto-native-host";
  const fs::path manifest = config / "chromium" / "NativeMessagingHosts" / "com.velto.bridge.json";

  auto started = velto_testing::run_command_harness(VELTO_COMMAND_HARNESS, {cmd("native_messaging_status").dump()},
                                                    home.velto_home());
  ASSERT_EQ(started.answers.size(), 1u) << started.err;
  EXPECT_EQ(started.answers[0], ok({{"installed", false}}));
  EXPECT_FALSE(fs::exists(launcher));
  EXPECT_FALSE(fs::exists(manifest));

  // A second start on the same base directory, differing only in the command, so the files that
  // appear now are the work of setup.
  auto set_up = velto_testing::run_command_harness(
      VELTO_COMMAND_HARNESS, {cmd("setup_native_messaging", {{"extensionId", kId}}).dump()}, home.velto_home());
  ASSERT_EQ(set_up.answers.size(), 1u) << set_up.err;
  ASSERT_TRUE(set_up.answers[0].contains("ok")) << set_up.answers[0];
  EXPECT_TRUE(fs::exists(manifest));
  EXPECT_NE(read_file(launcher).find("exec \"" + fs::canonical(VELTO_APP).string() + "\" --native-messaging"),
            std::string::npos)
      << read_file(launcher);
}

}  // namespace
