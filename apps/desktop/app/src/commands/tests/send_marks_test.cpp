// A send through an outside program and its mark (sends/{id}.lock): a mark that cannot be
// taken stops the send before any program runs, and a start leaves a live send alone when
// its mark was replaced under its carrier, so nothing goes out twice. Each state is made with
// the real harness over a fresh base folder; the states that only a user other than root
// meets (mode bits) run the harness as nobody, which needs root to arrange.
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "approval_fixture.h"
#include "commands/carry_out.h"
#include "commands/executor.h"
#include "velto/folder.h"
#include "velto_testing/child.h"
#include "velto_testing/wait_until.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using commands_testing::Json;

constexpr uid_t kNobody = 65534;
constexpr const char* kSetpriv = "/usr/bin/setpriv";
constexpr const char* kNeedsRoot = "running the harness as another user needs root";

// The base folder's sends/ and what lies outside the base folder, which nothing may touch.
struct Paths {
  fs::path base, sends, outside, user_file, nowhere;
  explicit Paths(const velto_testing::TestHome& home)
      : base(home.velto_home()),
        sends(base / "sends"),
        outside(home.root() / "outside"),
        user_file(home.root() / "user-file"),
        nowhere(home.root() / "nowhere") {}
};

// What a state puts in place of the real thing while a carrier holds its mark.
enum class Replaces { nothing, sends, mark };

struct MarkCase {
  std::string name;
  bool other_user;  // run as nobody: root passes every mode bit
  Replaces replaces;
  std::function<void(const Paths&, const fs::path& mark)> make;
  // Why the mark cannot be taken; empty: it can.
  std::function<std::string(const Paths&, const fs::path& mark)> cause;
  // A start still finds the live carrier's lock held: nothing was put in its place.
  bool live_busy() const { return replaces == Replaces::nothing; }
};

void PrintTo(const MarkCase& c, std::ostream* os) { *os << c.name; }

std::string link_cause(const fs::path& p) { return p.string() + " is a symbolic link"; }

const std::vector<MarkCase>& mark_cases() {
  static const std::vector<MarkCase> cases = {
      {"SendsAFile", false, Replaces::sends,
       [](const Paths& p, const fs::path&) { velto_testing::write_file(p.sends, "not a folder"); },
       [](const Paths& p, const fs::path&) { return p.sends.string() + ": Not a directory"; }},
      {"SendsALinkToAFolderOutside", false, Replaces::sends,
       [](const Paths& p, const fs::path&) { fs::create_directory_symlink(p.outside, p.sends); },
       [](const Paths& p, const fs::path&) { return link_cause(p.sends); }},
      {"SendsADanglingLink", false, Replaces::sends,
       [](const Paths& p, const fs::path&) { fs::create_symlink(p.nowhere, p.sends); },
       [](const Paths& p, const fs::path&) { return link_cause(p.sends); }},
      {"MarkAFifo", false, Replaces::mark,
       [](const Paths&, const fs::path& mark) { ASSERT_EQ(::mkfifo(mark.c_str(), 0600), 0); },
       [](const Paths&, const fs::path& mark) { return mark.string() + " is not a regular file"; }},
      {"MarkALinkToAUsersFile", false, Replaces::mark,
       [](const Paths& p, const fs::path& mark) { fs::create_symlink(p.user_file, mark); },
       [](const Paths&, const fs::path& mark) { return link_cause(mark); }},
      {"MarkAFolder", false, Replaces::mark,
       [](const Paths&, const fs::path& mark) { fs::create_directory(mark); },
       [](const Paths&, const fs::path& mark) { return "open " + mark.string() + ": Is a directory"; }},
      // The live carrier's own mark stays openable: only a new one cannot be made.
      {"SendsReadOnlyAsAnotherUser", true, Replaces::nothing,
       [](const Paths& p, const fs::path&) { fs::permissions(p.sends, fs::perms(0500)); },
       [](const Paths&, const fs::path& mark) { return "open " + mark.string() + ": Permission denied"; }},
      {"MarkAnotherUsersPrivateFile", true, Replaces::mark,
       [](const Paths&, const fs::path& mark) {
         velto_testing::write_file(mark, "");
         fs::permissions(mark, fs::perms(0600));
       },
       [](const Paths&, const fs::path& mark) { return "open " + mark.string() + ": Permission denied"; }},
      // Control: as nobody, with nothing in the way, the mark is taken.
      {"NothingInTheWayAsAnotherUser", true, Replaces::nothing, [](const Paths&, const fs::path&) {}, {}},
  };
  return cases;
}

// Each entry at `root` and beneath it, never through a link: kind, mode, owner and a link's
// target or a file's bytes.
std::vector<std::string> tree(const fs::path& root) {
  std::vector<std::string> out;
  const auto one = [&](const fs::path& p) {
    struct stat st{};
    if (::lstat(p.c_str(), &st) != 0) return;
    std::string what = fmt::format("{} {:o} {}", fs::relative(p, root.parent_path()).string(), st.st_mode, st.st_uid);
    if (S_ISLNK(st.st_mode)) what += " -> " + fs::read_symlink(p).string();
    if (S_ISREG(st.st_mode)) what += " " + velto_testing::read_file(p);
    out.push_back(std::move(what));
  };
  one(root);
  if (fs::is_directory(fs::symlink_status(root)))
    for (const auto& e : fs::recursive_directory_iterator(root)) one(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

class SendMarks : public commands_testing::ApprovalStore {
 protected:
  void SetUp() override {
    ApprovalStore::SetUp();
    velto_testing::write_file(paths_.outside / "keep", "keep");
    velto_testing::write_file(paths_.user_file, "mine");
    fs::permissions(paths_.user_file, fs::perms(0644));
    outside_before_ = outside();
  }
  void TearDown() override {
    // What lies outside the base folder is as it was, whatever happened inside.
    EXPECT_EQ(outside(), outside_before_);
    EXPECT_FALSE(fs::exists(fs::symlink_status(paths_.nowhere)));
  }
  std::vector<std::string> outside() {
    auto t = tree(paths_.outside);
    t.push_back(tree(paths_.user_file).at(0));
    return t;
  }

  // Hands the test's folder to nobody, with copies of the programs it runs there (the build
  // tree may lie where nobody may not enter, as a clone under /root does). False where that
  // cannot be arranged: it needs root.
  bool give_to_nobody() {
    if (::geteuid() != 0 || ::access(kSetpriv, X_OK) != 0) return false;
    fs::create_directories(programs());
    fs::copy_file(VELTO_COMMAND_HARNESS, harness_copy(), fs::copy_options::overwrite_existing);
    fs::copy_file(VELTO_FAKE_GOG, programs() / "gog", fs::copy_options::overwrite_existing);
    gog_copy_.emplace("VELTO_GOG_BIN", (programs() / "gog").string());
    const auto own = [](const fs::path& p) { return ::lchown(p.c_str(), kNobody, kNobody) == 0; };
    if (!own(home.root())) return false;
    for (auto it = fs::recursive_directory_iterator(home.root()); it != fs::recursive_directory_iterator(); ++it) {
      if (it->path() == paths_.outside || it->path() == paths_.user_file) {
        it.disable_recursion_pending();
        continue;
      }
      if (!own(it->path())) return false;
    }
    const pid_t child = ::fork();
    if (child == 0) {
      bool runs = ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0;
      for (const fs::path& program : {harness_copy(), programs() / "gog"})
        runs = runs && ::access(program.c_str(), X_OK) == 0;
      ::_exit(runs ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  fs::path programs() const { return home.root() / "programs"; }
  fs::path harness_copy() const { return programs() / "velto_command_harness"; }
  // The harness over the base folder, as nobody when `other_user`.
  std::unique_ptr<velto_testing::Child> harness(bool other_user, std::vector<std::string> args, const std::string& err,
                                                const velto_testing::Env& env = {}) {
    args.insert(args.begin(), {"--base", home.velto_home().string()});
    std::string program = VELTO_COMMAND_HARNESS;
    if (other_user) {
      args.insert(args.begin(), {fmt::format("--reuid={}", kNobody), fmt::format("--regid={}", kNobody),
                                 "--clear-groups", "--", harness_copy().string()});
      program = kSetpriv;
    }
    return std::make_unique<velto_testing::Child>(program, args, env, home.root() / err);
  }
  static void end(velto_testing::Child& harness) {
    harness.close_input();
    EXPECT_TRUE(harness.wait_for(30s)) << harness.err();
  }
  fs::path mark(const std::string& id) const { return paths_.sends / (id + ".lock"); }

  const Paths paths_{home};
  const fs::path release_ = home.root() / "release-gog";
  std::vector<std::string> outside_before_;
  std::optional<velto_testing::ScopedEnv> gog_copy_;  // the fake gog's copy, for nobody
};

// Approving a send, proposed or failed, in each state: a mark that cannot be taken answers
// why, runs nothing and leaves the action and the state as they were.
class MarkNotTaken : public SendMarks, public ::testing::WithParamInterface<std::tuple<MarkCase, std::string>> {};

TEST_P(MarkNotTaken, StopsTheSendBeforeAnyProgramRuns) {
  const auto& [c, status] = GetParam();
  const std::string error = status == "failed" ? "gog: timeout" : "";
  action("act_m", "reply", "'email'", "'t1'", "'see you'", status, ", error",
         error.empty() ? ", NULL" : ", '" + error + "'");
  gmail_sends("gm_m");
  if (c.replaces != Replaces::sends) {
    ASSERT_TRUE(velto::open_folder(paths_.sends, true));
  }
  if (c.other_user && !give_to_nobody()) GTEST_SKIP() << kNeedsRoot;
  c.make(paths_, mark("act_m"));
  const auto made = tree(paths_.sends);

  auto h = harness(c.other_user, {}, "approve.err");
  ASSERT_TRUE(h->write(approve("act_m") + "\n"));
  const Json answered = answer(*h);
  end(*h);
  if (!c.cause) {
    EXPECT_EQ(answered["ok"]["status"], "done") << answered << h->err();
    EXPECT_EQ(stored("act_m"), (Json{{"status", "done"}, {"result", "gm_m"}, {"error", nullptr}}));
    EXPECT_EQ(sends(), 1u);
    EXPECT_FALSE(fs::exists(fs::symlink_status(mark("act_m"))));
    return;
  }
  EXPECT_EQ(answered, (Json{{"error", "Not sent: cannot take the send's mark: " + c.cause(paths_, mark("act_m"))}}))
      << h->err();
  EXPECT_EQ(stored("act_m"),
            (Json{{"status", status}, {"result", nullptr}, {"error", error.empty() ? Json() : Json(error)}}));
  EXPECT_EQ(gog_.calls(), std::vector<std::vector<std::string>>{});
  EXPECT_EQ(tree(paths_.sends), made);
}

INSTANTIATE_TEST_SUITE_P(States, MarkNotTaken,
                         ::testing::Combine(::testing::ValuesIn(mark_cases()),
                                            ::testing::Values(std::string("proposed"), std::string("failed"))),
                         [](const auto& info) {
                           return std::get<0>(info.param).name + "_" + std::get<1>(info.param);
                         });

// The same states made while a carrier waits on gog with its mark held: a second start
// leaves the live send alone (it says why), and the send ends as gog answers, once.
class LiveSend : public SendMarks, public ::testing::WithParamInterface<MarkCase> {};

TEST_P(LiveSend, ASecondStartLeavesItToItsCarrier) {
  const MarkCase& c = GetParam();
  action("act_live", "reply", "'email'", "'t1'", "'see you'");
  gmail_sends("gm_live", release_);
  if (c.other_user && !give_to_nobody()) GTEST_SKIP() << kNeedsRoot;
  auto first = harness(c.other_user, {}, "first.err");
  ASSERT_TRUE(first->write(approve("act_live") + "\n"));
  ASSERT_TRUE(velto_testing::wait_until([&] { return sends() == 1; }, 30s, "one send", 50ms)) << first->err();
  ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(mark("act_live"))));

  // Moved aside within the base folder, so the carrier's descriptors still name it.
  if (c.replaces == Replaces::sends) fs::rename(paths_.sends, paths_.base / "sends-away");
  if (c.replaces == Replaces::mark) fs::rename(mark("act_live"), paths_.base / "away.lock");
  c.make(paths_, mark("act_live"));
  const auto made = tree(paths_.sends);

  auto second = harness(c.other_user, {"--threads"}, "second.err", {{"VELTO_LOG", "info"}});
  ASSERT_TRUE(second->next_line(30s)) << second->err();  // ready: the start is done
  EXPECT_EQ(stored("act_live"), (Json{{"status", "executing"}, {"result", nullptr}, {"error", nullptr}}));
  const std::string line =
      c.live_busy() ? "act_live is being sent by another Velto process"
                    : "act_live left executing: its carrier cannot be checked: " + c.cause(paths_, mark("act_live"));
  EXPECT_EQ(velto_testing::occurrences(second->err(), line), 1u) << second->err();

  velto_testing::write_file(release_, "");
  const Json sent = answer(*first);
  EXPECT_EQ(sent["ok"]["status"], "done") << sent << first->err();
  EXPECT_EQ(stored("act_live"), (Json{{"status", "done"}, {"result", "gm_live"}, {"error", nullptr}}));
  EXPECT_EQ(sends(), 1u);
  // The carrier takes away only its own mark: what was put in its place stays.
  if (c.cause) {
    EXPECT_EQ(tree(paths_.sends), made);
  } else {
    EXPECT_FALSE(fs::exists(fs::symlink_status(mark("act_live"))));
  }
  end(*first);
  end(*second);
}

INSTANTIATE_TEST_SUITE_P(States, LiveSend, ::testing::ValuesIn(mark_cases()),
                         [](const auto& info) { return info.param.name; });

// The executor's pass over an approved send whose mark cannot be taken: nothing runs and the
// action is failed with the reason, for the user to mend and retry.
class ExecutorMarks : public commands_testing::ManagedStore {};

TEST_F(ExecutorMarks, AnApprovedSendWithoutItsMarkIsFailedUnsent) {
  seed("INSERT INTO settings (key, value) VALUES ('agent_autosend_enabled', 'true')");
  const Paths paths(home);
  velto_testing::write_file(paths.outside / "keep", "keep");
  velto_testing::write_file(paths.user_file, "mine");
  const auto outside = tree(paths.outside), user_file = tree(paths.user_file);
  int n = 0;
  for (const auto& c : mark_cases()) {
    if (c.other_user) continue;
    SCOPED_TRACE(c.name);
    const std::string id = fmt::format("act_e{}", n++);
    const fs::path mark = paths.sends / (id + ".lock");
    action(id, "reply", "'email'", "'t1'", "'see you'", "approved");
    if (c.replaces != Replaces::sends) {
      ASSERT_TRUE(velto::open_folder(paths.sends, true));
    }
    c.make(paths, mark);
    commands::execute_approved_actions(app_);
    EXPECT_EQ(stored(id), (Json{{"status", "failed"},
                                {"result", nullptr},
                                {"error", "Not sent: cannot take the send's mark: " + c.cause(paths, mark)}}));
    fs::remove_all(paths.sends);
  }
  EXPECT_EQ(gog_.calls(), std::vector<std::vector<std::string>>{});
  EXPECT_EQ(tree(paths.outside), outside);
  EXPECT_EQ(tree(paths.user_file), user_file);
  EXPECT_FALSE(fs::exists(fs::symlink_status(paths.nowhere)));
}

}  // namespace
