#include "shell/file_watcher.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include "local_state/open.h"
#include "platform/tests/fake_watch.h"
#include "core/settings_commands.h"
#include "velto/log.h"
#include "velto_testing/fake_clock.h"
#include "velto_testing/testing.h"
#include "velto_testing/wait_until.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace velto_app;
using Clock = std::chrono::steady_clock;

// What the watcher did, in order: its reactions, the page's events and its log lines.
class Record {
 public:
  void add(std::string what) {
    {
      std::lock_guard lock(mutex_);
      entries_.push_back(std::move(what));
    }
    changed_.notify_all();
  }
  // Waits (at most 20 s) until `what` has been recorded n times; false at the deadline.
  bool wait_for(const std::string& what, size_t n = 1, std::chrono::milliseconds limit = 20s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return std::ranges::count(entries_, what) >= static_cast<long>(n); });
  }
  std::vector<std::string> entries() {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  size_t count(const std::string& what) { return std::ranges::count(entries(), what); }
  void clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> entries_;
};

// The notifications a folder's changes make, counted as the watcher's own watch counts them:
// how many codes the watcher is to take for what the test did there.
class FolderEvents {
 public:
  explicit FolderEvents(const fs::path& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    ::inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_ONLYDIR);
  }
  ~FolderEvents() { ::close(fd_); }
  size_t count() {
    alignas(inotify_event) char buf[4096];
    for (ssize_t n; (n = ::read(fd_, buf, sizeof buf)) > 0;)
      for (ssize_t at = 0; at < n; at += static_cast<ssize_t>(sizeof(inotify_event) + reinterpret_cast<inotify_event*>(buf + at)->len))
        count_ += (reinterpret_cast<inotify_event*>(buf + at)->mask & (IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO)) != 0;
    return count_;
  }

 private:
  int fd_;
  size_t count_ = 0;
};

class RecordingApp : public AppHandle {
 public:
  explicit RecordingApp(Record& r) : record_(r) {}
  void emit(std::string_view event, const velto::Json& payload) override {
    {
      std::lock_guard lock(mutex_);
      payloads.push_back(payload);
    }
    record_.add(std::string(event));
  }
  void show_main_window() override {}
  void restart() override {}
  void exit(int) override {}
  std::mutex mutex_;
  std::vector<velto::Json> payloads;

 private:
  Record& record_;
};

class FileWatcher : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = local_state::init();
    ASSERT_TRUE(db) << db.error();
    app.states().manage(std::make_unique<AppState>(std::move(*db)));
    velto::log::set_sink([this](velto::log::Level level, std::string_view, std::string_view message) {
      if (level != velto::log::Level::Debug) record.add(std::string(velto::log::level_name(level)) + " " + std::string(message));
    });
  }
  void TearDown() override {
    watcher = {};
    velto::log::set_sink({});
  }
  void set_imessage(const std::string& value) {
    ASSERT_TRUE(settings_commands::set_setting(**app.states().app_state()->db.lock(), "imessage_enabled", value));
  }
  // Reactions recorded; the real ingest pass only where `real_ingest`; the real clock unless
  // a fake one is given.
  FileWatcherOptions options(velto_app::platform::WatchFactory* watches, std::chrono::milliseconds quiet,
                             std::chrono::milliseconds cap, bool real_ingest = false,
                             velto_testing::FakeClock* clock = nullptr) {
    FileWatcherOptions o{.quiet = quiet, .cap = cap, .watches = watches, .clock = clock};
    o.declare_requests = [this](AppHandle&) { record.add("declare"); };
    o.refresh_imessage = [this] { record.add("refresh"); };
    if (!real_ingest) o.ingest = [this](AppHandle&) { record.add("ingest"); };
    return o;
  }
  void start(FileWatcherOptions o) {
    watcher = std::jthread([this, o = std::move(o)](std::stop_token stop) { run_file_watcher(stop, app, o); });
  }
  std::string armed() const { return "info File watcher armed (event-driven): " + (home.velto_home() / "events").string(); }
  ::testing::AssertionResult wait_reactions(size_t n) {
    return velto_testing::wait_until([&] { return reactions().size() >= n; }, 20s, std::to_string(n) + " reactions");
  }
  std::vector<std::string> reactions() {
    std::vector<std::string> out;
    for (auto& e : record.entries())
      if (e == "declare" || e == "refresh" || e == "ingest") out.push_back(e);
    return out;
  }

  // A fresh fake clock, which lives as long as the test.
  // Its interrupts are the codes the watcher was sent.
  velto_testing::FakeClock& new_clock() { return clocks.emplace_back(); }

  velto_testing::TestHome home;
  Record record;
  RecordingApp app{record};
  std::deque<velto_testing::FakeClock> clocks;
  std::jthread watcher;  // last: stopped and joined before the rest goes
};

using Reactions = std::vector<std::string>;

TEST_F(FileWatcher, EachBatchGetsItsReactions) {
  struct Case {
    const char* what;
    std::vector<uint8_t> codes;
    const char* imessage;
    Reactions after_start;
  };
  const std::vector<Case> cases = {
      {"events", {0}, "true", {"ingest"}},
      {"requests only", {2}, "true", {"declare"}},
      {"messages and requests", {1, 2}, "true", {"declare", "refresh", "ingest"}},
      {"messages, iMessage off", {1, 2}, "True", {"declare", "ingest"}},
      {"events and messages", {0, 1, 1, 0}, "true", {"refresh", "ingest"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    set_imessage(c.imessage);
    watch_testing::FakeWatchFactory fake;
    auto& clock = new_clock();
    record.clear();
    start(options(&fake, 100ms, 10s, false, &clock));
    ASSERT_TRUE(record.wait_for(armed()));
    ASSERT_TRUE(record.wait_for("declare"));  // the requests that came while the desktop was closed
    for (uint8_t code : c.codes) ASSERT_TRUE(fake.feed(code));
    // The clock stands still: one batch has them all; it closes when the quiet window is over.
    ASSERT_TRUE(clock.settled(c.codes.size()));
    clock.advance(100ms);
    ASSERT_TRUE(wait_reactions(1 + c.after_start.size()));
    // The batch's reactions have begun, so it is closed: a code 0 now opens a batch of its
    // own, whose pass marks the end of whatever the batch before it did.
    ASSERT_TRUE(fake.feed(0));
    ASSERT_TRUE(clock.settled(c.codes.size() + 1));
    clock.advance(100ms);
    ASSERT_TRUE(wait_reactions(2 + c.after_start.size()));
    Reactions want{"declare"};
    want.insert(want.end(), c.after_start.begin(), c.after_start.end());
    want.push_back("ingest");
    EXPECT_EQ(reactions(), want);
    EXPECT_EQ((fake.watched()), (std::map<uint8_t, fs::path>{{0, home.velto_home() / "events"},
                                                              {2, home.velto_home() / "requests"}}));
    watcher = {};
  }
}

TEST_F(FileWatcher, ASteadyStreamClosesItsBatchAtTheCap) {
  watch_testing::FakeWatchFactory fake;
  auto& clock = new_clock();
  start(options(&fake, 300ms, 600ms, false, &clock));
  ASSERT_TRUE(record.wait_for(armed()));
  // A code every 50 ms for 2 s, each well inside the quiet window after the one before.
  std::vector<Clock::time_point> fed_at;
  for (size_t fed = 1; fed <= 40; ++fed) {
    fed_at.push_back(clock.now());
    ASSERT_TRUE(fake.feed(0));
    ASSERT_TRUE(clock.settled(fed));
    clock.advance(50ms);
    ASSERT_TRUE(clock.settled(fed));
  }
  // Without the cap the quiet window would never have come while codes kept arriving.
  EXPECT_GE(record.count("ingest"), 2u);
  // A batch closes at its deadline and holds the codes fed since the one before it closed.
  const auto closed = clock.deadlines_reached();
  EXPECT_EQ(closed.size(), 3u);
  auto opened_after = Clock::time_point::min();
  for (const auto& at : closed) {
    std::vector<Clock::time_point> codes;
    std::ranges::copy_if(fed_at, std::back_inserter(codes), [&](auto t) { return t >= opened_after && t < at; });
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(at - codes.front(), 600ms);
    EXPECT_EQ(codes.size(), 12u);
    opened_after = at;
  }
  EXPECT_EQ(record.count("ingest"), closed.size());
}

TEST_F(FileWatcher, WatchFailuresAreLoggedAndTheOtherSourcesStillServe) {
  fs::create_directories(home.home() / "Library" / "Messages");
  const std::string events = (home.velto_home() / "events").string();
  const std::string requests = (home.velto_home() / "requests").string();
  struct Case {
    std::set<uint8_t> fail_create, fail_watch;
    std::vector<std::string> logged;
    bool runs;
  };
  const std::vector<Case> cases = {
      {{0}, {}, {"error event watcher init failed: no watcher for you"}, false},
      {{}, {0}, {"error event watch failed (" + events + "): not allowed"}, true},
      {{}, {1}, {"warn messages watch unavailable (Full Disk Access?): not allowed"}, true},
      {{1}, {}, {}, true},
      {{2}, {}, {"warn requests watcher init failed: no watcher for you"}, true},
      {{}, {2}, {"warn requests watch failed (" + requests + "): not allowed"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logged.empty() ? "silent" : c.logged[0]);
    watch_testing::FakeWatchFactory fake;
    fake.fail_create = c.fail_create;
    fake.fail_watch = c.fail_watch;
    record.clear();
    start(options(&fake, 50ms, 1s));
    if (c.runs) {
      ASSERT_TRUE(record.wait_for("declare"));
    }
    watcher.request_stop();
    watcher.join();
    std::vector<std::string> logged;
    for (auto& e : record.entries())
      if (e.starts_with("error ") || e.starts_with("warn ")) logged.push_back(e);
    EXPECT_EQ(logged, c.logged);
    EXPECT_EQ(record.count("declare"), c.runs ? 1u : 0u);
    watcher = {};
  }
}

// The real notifications at the real quiet window, on a clock the test moves: a burst of
// renamed writes in events/, as the host makes them, is one batch and one ingest pass 2.5 s
// after the last of them.
TEST_F(FileWatcher, ABurstOfChangeMarkersIsOnePassAfterTheQuietWindow) {
  fs::create_directories(home.velto_home() / "inbox");
  velto_testing::write_file(home.velto_home() / "inbox" / "velto-1.json",
                            R"({"platforms":{"email":{"conversations":[{"conversationId":"E1","name":"Legacy"}]}}})");
  auto& clock = new_clock();
  start(options(nullptr, 2500ms, 10s, /*real_ingest=*/true, &clock));
  ASSERT_TRUE(record.wait_for(armed()));
  const fs::path events = home.velto_home() / "events";
  FolderEvents made(events);
  Clock::time_point last;
  for (int i = 0; i < 10; ++i) {
    velto_testing::write_file(events / ".data-changed.tmp", std::to_string(i));
    fs::rename(events / ".data-changed.tmp", events / "data-changed");
    // The clock moves on once the watcher has taken what this change sent.
    ASSERT_TRUE(clock.settled(made.count()));
    last = clock.now();
    clock.advance(80ms);
  }
  // One batch from the first change to the last, closed a quiet window after the last.
  EXPECT_TRUE(clock.deadlines_reached().empty()) << "a batch closed during the burst";
  ASSERT_TRUE(clock.run_until_deadlines(1));
  ASSERT_TRUE(record.wait_for("conversations-updated"));
  ASSERT_TRUE(clock.settled(made.count()));
  EXPECT_EQ(clock.interrupts(), made.count());
  EXPECT_EQ(clock.deadlines_reached(), std::vector<Clock::time_point>{last + 2500ms});
  std::lock_guard lock(app.mutex_);
  ASSERT_EQ(app.payloads.size(), 1u);
  ASSERT_TRUE(app.payloads[0].is_string());
  auto snapshot = velto::parse_json(app.payloads[0].get<std::string>());
  ASSERT_TRUE(snapshot) << snapshot.error();
  EXPECT_EQ((*snapshot)["_source"], "sqlite");
  EXPECT_EQ((*snapshot)["platforms"]["email"]["conversations"][0]["name"], "Legacy") << snapshot->dump();
  EXPECT_FALSE(fs::exists(home.velto_home() / "inbox" / "velto-1.json"));
}

TEST_F(FileWatcher, RealFoldersSendTheirCodes) {
  struct Case {
    const char* what;
    bool messages_folder;
    const char* folder;  // under HOME for Messages, else under the base directory
    Reactions reactions;
  };
  const std::vector<Case> cases = {
      {"events", false, "events", {"ingest"}},
      {"requests", false, "requests", {"declare"}},
      {"Messages", true, "Library/Messages", {"refresh", "ingest"}},
  };
  set_imessage("true");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.messages_folder) fs::create_directories(home.home() / "Library" / "Messages");
    record.clear();
    start(options(nullptr, 200ms, 5s));
    ASSERT_TRUE(record.wait_for(armed()));
    ASSERT_TRUE(wait_reactions(1));
    const fs::path dir = c.messages_folder ? home.home() / c.folder : home.velto_home() / c.folder;
    velto_testing::write_file(dir / "chat.db-wal", "x");
    ASSERT_TRUE(wait_reactions(1 + c.reactions.size()));
    Reactions want{"declare"};
    want.insert(want.end(), c.reactions.begin(), c.reactions.end());
    EXPECT_EQ(reactions(), want);
    watcher = {};
  }
}

TEST_F(FileWatcher, TheFoldersItMakesAreItsOwnersAloneWhateverTheUmask) {
  const mode_t saved = ::umask(022);
  start(options(nullptr, 200ms, 5s));
  const bool armed_in_time = record.wait_for(armed());
  ::umask(saved);
  ASSERT_TRUE(armed_in_time);
  for (const char* folder : {"events", "requests"}) {
    struct stat st{};
    ASSERT_EQ(::stat((home.velto_home() / folder).c_str(), &st), 0) << folder;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << folder;
    EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
  }
}

TEST_F(FileWatcher, ADeletionInEventsSendsNothing) {
  const fs::path events = home.velto_home() / "events";
  fs::create_directories(events);
  velto_testing::write_file(events / "data-changed", "x");
  auto& clock = new_clock();
  start(options(nullptr, 200ms, 5s, false, &clock));
  ASSERT_TRUE(record.wait_for(armed()));
  fs::remove(events / "data-changed");
  // A request in the same quiet window: had the deletion sent a code, that batch would
  // also hold a pass, run straight after its declare requests and before the next wait.
  velto_testing::write_file(home.velto_home() / "requests" / "declare-slack-default.json", "{}");
  ASSERT_TRUE(clock.run_until_deadlines(1));
  ASSERT_TRUE(clock.settled());
  EXPECT_EQ(reactions(), (Reactions{"declare", "declare"}));
}

}  // namespace
