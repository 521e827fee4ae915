#include "native_messaging/outbox.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>


#include <future>
#include <latch>
#include <set>
#include <thread>
#include <vector>

#include "bridge_files/bridge_files.h"
#include "frame_pipe.h"
#include "native_messaging/tests/recording_app.h"
#include "velto_testing/fake_clock.h"
#include "velto_testing/testing.h"
#include "velto_testing/wait_until.h"

namespace {

namespace fs = std::filesystem;
using namespace velto_app::native_messaging;
using nm_testing::next_frame;
using nm_testing::Pipe;
using velto::Json;
using velto_testing::read_file;
using velto_testing::TestHome;
using velto_testing::write_file;

fs::path outbox(const TestHome& home) { return home.velto_home() / "outbox"; }

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

std::string queued_at_ago(std::chrono::milliseconds ago) {
  return bridge_files::timestamp_text(std::chrono::system_clock::now() - ago);
}

// Every frame the writer sent so far, in order.
std::vector<Json> drain(int fd) {
  std::vector<Json> out;
  while (auto f = next_frame(fd, std::chrono::milliseconds(50))) out.push_back(*f);
  return out;
}

fs::path claims_of(const TestHome& home, int64_t pid) { return outbox_claim_folder(outbox(home), pid); }

// Every file under the outbox's claim folders, as "pid/name".
std::vector<std::string> claimed_files(const TestHome& home) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(outbox(home) / ".claims", ec))
    if (!e.is_directory()) out.push_back(e.path().parent_path().filename().string() + "/" + e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The id of a process that has ended and been reaped.
pid_t dead_pid() {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

// A child process that lives until the object is destroyed.
class LiveChild {
 public:
  LiveChild() {
    pid_ = ::fork();
    if (pid_ == 0) {
      pipe_.close_write();
      char c;
      while (::read(pipe_.read_fd, &c, 1) < 0 && errno == EINTR) {
      }
      ::_exit(0);
    }
  }
  ~LiveChild() { end(); }
  void end() {
    if (pid_ <= 0) return;
    pipe_.close_write();
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  pid_t pid() const { return pid_; }

 private:
  Pipe pipe_;
  pid_t pid_ = -1;
};

// Whether a frame, or part of one, waits to be read.
bool frame_waiting(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1;
}

TEST(Queue, PlanGoesToThePlanFileUnchanged) {
  TestHome home;
  const Json plan = {{"type", "set_state"}, {"connections", Json::array()}};
  auto answer = queue_extension_command("my work", plan);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "Queued set_state for my work");
  EXPECT_EQ(read_file(outbox(home) / "plan-mywork.json"), R"({"connections":[],"type":"set_state"})");
  ASSERT_TRUE(queue_extension_command("mywork", Json{{"type", "set_state"}, {"connections", {1}}}));
  EXPECT_EQ(Json::parse(read_file(outbox_plan_path("mywork")))["connections"], Json({1}));
  EXPECT_EQ(names_in(outbox(home)), std::vector<std::string>{"plan-mywork.json"});
}

TEST(Queue, CommandsGetQueuedAtAndOrderedNames) {
  TestHome home;
  auto untyped = queue_extension_command("work", Json{{"x", 1}});
  ASSERT_TRUE(untyped);
  EXPECT_EQ(*untyped, "Queued command for work");
  const std::string kept_time = "2020-01-01T00:00:00+00:00";
  ASSERT_TRUE(queue_extension_command("wo rk", Json{{"type", "ping"}, {"_queuedAt", kept_time}}));
  ASSERT_TRUE(queue_extension_command("work.", Json{{"type", "ping"}}));

  auto paths = queued_command_paths("work");
  ASSERT_EQ(paths.size(), 3u);
  auto first = Json::parse(read_file(paths[0]));
  EXPECT_EQ(first["x"], 1);
  EXPECT_TRUE(bridge_files::parse_rfc3339(first["_queuedAt"].get<std::string>()));
  EXPECT_EQ(Json::parse(read_file(paths[1]))["_queuedAt"], kept_time);
  // Same millisecond or not, the sequence number keeps queuing order.
  EXPECT_LT(paths[0].filename().string(), paths[1].filename().string());
  EXPECT_LT(paths[1].filename().string(), paths[2].filename().string());
  for (const auto& name : names_in(outbox(home))) EXPECT_FALSE(name.starts_with(".")) << name;
}

TEST(Queue, RefusesCommandsAboveTheBrowsersLimit) {
  TestHome home;
  auto answer = queue_extension_command("work", Json{{"type", "send_message"}, {"text", std::string(kMaxOutgoingFrame, 'a')}});
  ASSERT_FALSE(answer);
  EXPECT_NE(answer.error().find("too large"), std::string::npos) << answer.error();
  EXPECT_TRUE(queued_command_paths("work").empty());

  TestHome blocked_home;
  write_file(blocked_home.velto_home(), "not a folder");
  auto blocked = queue_extension_command("work", Json{{"type", "ping"}});
  ASSERT_FALSE(blocked);
  EXPECT_FALSE(blocked.error().empty());
}

TEST(Queue, ListingAndRemovalKeepOtherProfilesAndThePlan) {
  TestHome home;
  ASSERT_TRUE(queue_extension_command("work", Json{{"type", "ping"}}));
  ASSERT_TRUE(queue_extension_command("work-2", Json{{"type", "ping"}}));
  ASSERT_TRUE(queue_extension_command("work", Json{{"type", "set_state"}}));
  write_file(outbox(home) / "cmd-work.json", "{}");
  write_file(outbox(home) / "cmd-work-extra.json", "{}");

  auto work = queued_command_paths("work");
  ASSERT_EQ(work.size(), 2u);
  EXPECT_EQ(work.back().filename(), "cmd-work.json");  // "." sorts after "-"
  EXPECT_EQ(queued_command_paths("work-2").size(), 1u);

  // Files that relays hold are no queued commands; those of a dead host go with the
  // profile's commands, a live host's stay (it deletes or puts back what it sends).
  const std::string claimed_work = bridge_files::command_file_name("work", 1, 1, 1);
  const std::string claimed_other = bridge_files::command_file_name("work-2", 1, 1, 2);
  const pid_t dead = dead_pid();
  LiveChild live;
  write_file(claims_of(home, dead) / claimed_work, "{}");
  write_file(claims_of(home, dead) / claimed_other, "{}");
  write_file(claims_of(home, live.pid()) / claimed_work, "{}");
  EXPECT_EQ(queued_command_paths("work").size(), 2u);

  remove_outbox_commands("work");
  EXPECT_TRUE(queued_command_paths("work").empty());
  EXPECT_EQ(queued_command_paths("work-2").size(), 1u);
  EXPECT_TRUE(fs::exists(outbox_plan_path("work")));
  EXPECT_TRUE(fs::exists(outbox(home) / "cmd-work-extra.json"));
  EXPECT_TRUE(queued_command_paths("nobody").empty());
  EXPECT_EQ(claimed_files(home), (std::vector<std::string>{std::to_string(dead) + "/" + claimed_other,
                                                           std::to_string(live.pid()) + "/" + claimed_work}));
}

TEST(Relay, StalenessRule) {
  using std::chrono::milliseconds;
  const auto now = std::chrono::system_clock::now();
  auto at = [&](milliseconds ago) { return bridge_files::timestamp_text(now - ago); };
  struct Case {
    Json command;
    bool stale;
  } cases[] = {
      {{{"type", "sync_request"}, {"_queuedAt", at(milliseconds(300'900))}}, false},
      {{{"type", "sync_request"}, {"_queuedAt", at(milliseconds(301'000))}}, true},
      {{{"type", "reset"}, {"_queuedAt", at(std::chrono::hours(2))}}, true},
      {{{"type", "fetch_conversation"}, {"_queuedAt", "2020-01-01T00:00:00Z"}}, true},
      {{{"type", "fetch_conversation"}, {"_queuedAt", "last tuesday"}}, false},
      {{{"type", "ping"}, {"_queuedAt", at(std::chrono::hours(5))}}, false},
      {{{"type", "sync_request"}}, false},
      {{{"type", "sync_request"}, {"_queuedAt", at(-std::chrono::hours(1))}}, false},
      {{{"type", "sync_request"}, {"_queuedAt", 12}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_stale_command(c.command, now), c.stale) << c.command.dump();
}

TEST(Relay, PassSendsPlanFirstThenCommandsInOrder) {
  TestHome home;
  Pipe pipe;
  FrameWriter writer(pipe.write_fd);
  ASSERT_TRUE(queue_extension_command("work", Json{{"type", "ping"}, {"n", 1}}));
  ASSERT_TRUE(queue_extension_command("work", Json{{"type", "sync_request"}, {"_queuedAt", queued_at_ago(std::chrono::seconds(400))}}));
  ASSERT_TRUE(queue_extension_command("work", Json{{"type", "ping"}, {"n", 2}}));
  ASSERT_TRUE(queue_extension_command("work", Json{{"type", "set_state"}, {"connections", Json::array()}}));
  ASSERT_TRUE(queue_extension_command("work-2", Json{{"type", "ping"}, {"n", 3}}));
  write_file(outbox(home) / bridge_files::command_file_name("work", 1, 1, 1), "{broken");
  write_file(outbox(home) / bridge_files::command_file_name("work", 1, 1, 2), "\xff\xfe");
  fs::create_directories(outbox(home) / bridge_files::command_file_name("work", 1, 1, 3));
  write_file(outbox(home) / bridge_files::command_file_name("work", 1, 1, 4),
             R"({"type":"send_message","text":")" + std::string(kMaxOutgoingFrame, 'a') + R"("})");

  relay_outbox(outbox_plan_path("work"), "work", writer);
  auto frames = drain(pipe.read_fd);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0]["type"], "set_state");
  EXPECT_FALSE(frames[0].contains("_queuedAt"));
  EXPECT_EQ(frames[1]["n"], 1);
  EXPECT_TRUE(frames[1].contains("_queuedAt"));
  EXPECT_EQ(frames[2]["n"], 2);
  // Left: the unreadable two (not UTF-8, a folder), the other profile's command and the
  // relay's claim folders, with nothing in them.
  auto left = names_in(outbox(home));
  ASSERT_EQ(left.size(), 4u);
  EXPECT_EQ(left[0], ".claims");
  EXPECT_EQ(left[1], bridge_files::command_file_name("work", 1, 1, 2));
  EXPECT_EQ(left[2], bridge_files::command_file_name("work", 1, 1, 3));
  EXPECT_EQ(claimed_files(home), std::vector<std::string>{});
  EXPECT_EQ(queued_command_paths("work-2").size(), 1u);
}

// An outbox that is a link to a folder of someone else's is not used: nothing there is
// sent, removed or written.
TEST(Relay, ALinkedOutboxIsRefusedAndItsFilesStay) {
  TestHome home;
  const fs::path elsewhere = home.root() / "elsewhere";
  const std::vector<std::pair<std::string, std::string>> decoys = {
      {"package.json", R"({"name":"x"})"},
      {"tsconfig.json", "{}"},
      {"data.json", "[]"},
      {"plan-work.json", R"({"type":"set_state","connections":[]})"},
      {"cmd-work.json", R"({"type":"ping"})"},
      {bridge_files::command_file_name("work", 1, 1, 1), R"({"type":"ping"})"},
  };
  for (const auto& [name, text] : decoys) write_file(elsewhere / name, text);
  fs::create_directories(home.velto_home());
  fs::create_directory_symlink(elsewhere, outbox(home));
  Pipe pipe;
  FrameWriter writer(pipe.write_fd);

  bridge_testing::LogCapture log;
  EXPECT_TRUE(relay_outbox(outbox_plan_path("work"), "work", writer));
  EXPECT_EQ(queued_command_paths("work"), std::vector<fs::path>{});
  remove_outbox_commands("work");
  EXPECT_FALSE(queue_extension_command("work", Json{{"type", "ping"}}));
  EXPECT_FALSE(queue_extension_command("work", Json{{"type", "set_state"}, {"connections", Json::array()}}));

  EXPECT_EQ(drain(pipe.read_fd), std::vector<Json>{});
  std::vector<std::string> want;
  for (const auto& [name, text] : decoys) {
    EXPECT_EQ(read_file(elsewhere / name), text) << name;
    want.push_back(name);
  }
  std::sort(want.begin(), want.end());
  EXPECT_EQ(names_in(elsewhere), want);
  ASSERT_FALSE(log.lines.empty());
  EXPECT_NE(log.lines[0].find("symbolic link"), std::string::npos) << log.lines[0];
}

// A command file far larger than the browser takes is dropped without being read; the
// rest of the queue goes out.
TEST(Relay, AnOversizedCommandIsDroppedUnread) {
  TestHome home;
  Pipe pipe;
  FrameWriter writer(pipe.write_fd);
  ASSERT_TRUE(queue_extension_command("work", Json{{"type", "ping"}, {"n", 1}}));
  const fs::path huge = outbox(home) / bridge_files::command_file_name("work", 1, 1, 1);
  velto_testing::write_sparse_file(huge, R"({"type":"ping","n":0})", velto_testing::kHugeFile);

  bridge_testing::LogCapture log;
  relay_outbox(outbox_plan_path("work"), "work", writer);
  auto frames = drain(pipe.read_fd);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0]["n"], 1);
  EXPECT_FALSE(fs::exists(huge));
  EXPECT_EQ(claimed_files(home), std::vector<std::string>{});
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_NE(log.lines[0].find("1073741824 bytes"), std::string::npos) << log.lines[0];
}

// A FIFO or a socket under a command's name is passed over at once; it never holds up the
// pass (nor, through it, the end of the host).
TEST(Relay, NonRegularFilesAreSkippedWithoutBlocking) {
  TestHome home;
  Pipe pipe;
  FrameWriter writer(pipe.write_fd);
  ASSERT_TRUE(queue_extension_command("work", Json{{"type", "ping"}}));  // makes the outbox
  const fs::path fifo = outbox(home) / bridge_files::command_file_name("work", 1, 1, 1);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto pass = std::async(std::launch::async, [&] { relay_outbox(outbox_plan_path("work"), "work", writer); });
  ASSERT_EQ(pass.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  auto frames = drain(pipe.read_fd);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0]["type"], "ping");
  EXPECT_EQ(names_in(outbox(home)), (std::vector<std::string>{".claims", fifo.filename().string()}));
}

TEST(Relay, FailedWriteKeepsTheFileAndStopsThePass) {
  TestHome home;
  ::signal(SIGPIPE, SIG_IGN);
  Pipe pipe;
  pipe.close_read();
  FrameWriter writer(pipe.write_fd);
  ASSERT_TRUE(queue_extension_command("work", Json{{"type", "ping"}}));
  write_file(outbox(home) / bridge_files::command_file_name("work", 9999999999999, 1, 1), "{broken");
  const auto queued = queued_command_paths("work");
  EXPECT_FALSE(relay_outbox(outbox_plan_path("work"), "work", writer));
  // The failed one is back under its name; the unparsable file after it was not reached,
  // so not deleted either.
  EXPECT_EQ(queued_command_paths("work"), queued);
  EXPECT_EQ(claimed_files(home), std::vector<std::string>{});

  ASSERT_TRUE(queue_extension_command("work", Json{{"type", "set_state"}}));
  EXPECT_FALSE(relay_outbox(outbox_plan_path("work"), "work", writer));
  EXPECT_EQ(read_file(outbox_plan_path("work")), R"({"type":"set_state"})");
  EXPECT_EQ(queued_command_paths("work"), queued);
  EXPECT_EQ(claimed_files(home), std::vector<std::string>{});

  // The next pass over a port that works sends them.
  Pipe working;
  EXPECT_TRUE(relay_outbox(outbox_plan_path("work"), "work", FrameWriter(working.write_fd)));
  auto frames = drain(working.read_fd);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0], (Json{{"type", "set_state"}}));
  EXPECT_EQ(frames[1]["type"], "ping");
  EXPECT_EQ(names_in(outbox(home)), std::vector<std::string>{".claims"});
}

// A plan written while the one before it was being sent is newer: when that send fails, the
// claimed plan is dropped rather than put back over it.
TEST(Relay, NewerPlanWinsOverAClaimedOneThatFailed) {
  TestHome home;
  ::signal(SIGPIPE, SIG_IGN);
  ASSERT_TRUE(queue_extension_command("work", Json{{"type", "set_state"}, {"v", 1}}));
  Pipe pipe;
  // A full pipe: the relay's write waits until the read end closes, and then fails.
  ASSERT_EQ(::fcntl(pipe.write_fd, F_SETFL, O_NONBLOCK), 0);
  const std::string filler(4096, 'x');
  while (::write(pipe.write_fd, filler.data(), filler.size()) > 0) {
  }
  while (::write(pipe.write_fd, "x", 1) > 0) {
  }
  ASSERT_EQ(::fcntl(pipe.write_fd, F_SETFL, 0), 0);
  auto sending = std::async(std::launch::async, [&] { return relay_file(outbox_plan_path("work"), FrameWriter(pipe.write_fd)); });

  const fs::path claimed = claims_of(home, ::getpid()) / "plan-work.json";
  ASSERT_TRUE(velto_testing::wait_until([&] { return fs::exists(claimed); }, std::chrono::seconds(10), "the plan claimed"));
  EXPECT_FALSE(fs::exists(outbox_plan_path("work")));
  ASSERT_TRUE(queue_extension_command("work", Json{{"type", "set_state"}, {"v", 2}}));
  pipe.close_read();
  EXPECT_EQ(sending.get(), RelayOutcome::WriteFailed);
  EXPECT_EQ(Json::parse(read_file(outbox_plan_path("work")))["v"], 2);
  EXPECT_EQ(claimed_files(home), std::vector<std::string>{});
}

// Two relays of one profile at once (two hosts of one browser profile): every command goes
// out exactly once in all, whether the relays are threads of one process or two processes.
TEST(Relay, TwoRelaysOfOneProfileSendEachCommandOnce) {
  constexpr int kCommands = 300;
  for (const bool processes : {false, true}) {
    SCOPED_TRACE(processes ? "two processes" : "two threads");
    TestHome home;
    for (int i = 0; i < kCommands; ++i) ASSERT_TRUE(queue_extension_command("work", Json{{"type", "ping"}, {"n", i}}));
    ASSERT_TRUE(queue_extension_command("work", Json{{"type", "set_state"}}));
    // Each relay passes over the outbox until it finds nothing queued.
    auto relay_until_empty = [](int out_fd) {
      FrameWriter writer(out_fd);
      do relay_outbox(outbox_plan_path("work"), "work", writer);
      while (!queued_command_paths("work").empty());
    };
    Pipe a, b;
    if (processes) {
      Pipe go;
      std::vector<pid_t> children;
      for (int fd : {a.write_fd, b.write_fd}) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
          go.close_write();
          char c;
          if (::read(go.read_fd, &c, 1) != 1) ::_exit(2);
          relay_until_empty(fd);
          ::_exit(0);
        }
        children.push_back(pid);
      }
      ASSERT_EQ(::write(go.write_fd, "go", 2), 2);
      for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      }
    } else {
      std::latch start(2);
      auto run = [&](int fd) {
        start.arrive_and_wait();
        relay_until_empty(fd);
      };
      std::jthread first(run, a.write_fd), second(run, b.write_fd);
    }
    std::multiset<int> sent;
    int plans = 0;
    for (int fd : {a.read_fd, b.read_fd})
      for (const auto& frame : drain(fd)) {
        if (frame["type"] == "set_state") ++plans;
        else sent.insert(frame["n"].get<int>());
      }
    EXPECT_EQ(plans, 1);
    ASSERT_EQ(sent.size(), static_cast<size_t>(kCommands));
    for (int i = 0; i < kCommands; ++i) EXPECT_EQ(sent.count(i), 1u) << i;
    EXPECT_TRUE(queued_command_paths("work").empty());
    EXPECT_EQ(claimed_files(home), std::vector<std::string>{});
  }
}

// What a host held when it died goes back and is sent at the next pass of any host, with a
// plan written since winning over the held one; a live host's claims are left alone. Claims
// in this process's own folder, before its first pass, are an earlier process's.
TEST(Relay, ClaimsOfDeadHostsComeBackAndLiveOnesStay) {
  TestHome home;
  const pid_t dead = dead_pid();
  LiveChild live;
  const std::string held_by_dead = bridge_files::command_file_name("work", 1, 1, 1);
  const std::string held_by_live = bridge_files::command_file_name("work", 1, 1, 2);
  const std::string left_under_own_pid = bridge_files::command_file_name("work", 1, 1, 3);
  write_file(claims_of(home, dead) / held_by_dead, R"({"type":"ping","n":1})");
  write_file(claims_of(home, dead) / "plan-work.json", R"({"type":"set_state","v":1})");
  write_file(claims_of(home, live.pid()) / held_by_live, R"({"type":"ping","n":2})");
  write_file(claims_of(home, ::getpid()) / left_under_own_pid, R"({"type":"ping","n":3})");
  ASSERT_TRUE(queue_extension_command("work", Json{{"type", "set_state"}, {"v", 2}}));

  Pipe pipe;
  FrameWriter writer(pipe.write_fd);
  EXPECT_TRUE(relay_outbox(outbox_plan_path("work"), "work", writer));
  auto frames = drain(pipe.read_fd);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0], (Json{{"type", "set_state"}, {"v", 2}}));
  EXPECT_EQ(frames[1]["n"], 1);
  EXPECT_EQ(frames[2]["n"], 3);
  EXPECT_FALSE(fs::exists(claims_of(home, dead)));
  EXPECT_EQ(claimed_files(home), std::vector<std::string>{std::to_string(live.pid()) + "/" + held_by_live});

  // Still alive: the next pass leaves it too. Once its host is gone, it is sent.
  EXPECT_TRUE(relay_outbox(outbox_plan_path("work"), "work", writer));
  EXPECT_EQ(drain(pipe.read_fd), std::vector<Json>{});
  const pid_t was_live = live.pid();
  live.end();
  EXPECT_TRUE(relay_outbox(outbox_plan_path("work"), "work", writer));
  frames = drain(pipe.read_fd);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0]["n"], 2);
  EXPECT_FALSE(fs::exists(claims_of(home, was_live)));
  EXPECT_EQ(claimed_files(home), std::vector<std::string>{});
}

TEST(Relay, WatcherSendsAtOnceThenAfterChanges) {
  TestHome home;
  Pipe pipe;
  FrameWriter writer(pipe.write_fd);
  ASSERT_TRUE(queue_extension_command("work", Json{{"type", "ping"}, {"n", 1}}));
  ASSERT_TRUE(queue_extension_command("work", Json{{"type", "set_state"}}));
  velto_testing::FakeClock clock;
  auto relay = start_outbox_watcher("work", writer, std::chrono::milliseconds(100), &clock);

  auto f1 = next_frame(pipe.read_fd);
  auto f2 = next_frame(pipe.read_fd);
  ASSERT_TRUE(f1 && f2);
  EXPECT_EQ((*f1)["type"], "set_state");
  EXPECT_EQ((*f2)["n"], 1);

  ASSERT_TRUE(queue_extension_command("work", Json{{"type", "ping"}, {"n", 2}}));
  ASSERT_TRUE(queue_extension_command("work", Json{{"type", "ping"}, {"n", 3}}));
  ASSERT_TRUE(clock.settled());
  clock.advance(std::chrono::milliseconds(100));
  auto f3 = next_frame(pipe.read_fd);
  auto f4 = next_frame(pipe.read_fd);
  ASSERT_TRUE(f3 && f4);
  EXPECT_EQ((*f3)["n"], 2);
  EXPECT_EQ((*f4)["n"], 3);
  // Others' files and deletions send nothing, in the pass that they start.
  ASSERT_TRUE(queue_extension_command("work-2", Json{{"type", "ping"}}));
  remove_outbox_commands("work-2");
  ASSERT_TRUE(clock.settled());
  clock.advance(std::chrono::milliseconds(100));
  ASSERT_TRUE(clock.settled());
  EXPECT_FALSE(frame_waiting(pipe.read_fd));
  EXPECT_TRUE(queued_command_paths("work").empty());

  relay.request_stop();
  relay.join();
}

// A burst of changes is relayed in one pass once the outbox has been quiet for the settle
// time, on a clock the test moves: a change every 100 ms for longer than the settle time,
// then quiet.
TEST(Relay, WatcherWaitsUntilTheOutboxIsQuiet) {
  using std::chrono::milliseconds;
  constexpr auto settle = milliseconds(400), step = milliseconds(100);
  TestHome home;
  Pipe pipe;
  FrameWriter writer(pipe.write_fd);
  ASSERT_TRUE(queue_extension_command("work", Json{{"type", "ping"}, {"n", 1}}));
  velto_testing::FakeClock clock;
  auto relay = start_outbox_watcher("work", writer, settle, &clock);
  // The first pass comes after the watch is set up: from here every change is seen.
  auto first = next_frame(pipe.read_fd);
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["n"], 1);

  for (int i = 0; i < 8; ++i) {
    if (i == 0) ASSERT_TRUE(queue_extension_command("work", Json{{"type", "ping"}, {"n", 2}}));
    else write_file(outbox(home) / "note-of-another-writer", std::to_string(i));
    ASSERT_TRUE(clock.settled());
    EXPECT_FALSE(frame_waiting(pipe.read_fd)) << "the pass ran while changes were still arriving, at " << i;
    clock.advance(step);
  }
  // Just short of the settle time after the last change, then at it.
  clock.advance(settle - step - milliseconds(1));
  ASSERT_TRUE(clock.settled());
  EXPECT_FALSE(frame_waiting(pipe.read_fd)) << "the pass ran before the outbox had been quiet for the settle time";
  clock.advance(milliseconds(1));
  auto sent = next_frame(pipe.read_fd);
  ASSERT_TRUE(sent);
  EXPECT_EQ((*sent)["n"], 2);

  // One pass: the next frame is the next command's.
  ASSERT_TRUE(queue_extension_command("work", Json{{"type", "ping"}, {"n", 3}}));
  ASSERT_TRUE(clock.settled());
  clock.advance(settle);
  auto next = next_frame(pipe.read_fd);
  ASSERT_TRUE(next);
  EXPECT_EQ((*next)["n"], 3);
  relay.request_stop();
  relay.join();
}

// Removals start no pass. The command becomes readable without any event in the outbox: it
// is a link to a file that is written elsewhere only after the link's own pass.
TEST(Relay, RemovalsStartNoPass) {
  constexpr auto settle = std::chrono::milliseconds(100);
  TestHome home;
  Pipe pipe;
  FrameWriter writer(pipe.write_fd);
  ASSERT_TRUE(queue_extension_command("work", Json{{"type", "ping"}, {"n", 0}}));
  write_file(outbox(home) / "note-of-another-writer", "x");
  velto_testing::FakeClock clock;
  auto relay = start_outbox_watcher("work", writer, settle, &clock);
  auto first = next_frame(pipe.read_fd);  // the first pass: the watch is set up
  ASSERT_TRUE(first);
  // Whatever the changes so far start has run once the settle time has gone by.
  auto settle_and_pass = [&] {
    ASSERT_TRUE(clock.settled());
    clock.advance(settle);
    ASSERT_TRUE(clock.settled());
  };

  const fs::path target = home.root() / "elsewhere" / "command.json";
  fs::create_directories(target.parent_path());
  const fs::path link = outbox(home) / bridge_files::command_file_name("work", 1, 1, 1);
  fs::create_symlink(target, link);
  // The pass that sends this command has tried the link (it sorts first) and left it.
  ASSERT_TRUE(queue_extension_command("work", Json{{"type", "ping"}, {"n", 1}}));
  settle_and_pass();
  auto after_link = next_frame(pipe.read_fd);
  ASSERT_TRUE(after_link);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_FALSE(frame_waiting(pipe.read_fd));
  write_file(target, R"({"type":"ping","n":2})");

  fs::remove(outbox(home) / "note-of-another-writer");
  settle_and_pass();
  EXPECT_FALSE(frame_waiting(pipe.read_fd)) << "a removal started a pass";
  EXPECT_TRUE(fs::is_symlink(link));

  // The link is never followed, now that it names a command either.
  ASSERT_TRUE(queue_extension_command("work", Json{{"type", "ping"}, {"n", 3}}));
  settle_and_pass();
  auto second = next_frame(pipe.read_fd);
  ASSERT_TRUE(second);
  EXPECT_EQ((*second)["n"], 3);
  EXPECT_FALSE(frame_waiting(pipe.read_fd));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_file(target), R"({"type":"ping","n":2})");
  relay.request_stop();
  relay.join();
}

}  // namespace
