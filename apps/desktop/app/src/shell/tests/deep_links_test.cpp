/*
 * Follows velto links from a launch's arguments or a listener payload to a platform name, a
 * declared connection in the store and an event to the page, and checks the desktop entry that
 * leads such links to the program. Link parsing and the entry's text are tested as plain function
 * results, the listener against a recording app with a store, and the entry also by letting gio
 * start a script through it. The last test sends the plan commands to a harness process and reads
 * the plan files it leaves behind. Tests that touch the store, the environment or files set up a
 * test home or temporary folder first, because the code under test looks its paths up there.
 */
#include "shell/deep_links.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "native_messaging/tests/recording_app.h"
#include "velto_testing/harness.h"
#include "velto_testing/testing.h"
#include "velto/process.h"
#include "velto_testing/wait_until.h"

namespace {

namespace fs = std::filesystem;
using velto::Json;
using namespace velto_app;

TEST(DeepLinks, ThePlatformALinkNames) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"velto://connect/linkedin", "linkedin"},
      {"velto://connect/linkedin/", "linkedin"},
      {"velto://connect/linkedin///", "linkedin"},
      {"  velto://connect/slack \n", "slack"},
      {"velto://connect/LinkedIn", "LinkedIn"},
      {"velto://connect/link%20edin", "link%20edin"},
      {"linkedin", "linkedin"},
      {"velto://connect?platform=x&from=mail", "x"},
      {"velto://connect/?platform=whatsapp", "whatsapp"},
      {"velto://connect?from=a&platform=telegram", "telegram"},
      {"velto://connect?from=mail", std::nullopt},
      {"velto://connect?platform=&from=mail", std::nullopt},
      {"velto://connect?platform=", std::nullopt},
      {"   ", std::nullopt},
      {"/", std::nullopt},
  };
  for (const auto& [url, want] : cases) EXPECT_EQ(deep_link_platform(url), want) << "[" << url << "]";
}

TEST(DeepLinks, TheListenerHandlesEachLinkInOrder) {
  velto_testing::TestHome home;
  bridge_testing::RecordingApp app;
  app.manage_store();
  bridge_testing::LogCapture log;

  // Of the four links two succeed. The second has a query without a platform and the third names
  // an unknown one; each adds a log line, and the links after it are still handled.
  deep_link_listener(app, Json::array({"velto://connect/telegram", " velto://c?none ", "velto://c/myspace",
                                       "velto://c?platform=linkedin&x=1"}));
  EXPECT_EQ(app.events, (std::vector<std::string>{R"(open-connection "telegram")", R"(open-connection "linkedin")"}));
  EXPECT_EQ(app.shown, 2);
  EXPECT_EQ(log.lines, (std::vector<std::string>{"deep link with no platform:  velto://c?none ",
                                                 "declare myspace: unknown platform"}));
  // A payload that is not an array of URL texts is ignored whole.
  for (const Json& payload : {Json("velto://c/x"), Json::array({1, "velto://c/x"}), Json::object()})
    deep_link_listener(app, payload);
  EXPECT_EQ(app.events.size(), 2u);

  // Opens the store anew, so the rows are read from what the listener has saved and not through
  // the app's own connection.
  auto db = local_state::init();
  ASSERT_TRUE(db);
  // The inner ORDER BY fixes the order in which group_concat meets the rows; without it the two
  // parts could come out either way round.
  auto st = db->prepare("SELECT group_concat(platform || ':' || label || ':' || method, ' ') FROM "
                        "(SELECT * FROM connections ORDER BY platform)");
  ASSERT_TRUE(st && st->step().value_or(false));
  // There is no myspace row: a platform that is refused leaves nothing in the store.
  EXPECT_EQ(st->text(0), "linkedin:LinkedIn:extension telegram:Telegram:extension");
}

TEST(DeepLinks, ALaunchsLinksAreItsVeltoArguments) {
  const std::vector<std::string> argv = {"velto://not-the-program", "velto://connect/x", "--flag", "VELTO://y",
                                         "velto:slack", "https://velto/z"};
  EXPECT_EQ(deep_links_of_launch(argv), Json::array({"velto://connect/x", "velto:slack"}));
  EXPECT_EQ(deep_links_of_launch({}), Json::array());
}

TEST(UrlHandlerEntry, ExecQuotesTheProgramAndRefusesWhatAnEntryCannotCarry) {
  // A space in the path needs no more than the quotes; %u is the field code that the launcher
  // replaces with the link.
  auto plain = url_handler_entry("/opt/Velto Apps/app");
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(*plain,
            "[Desktop Entry]\nType=Application\nName=Velto\nExec=\"/opt/Velto Apps/app\" %u\nTerminal=false\n"
            "NoDisplay=true\nMimeType=x-scheme-handler/velto;\n");
  // Two layers of escaping meet here: a quote, dollar sign or backtick gets two backslashes before
  // it, a backslash becomes four, and a percent sign is doubled so that %f is not read as a field
  // code. Such a path is also started through env, unlike the plain one above.
  auto odd = url_handler_entry(R"(/t/a"b$c`d\e%f/app)");
  ASSERT_TRUE(odd) << odd.error();
  EXPECT_NE(odd->find(R"(Exec=env "/t/a\\"b\\$c\\`d\\\\e%%f/app" %u)" "\n"), std::string::npos) << *odd;
  // A line break would end the Exec line early, and the byte 0xff cannot occur in UTF-8, so both
  // paths give an error instead of an entry.
  EXPECT_FALSE(url_handler_entry("/t/new\nline/app"));
  EXPECT_FALSE(url_handler_entry("/t/\xff/app"));
}

// GLib's own reading of the entry: `gio launch` loads it as a desktop application and runs
// the program it names with the link, whatever the characters of the program's folder.
TEST(UrlHandlerEntry, GLibLoadsTheEntryAndRunsTheNamedProgramWithTheLink) {
  if (::access("/usr/bin/gio", X_OK) != 0) GTEST_SKIP() << "/usr/bin/gio is not installed";
  // The last folder joins the characters that need escaping with %f and %u, which would be
  // replaced as field codes if they were left as they are.
  for (const std::string folder : {"plain", "with space", "100% sure", "a\"b$c`d\\e%f %u"}) {
    SCOPED_TRACE(folder);
    velto_testing::TempDir dir;
    const fs::path program = dir.path() / folder / "app";
    const fs::path out = dir.path() / "out";
    // The script records its own path and then its arguments, one per line. It writes under a .tmp
    // name and renames the result, so that the wait below cannot find a half-written record.
    velto_testing::write_file(program, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"" + out.string() + ".tmp\" && mv \"" +
                                           out.string() + ".tmp\" \"" + out.string() + "\"\n");
    // Without the execute permission the script could not be started.
    fs::permissions(program, fs::perms::owner_all);
    auto entry = url_handler_entry(program);
    ASSERT_TRUE(entry) << entry.error();
    const fs::path file = dir.path() / "velto.desktop";
    velto_testing::write_file(file, *entry);
    auto run = velto::run_process({.program = "/usr/bin/gio", .args = {"launch", file.string(), "velto://connect/slack"},
                                   .timeout = std::chrono::seconds(20)});
    ASSERT_TRUE(run) << run.error();
    ASSERT_EQ(run->exit_code, 0) << run->err << "\n" << *entry;
    // gio ends once the program is started; the program writes its record soon after.
    ASSERT_TRUE(velto_testing::wait_until([&] { return fs::exists(out); }, std::chrono::seconds(20),
                                          "the program's record " + out.string(), std::chrono::milliseconds(20)))
        << *entry;
    // The first line shows that the path came through the escaping unchanged, the second that the
    // link arrived as one argument with nothing after it.
    EXPECT_EQ(velto_testing::read_file(out), program.string() + "\nvelto://connect/slack\n") << *entry;
  }
}

TEST(UrlHandlerEntry, WrittenUnderTheDataHomeOnlyWhenItDiffers) {
  velto_testing::TempDir dir;
  velto_testing::ScopedEnv data("XDG_DATA_HOME", (dir.path() / "data").string());
  velto_testing::ScopedEnv path("PATH", (dir.path() / "no-programs").string());  // no xdg-mime: skipped
  const fs::path file = dir.path() / "data" / "applications" / "velto.desktop";
  // Tells the same file from a replacement with equal text, which comparing contents cannot do; 0
  // stands for a file that stat does not find.
  auto inode = [&] {
    struct stat st{};
    return ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
  };
  // Neither data nor applications exists yet, so registering has to create both folders.
  ASSERT_TRUE(register_url_scheme("/opt/velto/app"));
  EXPECT_EQ(velto_testing::read_file(file), *url_handler_entry("/opt/velto/app"));
  const auto first = inode();
  ASSERT_TRUE(register_url_scheme("/opt/velto/app"));
  EXPECT_EQ(inode(), first);  // the same content is not written again
  // Another program changes the Exec line, so this time the entry has to be written again.
  ASSERT_TRUE(register_url_scheme("/srv/velto/app"));
  EXPECT_EQ(velto_testing::read_file(file), *url_handler_entry("/srv/velto/app"));

  // Without XDG_DATA_HOME: the home's .local/share.
  velto_testing::ScopedEnv unset("XDG_DATA_HOME", std::nullopt);
  // HOME is moved into the temporary folder too, so that the fallback does not write into the real
  // user's applications folder.
  velto_testing::ScopedEnv home("HOME", (dir.path() / "home").string());
  ASSERT_TRUE(register_url_scheme("/opt/velto/app"));
  EXPECT_TRUE(fs::exists(dir.path() / "home" / ".local" / "share" / "applications" / "velto.desktop"));
  // No entry can be built for a path that is not valid UTF-8, and that failure has to reach the
  // caller.
  EXPECT_FALSE(register_url_scheme("/opt/\xfe/app"));
}

// The plan commands as the page reaches them.
TEST(PlanCommands, ThroughTheHarness) {
  velto_testing::TestHome home;
  {
    // The block closes this connection before the harness process opens the store. c1 is pending
    // and so can be given a browser; c2 is active and serves the case that is refused for its
    // status.
    auto db = local_state::init();
    ASSERT_TRUE(db) << db.error();
    ASSERT_TRUE(db->exec("INSERT INTO connections (id, platform, status, method, label) VALUES "
                         "('c1', 'linkedin', 'pending', 'extension', 'LinkedIn'), "
                         "('c2', 'slack', 'active', 'extension', 'Acme')"));
  }
  // p1 and p2 are known through these files. p9 has none, yet its push succeeds and leaves a plan.
  velto_testing::write_file(home.velto_home() / "instances" / "p1.json", R"({"profileId":"p1"})");
  velto_testing::write_file(home.velto_home() / "instances" / "p2.json", R"({"profileId":"p2"})");
  const std::string missing = "invalid args `profileId` for command `push_connection_plan`: command "
                              "push_connection_plan missing required key profileId";
  // The order matters: the plan for p9 has to be written while c1 has no target, so the one
  // targeting that succeeds comes last.
  const std::vector<std::pair<std::string, Json>> cases = {
      {R"({"cmd":"push_connection_plan","args":{"profileId":"p9"}})", {{"ok", nullptr}}},
      {R"({"cmd":"push_connection_plan","args":{}})", {{"error", missing}}},
      {R"({"cmd":"target_pending_connection","args":{"connectionId":"c1","profileId":"local"}})",
       {{"error", "A Chrome profile id is required"}}},
      {R"({"cmd":"target_pending_connection","args":{"connectionId":"nope","profileId":"p1"}})",
       {{"error", "Connection nope not found"}}},
      {R"({"cmd":"target_pending_connection","args":{"connectionId":"c2","profileId":"p1"}})",
       {{"error", "Only pending or needs_session connections can change browser target"}}},
      {R"({"cmd":"target_pending_connection","args":{"profileId":"p1","connectionId":"c1"}})", {{"ok", nullptr}}},
  };
  std::vector<std::string> lines;
  for (const auto& c : cases) lines.push_back(c.first);
  auto run = velto_testing::run_command_harness(VELTO_COMMAND_HARNESS, lines, home.velto_home());
  ASSERT_EQ(run.exit_code, 0) << run.err;
  ASSERT_EQ(run.answers.size(), cases.size()) << run.err;
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(run.answers[i], cases[i].second) << cases[i].first;

  // p9 asked for its plan and got the unserved declaration; after the targeting, p1 and p2
  // were planned again and only p1 is offered c1.
  auto plan_of = [&](const char* profile) {
    return velto_testing::read_file(home.velto_home() / "outbox" / (std::string("plan-") + profile + ".json"));
  };
  EXPECT_NE(plan_of("p9").find(R"("connectionId":"c1")"), std::string::npos) << plan_of("p9");
  EXPECT_NE(plan_of("p1").find(R"("connectionId":"c1")"), std::string::npos) << plan_of("p1");
  EXPECT_NE(plan_of("p1").find(R"("isPrimaryHere":true)"), std::string::npos) << plan_of("p1");
  // The whole text is compared: p2 has a plan file as well, with an empty list, since c1 now
  // belongs to p1.
  EXPECT_EQ(plan_of("p2"), R"({"connections":[],"type":"set_state"})");
}

}  // namespace
