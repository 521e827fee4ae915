/*
 * Checks the code channel alone, then the inotify watchers against real folders. Each folder case
 * makes a fresh watcher with code 7, runs one operation and counts the codes that reach the
 * channel. A sentinel folder made last marks the end, so an operation that must not count is
 * proved by a total of one and not by silence.
 */
#include "platform/watch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <thread>

#include "velto_testing/testing.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using velto_app::platform::CodeChannel;

// A default stop token can never be stopped, so only a code or the deadline ends this wait.
std::optional<uint8_t> next(CodeChannel& ch, std::chrono::milliseconds within) {
  return ch.receive_until(std::stop_token{}, std::chrono::steady_clock::now() + within);
}

TEST(CodeChannel, KeepsArrivalOrderAndEndsWaitsOnStop) {
  CodeChannel ch;
  ch.send(2);
  ch.send(0);
  EXPECT_EQ(ch.receive(std::stop_token{}), 2);
  // The queue is looked at before the clock, so even a wait of zero returns a code already there.
  EXPECT_EQ(next(ch, 0ms), 0);
  EXPECT_EQ(next(ch, 10ms), std::nullopt);

  std::stop_source stop;
  std::jthread stopper([&] { stop.request_stop(); });
  EXPECT_EQ(ch.receive(stop.get_token()), std::nullopt);  // would wait for ever without the stop
}

// Each operation in a watched folder, then a sentinel folder made after it (one creation).
// The operation's own code, if any, comes before the sentinel's, so the count is exact.
TEST(InotifyWatch, CreationsAndModificationsCountAndNothingElseDoes) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& dir, const fs::path& outside)> run;
    bool counts;
  };
  const std::vector<Case> cases = {
      {"new file", [](const fs::path& d, const fs::path&) { velto_testing::write_file(d / "a", "x"); }, true},
      {"renamed in", [](const fs::path& d, const fs::path& o) {
         // The temporary file is written outside the watched folder, so only the rename can send a
         // code.
         velto_testing::write_file(o / ".tmp", "x");
         fs::rename(o / ".tmp", d / "data-changed");
       }, true},
      {"deleted", [](const fs::path& d, const fs::path&) { fs::remove(d / "old"); }, false},
      {"renamed out", [](const fs::path& d, const fs::path& o) { fs::rename(d / "old", o / "old"); }, false},
      {"mode changed", [](const fs::path& d, const fs::path&) { ::chmod((d / "old").c_str(), 0600); }, false},
      {"in a subfolder", [](const fs::path& d, const fs::path&) { velto_testing::write_file(d / "sub" / "a", "x"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    velto_testing::TempDir tmp;
    const fs::path dir = tmp.path() / "watched", outside = tmp.path() / "outside";
    fs::create_directories(dir / "sub");
    fs::create_directories(outside);
    // "old" and "sub" exist before the watch starts, so making them sends nothing.
    velto_testing::write_file(dir / "old", "x");

    CodeChannel ch;
    auto w = velto_app::platform::inotify_watch_factory().create(ch, 7);
    ASSERT_TRUE(w) << w.error();
    ASSERT_TRUE((*w)->watch(dir));
    c.run(dir, outside);
    fs::create_directory(dir / "sentinel");

    int codes = 0;
    // The first code may take five seconds; after that, 200 ms of quiet ends the count. "renamed
    // in" gives one code and the sentinel one, hence the lower bound of 2.
    if (auto code = next(ch, 5s)) {
      EXPECT_EQ(*code, 7);
      ++codes;
      while (next(ch, 200ms)) ++codes;
    }
    // A write is a creation, a modification and a close: several codes, one batch.
    if (c.counts)
      EXPECT_GE(codes, 2);
    else
      EXPECT_EQ(codes, 1);
  }
}

TEST(InotifyWatch, AMissingFolderIsTheSystemsError) {
  velto_testing::TempDir tmp;
  CodeChannel ch;
  auto w = velto_app::platform::inotify_watch_factory().create(ch, 1);
  ASSERT_TRUE(w) << w.error();
  auto r = (*w)->watch(tmp.path() / "absent");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), std::strerror(ENOENT));
  velto_testing::write_file(tmp.path() / "file", "x");
  // The path exists but is a regular file, so the watch is refused for its type.
  EXPECT_FALSE((*w)->watch(tmp.path() / "file"));  // a folder only
}

}  // namespace
