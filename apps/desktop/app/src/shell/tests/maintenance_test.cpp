// The maintenance commands and the debug bundle through the command harness, as the page
// reaches them: the store reset and what it leaves, reading files of the base directory,
// installing the bundled agent server at start, and the bundle with the real zip.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <sstream>

#include "bridge_files/bridge_files.h"
#include "local_state/open.h"
#include "local_state_testing/store_fixture.h"
#include "shell/debug_bundle.h"
#include "shell/maintenance.h"
#include "velto/json.h"
#include "velto/process.h"
#include "velto/time.h"

namespace {

namespace fs = std::filesystem;
using velto::Json;
using velto_testing::read_file;
using velto_testing::write_file;

// Builds one line of harness input. The dump is compact, which matters because the harness takes
// one invocation per line; a command without parameters is sent with an empty args object.
std::string call(const std::string& name, const Json& args = Json::object()) {
  return Json{{"cmd", name}, {"args", args}}.dump();
}

// Gives 0 when the path can't be examined, so a missing file fails a comparison with 0600 or 0755.
// The mask keeps the setuid, setgid and sticky bits, so an unexpected one of those fails it too.
unsigned mode_of(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Errors go to `ec` instead of being thrown, so an empty result means an empty folder or none at
// all. The names are sorted because directory iteration has no set order.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) out.push_back(it->path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

// Counts back from the real clock, because the harness runs as a process of its own and the test
// can't move its time.
std::string seen_ago(int seconds) {
  return velto::rfc3339_text(std::chrono::system_clock::now() - std::chrono::seconds(seconds), velto::Subseconds::none,
                             velto::UtcMark::z);
}

class Maintenance : public velto_testing::HarnessStore {
 protected:
  Maintenance() : HarnessStore(VELTO_COMMAND_HARNESS) {}
  fs::path base() const { return home.velto_home(); }

  // `want` is compared with the dumped answer as text, so it has to be the whole compact JSON
  // object, not just the value in it.
  struct ReadCase {
    std::string path;
    std::string want;  // {"ok":…} or {"error":…}
  };
  // Every path read through one harness run, each answer compared with its case.
  void expect_reads(const std::vector<ReadCase>& cases) {
    std::vector<std::string> lines;
    for (const auto& c : cases) lines.push_back(call("read_file", {{"path", c.path}}));
    auto answers = run(lines);
    // Answers are matched to cases by position, so the counts must agree before any indexing. A
    // failure here leaves this helper, not the test that called it.
    ASSERT_EQ(answers.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(answers[i].dump(), cases[i].want) << cases[i].path;
  }
};

TEST_F(Maintenance, ResetEmptiesTheStoreAndTheExchangeFilesAndQueuesAResetPerProfile) {
  // This setting is asked for again after the reset; a null answer then shows that its row is
  // gone.
  seed("INSERT INTO settings (key, value) VALUES ('email_enabled', 'true')");
  seed("INSERT INTO connections (id, platform) VALUES ('conn_1', 'slack')");
  for (const char* f : {"data/conversations.json", "whatsapp/auth/creds.json", "activity.jsonl", "dev-trace.jsonl",
                        "inbox/velto-a.json", "inbox/velto-b-1.json", "inbox/notes.json", "outbox/plan-p1.json",
                        "outbox/plan-p2.json", "bin/velto-mcp", "events/data-changed", "requests/r.json",
                        "operation-results/x.json", "debug-summary.txt"})
    write_file(base() / f, "{}");
  // Not deletable (tests run as root): a non-empty folder of a legacy file's name.
  write_file(base() / "inbox" / "velto-c.json" / "inside", "x");
  // One profile was seen 5 seconds ago and one an hour ago, and the third record has a number for
  // its id. The first two must each get a reset command, the third none.
  write_file(base() / "instances" / "p1.json", Json{{"profileId", "p1"}, {"lastSeen", seen_ago(5)}}.dump());
  write_file(base() / "instances" / "p2.json", Json{{"profileId", "p2"}, {"lastSeen", seen_ago(3600)}}.dump());
  write_file(base() / "instances" / "odd.json", Json{{"profileId", 7}}.dump());
  // A command that was waiting before the reset. It has no `_queuedAt`, which is why the check
  // further down looks for that key in reset commands alone.
  write_file(bridge_files::next_command_path(base(), "p1"), Json{{"type", "ping"}}.dump());

  // Both commands go to the same harness process, so the setting is read after the reset has
  // finished.
  auto answers = run({call("reset_store"), call("get_setting", {{"key", "email_enabled"}})});
  ASSERT_TRUE(answers[0].contains("ok")) << answers[0];
  const Json& r = answers[0]["ok"];
  // Counts velto-a.json and velto-b-1.json in inbox/. The folder velto-c.json could not be
  // deleted, notes.json does not match, and data/conversations.json is removed without being
  // counted here.
  EXPECT_EQ(r["legacyFilesRemoved"], 2);
  EXPECT_EQ(r["ok"], true);
  // A lower bound, so that adding a table to the store does not break the test.
  EXPECT_GT(r["tablesCleared"].get<int64_t>(), 10);
  EXPECT_EQ(answers[1], (Json{{"ok", nullptr}}));

  for (const char* gone : {"data/conversations.json", "whatsapp", "activity.jsonl", "dev-trace.jsonl",
                           "inbox/velto-a.json", "inbox/velto-b-1.json", "instances"})
    EXPECT_FALSE(fs::exists(base() / gone)) << gone;
  // data/velto.db is in this list because the reset empties the store's tables and leaves the
  // database file in place.
  for (const char* kept : {"inbox/notes.json", "inbox/velto-c.json", "bin/velto-mcp", "events/data-changed",
                           "requests/r.json", "operation-results/x.json", "debug-summary.txt", "data/velto.db"})
    EXPECT_TRUE(fs::exists(base() / kept)) << kept;

  // One reset command for each profile, the offline one too; the plans are gone and the
  // command that was queued before stays.
  std::vector<std::string> queued;
  for (const auto& name : names_in(base() / "outbox")) {
    ASSERT_FALSE(name.starts_with("plan-")) << name;
    auto command = Json::parse(read_file(base() / "outbox" / name));
    if (command["type"] == "reset") {
      EXPECT_TRUE(command.contains("_queuedAt")) << name;
    }
    // Skips the four characters of "cmd-" and takes two for the profile id, so a reset for p1
    // becomes "p1 reset". The ids in this test must stay two characters long.
    queued.push_back(name.substr(4, 2) + " " + command["type"].get<std::string>());  // "cmd-p1-…"
  }
  // Sorted again by profile and type, so the comparison does not depend on the rest of the file
  // names. Exactly three entries also proves that odd.json led to no command.
  std::sort(queued.begin(), queued.end());
  EXPECT_EQ(queued, (std::vector<std::string>{"p1 ping", "p1 reset", "p2 reset"}));

  // An empty base directory: nothing to delete, still a success.
  velto_testing::TestHome empty;
  // Calls the harness directly because this run needs another base directory than the fixture's.
  auto again = velto_testing::run_command_harness(VELTO_COMMAND_HARNESS, {call("reset_store")}, empty.velto_home());
  ASSERT_EQ(again.answers.size(), 1u) << again.err;
  EXPECT_EQ(again.answers[0]["ok"]["legacyFilesRemoved"], 0);
  EXPECT_EQ(again.answers[0]["ok"]["ok"], true);
}

// Folders of the base directory that are links to someone else's folders: the reset
// removes nothing there, whatever the files are called, and writes nothing into them.
TEST_F(Maintenance, ResetRemovesNothingThroughALinkedFolder) {
  const fs::path elsewhere = home.root() / "elsewhere";
  const std::string decoy = Json{{"profileId", "p1"}}.dump();
  // Some of these names are ones the reset deletes in a real folder: a plan in outbox/, a profile
  // record in instances/, the credentials under whatsapp/. The others are ordinary JSON files.
  // Each linked folder gets the full set, so a match in any of them would show.
  const std::vector<std::string> decoys = {"package.json", "tsconfig.json", "data.json", "plan-p1.json",
                                           "p1.json", "auth/creds.json"};
  // The base directory has to exist before links can be made in it.
  fs::create_directories(base());
  for (const char* folder : {"instances", "outbox", "whatsapp"}) {
    for (const auto& f : decoys) write_file(elsewhere / folder / f, decoy);
    fs::create_directory_symlink(elsewhere / folder, base() / folder);
  }

  auto answers = run({call("reset_store")});
  ASSERT_TRUE(answers[0].contains("ok")) << answers[0];
  for (const char* folder : {"instances", "outbox", "whatsapp"}) {
    // The link itself must survive as a link. `is_symlink` looks at the entry without following
    // it, where `exists` would report on the target.
    EXPECT_TRUE(fs::is_symlink(base() / folder)) << folder;
    for (const auto& f : decoys)
      EXPECT_EQ(read_file(elsewhere / folder / f), decoy) << folder << "/" << f;
    // Counts the top-level names: five files and the folder auth make six, the same as the number
    // of decoys. A reset command written through the outbox link would make it seven.
    EXPECT_EQ(names_in(elsewhere / folder).size(), decoys.size()) << folder << ": something was written";
  }
}

TEST_F(Maintenance, ReadFileReadsOnlyRegularUtf8FilesInsideTheBaseDirectory) {
  write_file(base() / "data" / "plain.txt", "hello \u00e9");
  // The byte 0xE9 is é in Latin-1, but in UTF-8 it opens a three-byte sequence, so at the end of a
  // file it is invalid.
  write_file(base() / "data" / "latin1.txt", "caf\xe9");
  write_file(home.root() / "outside.txt", "secret");
  // A plain blocking open of a FIFO for reading waits until a writer appears. No writer ever comes
  // here, so a read that did not guard against this would hang the test.
  ASSERT_EQ(::mkfifo((base() / "data" / "fifo").c_str(), 0600), 0);
  fs::create_symlink(base() / "data" / "plain.txt", base() / "data" / "link-in");
  fs::create_symlink(home.root() / "outside.txt", base() / "data" / "link-out");
  // Leads from inside the base directory to the folder that holds outside.txt, so a path can look
  // as if it were inside while the file it reaches is not.
  fs::create_directory_symlink(home.root(), base() / "data" / "up");

  auto err = [](const std::string& text) { return Json{{"error", text}}.dump(); };
  const std::string d = (base() / "data").string();
  // A ".." is accepted as long as the path ends up inside the base directory. A link as the last
  // component is refused even when its target is inside, as link-in shows. The messages quote the
  // path as it was asked for, not its resolved form.
  expect_reads({
      {d + "/plain.txt", Json{{"ok", "hello \u00e9"}}.dump()},
      {d + "/../data/plain.txt", Json{{"ok", "hello \u00e9"}}.dump()},
      {d + "/../../outside.txt", err("Refused to read " + d + "/../../outside.txt: it lies outside the Velto folder")},
      {d + "/up/outside.txt", err("Refused to read " + d + "/up/outside.txt: it lies outside the Velto folder")},
      {d + "/link-out", err("Refused to read " + d + "/link-out: it is a symbolic link")},
      {d + "/link-in", err("Refused to read " + d + "/link-in: it is a symbolic link")},
      {d + "/fifo", err("Failed to read " + d + "/fifo: not a regular file")},
      {d + "/latin1.txt", err("Failed to read " + d + "/latin1.txt: stream did not contain valid UTF-8")},
      {d + "/missing.txt", err("Failed to read " + d + "/missing.txt: No such file or directory")},
  });
}

TEST_F(Maintenance, ReadFileFollowsNoLinkOnTheWayAndReadsNoOtherNameOrHugeFile) {
  write_file(base() / "data" / "sub" / "inner.txt", "inner");
  write_file(home.root() / "outside.txt", "secret");
  // The target is inside the base directory, so the refusal of alias/inner.txt comes from the link
  // on the way and not from where the file lies.
  fs::create_directory_symlink(base() / "data" / "sub", base() / "data" / "alias");
  // A hard link is an ordinary directory entry, so resolving the path can't reveal that the same
  // file also has a name outside. Its link count of 2 can.
  fs::create_hard_link(home.root() / "outside.txt", base() / "data" / "hard.txt");
  // The assertions leave only this lambda when they fail; the test itself goes on.
  auto sized = [&](const std::string& name, off_t size) {
    const fs::path p = base() / "data" / name;
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);  // sparse: nothing is written
    ::close(fd);
  };
  // 8388609 bytes, one more than the limit; the next file has exactly 8388608.
  sized("huge.bin", off_t{8} * 1024 * 1024 + 1);
  sized("limit.bin", off_t{8} * 1024 * 1024);

  auto err = [](const std::string& text) { return Json{{"error", text}}.dump(); };
  const std::string d = (base() / "data").string();
  expect_reads({
      {d + "/sub/inner.txt", Json{{"ok", "inner"}}.dump()},
      {d + "/alias/inner.txt", err("Refused to read " + d + "/alias/inner.txt: it is reached through a symbolic link")},
      {d + "/hard.txt", err("Refused to read " + d + "/hard.txt: it has another hard link")},
      {d + "/huge.bin", err("Refused to read " + d + "/huge.bin: it is larger than 8 MiB")},
  });

  // Exactly the limit is read (zeros are UTF-8), in the test's own process.
  auto limit = velto_app::read_file(d + "/limit.bin");
  ASSERT_TRUE(limit) << limit.error();
  // Also ties the 8 MiB written out in this test to the constant in the code: changing one without
  // the other fails here.
  EXPECT_EQ(limit->size(), velto_app::kReadFileLimit);
}

// A folder of the path swapped for a link to an outside folder while the reads run: no
// answer ever holds the outside file.
TEST_F(Maintenance, ReadFileCannotBeRacedOutOfTheBaseDirectory) {
  // "race" starts as a real folder and "swap" as a link to the outside one, each with a
  // secret.txt. The contents tell which of the two a read reached.
  write_file(base() / "race" / "secret.txt", "inside");
  write_file(home.root() / "elsewhere" / "secret.txt", "outside");
  fs::create_directory_symlink(home.root() / "elsewhere", base() / "swap");
  std::atomic<bool> stop = false;
  // RENAME_EXCHANGE swaps the two names atomically, so "race" exists at every moment, either as
  // the folder or as the link. The loop watches `stop` and not a stop token, and the thread's
  // destructor joins it. So `stop` must be set before the scope ends, and an ASSERT that returned
  // early in between would hang the test.
  std::jthread swapper([&] {
    while (!stop) ::renameat2(AT_FDCWD, (base() / "race").c_str(), AT_FDCWD, (base() / "swap").c_str(), RENAME_EXCHANGE);
  });
  int outside = 0, inside = 0;
  for (int i = 0; i < 3000; ++i) {
    auto text = velto_app::read_file((base() / "race" / "secret.txt").string());
    // A refused read counts as neither, since refusal is a correct answer while the link is in
    // place.
    if (text && *text == "outside") ++outside;
    if (text && *text == "inside") ++inside;
  }
  stop = true;
  EXPECT_EQ(outside, 0);
  // Recorded but not asserted: how many reads find the real folder depends on how the two threads
  // are scheduled.
  RecordProperty("inside_reads", inside);
}

// The harness copied beside a velto-mcp of the test's own: the setup step installs it.
TEST_F(Maintenance, TheBundledAgentServerIsInstalledOnlyWhenItDiffers) {
  const fs::path bundle = home.root() / "bundle";
  fs::create_directories(bundle);
  const fs::path program = bundle / "velto_command_harness";
  // The setup step looks for velto-mcp beside the running program, so the harness needs a folder
  // where the test can place one. `copy_file` carries the permissions over, so the copy can be
  // run.
  fs::copy_file(VELTO_COMMAND_HARNESS, program);
  velto_testing::ScopedEnv log("VELTO_LOG", "debug");
  const fs::path installed = base() / "bin" / "velto-mcp";
  // With no input lines the harness does its start-up work and ends.
  auto start = [&] { return velto_testing::run_command_harness(program.string(), {}, base()); };
  // A file put in place by a rename has a different inode number from the one it replaces, so an
  // unchanged number means the installed file was not replaced. 0 means there is no such file.
  auto inode = [&] {
    struct stat st{};
    return ::stat(installed.c_str(), &st) == 0 ? st.st_ino : 0;
  };

  write_file(bundle / "velto-mcp", "agent server v1");
  auto first = start();
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_NE(first.err.find("Velto MCP ready at " + installed.string()), std::string::npos) << first.err;
  EXPECT_EQ(read_file(installed), "agent server v1");
  EXPECT_EQ(mode_of(installed), 0755u);
  const auto first_inode = inode();

  auto same = start();
  EXPECT_NE(same.err.find("Velto MCP ready at " + installed.string()), std::string::npos) << same.err;
  EXPECT_EQ(inode(), first_inode) << "the same bytes are not written again";

  write_file(bundle / "velto-mcp", "agent server v2");
  // Takes the execute bits away before the update, so the 0755 checked below must be set by the
  // install and can't be carried over from the old file.
  fs::permissions(installed, fs::perms::owner_read | fs::perms::owner_write);
  auto changed = start();
  EXPECT_NE(changed.err.find("Velto MCP ready at "), std::string::npos) << changed.err;
  EXPECT_EQ(read_file(installed), "agent server v2");
  EXPECT_EQ(mode_of(installed), 0755u);
  for (const auto& name : names_in(base() / "bin")) EXPECT_FALSE(name.starts_with(".velto-mcp.")) << "left behind: " << name;

  // With nothing bundled, the program installed earlier is left as it is.
  fs::remove(bundle / "velto-mcp");
  auto none = start();
  EXPECT_NE(none.err.find("No bundled Velto MCP found (expected in dev builds)"), std::string::npos) << none.err;
  EXPECT_EQ(read_file(installed), "agent server v2");

  write_file(bundle / "velto-mcp", "agent server v3");
  // A regular file named bin makes creating the folder fail. The install is then skipped with a
  // log line and the harness still exits with 0.
  fs::remove_all(base() / "bin");
  write_file(base() / "bin", "a file where the folder goes");
  auto failed = start();
  EXPECT_EQ(failed.exit_code, 0) << "start-up goes on";
  EXPECT_NE(failed.err.find("Velto MCP install skipped: create MCP install directory: "), std::string::npos) << failed.err;
}

// Runs the export with a PATH and a desktop folder of the test's own, so that a test can replace
// zip or take it away by what it puts in `tools`.
class DebugBundle : public Maintenance {
 protected:
  void SetUp() override {
    Maintenance::SetUp();
    fs::create_directories(tools);
    // The file manager is not started for real.
    fs::create_symlink("/bin/true", tools / "xdg-open");
  }
  // The PATH of the harness: the test's tools first, the system's after them.
  velto_testing::HarnessRun export_with(const std::string& path_value, int times = 1) {
    velto_testing::ScopedEnv path("PATH", path_value);
    velto_testing::ScopedEnv desk("XDG_DESKTOP_DIR", desktop.string());
    // Repeats the command within one harness run, so that several exports follow each other
    // closely enough to want the same file name.
    std::vector<std::string> lines(times, call("export_debug_bundle"));
    return velto_testing::run_command_harness(VELTO_COMMAND_HARNESS, lines, base());
  }
  std::string system_path() const { return tools.string() + ":" + std::getenv("PATH"); }

  fs::path tools = home.root() / "tools";
  fs::path desktop = home.root() / "home" / "Desk";  // missing: created by the export
};

// `zip -sf` lists an archive without changing it and indents each entry by two spaces, which sets
// the entries apart from the heading and the total. The order is the archive's own. If zip can't
// be run the list is empty, and a comparison with expected entries fails.
std::vector<std::string> zip_entries(const fs::path& archive) {
  auto run = velto::run_process({.program = "zip", .args = {"-sf", archive.string()}, .timeout = std::chrono::seconds(20)});
  std::vector<std::string> out;
  if (!run) return out;
  std::istringstream in(run->out);
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("  ")) out.push_back(line.substr(2));
  return out;
}

TEST_F(DebugBundle, SummaryEntriesNamesAndModes) {
  // The data covers the edges of the table: NULL id and label print as nothing, and the 15
  // characters of a_long_platform overrun a column padded to 10 without being cut.
  seed("INSERT INTO connections (id, platform, status, method, external_id, label) VALUES "
       "('c1', 'slack', 'active', 'extension', 'T1', 'Work'), ('c2', 'imessage', 'active', 'local', NULL, NULL), "
       "('c3', 'a_long_platform', 'needs_session', 'extension', 'x', 'y')");
  // Slack has three messages in two conversations, and its latest time is m2's because the NULL of
  // m3 is passed over. The only iMessage row has no time, so its latest is blank. The message
  // texts must not reach the summary.
  seed("INSERT INTO messages (platform, conversation_id, message_id, text, timestamp) VALUES "
       "('slack', 'C1', 'm1', 'private words', '2026-01-02T03:04:05Z'), ('slack', 'C1', 'm2', 'more', '2026-01-03T00:00:00Z'), "
       "('slack', 'C2', 'm3', 'x', NULL), ('imessage', 'chat', 'm4', 'y', NULL)");
  write_file(base() / "activity.jsonl", "{\"a\":1}\n");
  const Json p1 = {{"online", false}, {"profileId", "p1"}};
  write_file(base() / "instances" / "p1.json", p1.dump());
  write_file(base() / "instances" / "notes.txt", "not a record");

  // Every archive name of the next seconds already taken, as by an export in that second.
  std::vector<fs::path> taken;
  fs::create_directories(desktop);
  const std::time_t now = std::time(nullptr);
  // Thirty seconds leave room for the harness to start and export twice. The first export finds
  // its plain name taken and adds -2. The second adds -3 in the same second, or -2 if the clock
  // has moved on, hence the [23] in the pattern below.
  for (int s = 0; s < 30; ++s) {
    std::time_t t = now + s;
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    taken.push_back(desktop / (std::string("velto-debug-") + stamp + ".zip"));
    write_file(taken.back(), "earlier export");
  }

  auto run = export_with(system_path(), 2);
  ASSERT_EQ(run.answers.size(), 2u) << run.err;
  ASSERT_TRUE(run.answers[0].contains("ok")) << run.answers[0];
  ASSERT_TRUE(run.answers[1].contains("ok")) << run.answers[1];
  const fs::path a = run.answers[0]["ok"].get<std::string>(), b = run.answers[1]["ok"].get<std::string>();
  EXPECT_NE(a, b);
  for (const auto& archive : {a, b}) {
    EXPECT_EQ(archive.parent_path(), desktop);
    EXPECT_TRUE(std::regex_match(archive.filename().string(), std::regex(R"(velto-debug-\d{8}-\d{6}-[23]\.zip)")))
        << archive;
    EXPECT_EQ(mode_of(archive), 0600u) << archive;
    // No dev-trace.jsonl and no file of instances/ that is not JSON.
    EXPECT_EQ(zip_entries(archive), (std::vector<std::string>{"debug-summary.txt", "activity.jsonl", "p1.json"})) << archive;
  }
  // A taken name is never overwritten: the earlier archives keep their content.
  for (const auto& t : taken) EXPECT_EQ(read_file(t), "earlier export");

  const fs::path summary = base() / "debug-summary.txt";
  EXPECT_EQ(mode_of(summary), 0600u);
  std::string text = read_file(summary);
  std::smatch generated;
  // The time and its UTC offset differ from run to run, so they are checked by pattern and then
  // replaced with T, which lets the rest be compared literally.
  ASSERT_TRUE(std::regex_search(text, generated, std::regex(R"(\ngenerated: \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d\n)")))
      << text;
  // The match refers into `text`, so it must not be used again once this line has changed the
  // string.
  text.replace(generated.position(0), generated.length(0), "\ngenerated: T\n");
  // Platform is padded to 10 characters, status to 13 and method to 10, with a space after each.
  // The iMessage row therefore ends in seven spaces: five of padding after "local" and one before
  // each of the two empty values.
  EXPECT_EQ(text, "Velto debug summary\n"
                  "generated: T\n"
                  "app version: 0.1.1\n"
                  "velto_home: " + base().string() + "\n"
                  "\n== connections ==\n"
                  "  a_long_platform needs_session extension  x y\n"
                  "  imessage   active        local       \n"
                  "  slack      active        extension  T1 Work\n"
                  "\n== message counts (no content) ==\n"
                  "  imessage   1 convos \u00b7 1 msgs \u00b7 latest \n"
                  "  slack      2 convos \u00b7 3 msgs \u00b7 latest 2026-01-03T00:00:00Z\n"
                  "\n== extension instances ==\n"
                  "  " + p1.dump() + "\n");
}

TEST_F(DebugBundle, AZipThatFailsOrIsMissingIsAnErrorAndLeavesNoArchive) {
  // The PATH is the tools folder alone, which holds nothing but xdg-open, so zip can't be started.
  // In the second half zip does start, as a link to /bin/false, and exits with a failure.
  auto missing = export_with(tools.string());
  ASSERT_EQ(missing.answers.size(), 1u) << missing.err;
  EXPECT_TRUE(missing.answers[0].value("error", "").starts_with("Failed to run zip: ")) << missing.answers[0];

  fs::create_symlink("/bin/false", tools / "zip");
  auto failing = export_with(system_path());
  ASSERT_EQ(failing.answers.size(), 1u) << failing.err;
  EXPECT_EQ(failing.answers[0], (Json{{"error", "zip failed"}}));
  EXPECT_TRUE(names_in(desktop).empty());
  // The summary is written before zip runs, and a failed zip does not remove it.
  EXPECT_TRUE(fs::exists(base() / "debug-summary.txt"));
}

TEST_F(DebugBundle, LinksAreLeftOut) {
  write_file(home.root() / "shadow", "root:secret:1:0:99999:7:::\n");
  write_file(base() / "activity.jsonl", "{\"a\":1}\n");
  // One link takes a fixed name that the bundle would include, the other a .json name in
  // instances/. The folder folder.json shows that a matching name is not enough either: an entry
  // must be a regular file.
  fs::create_symlink(home.root() / "shadow", base() / "dev-trace.jsonl");
  write_file(base() / "instances" / "p1.json", Json{{"profileId", "p1"}}.dump());
  fs::create_symlink(home.root() / "shadow", base() / "instances" / "evil.json");
  fs::create_directory(base() / "instances" / "folder.json");

  auto run = export_with(system_path());
  ASSERT_EQ(run.answers.size(), 1u) << run.err;
  ASSERT_TRUE(run.answers[0].contains("ok")) << run.answers[0];
  const fs::path archive = run.answers[0]["ok"].get<std::string>();
  EXPECT_EQ(zip_entries(archive), (std::vector<std::string>{"debug-summary.txt", "activity.jsonl", "p1.json"}));
  // The archive is the sole entry on the desktop, so no staging folder was left there.
  EXPECT_EQ(names_in(desktop), (std::vector<std::string>{archive.filename().string()}));
}

// A zip that never ends is killed at the time limit: an error, no archive or staging folder
// on the Desktop, and no zip left running.
TEST_F(DebugBundle, AZipThatHangsIsKilledAtTheLimitAndLeavesNoArchive) {
  const fs::path pid_file = home.root() / "zip.pid";
  // `exec` makes sleep take over the shell's process, so the id in the file is that of the process
  // that hangs. Without it, sleep would be a child with another id and the check at the end would
  // look at the shell.
  write_file(tools / "zip", "#!/bin/sh\necho $$ > '" + pid_file.string() + "'\nexec sleep 600\n");
  fs::permissions(tools / "zip", fs::perms::owner_all);
  // The export is called in the test's own process, because that way it can be given a limit of
  // one second. It therefore needs a store and the two environment variables here.
  auto db = local_state::init();
  ASSERT_TRUE(db) << db.error();
  velto_app::AppState state(std::move(*db));
  velto_testing::ScopedEnv path("PATH", system_path());
  velto_testing::ScopedEnv desk("XDG_DESKTOP_DIR", desktop.string());

  auto answer = velto_app::export_debug_bundle_within(state, std::chrono::seconds(1));
  ASSERT_FALSE(answer) << *answer;
  EXPECT_EQ(answer.error(), "zip failed: still running after 1 s");
  EXPECT_TRUE(names_in(desktop).empty()) << ::testing::PrintToString(names_in(desktop));
  ASSERT_TRUE(fs::exists(pid_file)) << "the fake zip never started";
  const pid_t pid = std::stoi(read_file(pid_file));
  errno = 0;
  // Signal 0 sends nothing and just asks whether the process exists. A killed child that was not
  // yet waited for would still be found, so ESRCH shows that it was both ended and reaped.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

}  // namespace
