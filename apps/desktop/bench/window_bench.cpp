// window_bench: the time from the start of `app`, as a user starts it, to the first painted
// Inbox, for a store of 200 and of 5,000 conversations. Each run starts on a fresh copy of
// the store in a folder of its own (HOME, VELTO_HOME and the XDG folders), on the display in
// DISPLAY or else on an Xvfb of its own. "Painted" is the page's own report at VELTO_LOG=debug
// ("inbox painted: N rows" from the page's console), sent once the frame that drew
// the first rows has gone out.
//
//   window_bench [--runs N]      N runs per store size (default 5); the median is printed
#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench_documents.h"
#include "bench_store.h"
#include "display_server.h"
#include "local_state/open.h"
#include "local_state/repairs.h"
#include "velto/db.h"
#include "velto_testing/testing.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using store_bench::must;
using velto_window_testing::Child;
using velto_window_testing::Env;
using velto_window_testing::Sandbox;
using velto_window_testing::XServer;

constexpr int kMessagesPerConversation = 20;
constexpr auto kRunLimit = 120s;
constexpr std::string_view kPainted = "CONSOLE DEBUG inbox painted: ";
// The application's note that its first snapshot answer was the one built while the page loaded.
constexpr std::string_view kBuiltAhead = "snapshot: the one built ahead";


// A UTC time `minutes` before now, as the store writes them.
std::string minutes_ago(int minutes) {
  auto t = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) - std::chrono::minutes(minutes);
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}Z", t);
}

// Conversations 0..count-1 of `per` messages each, inserted straight as velto_bench fills
// its stores, their activity within the last two weeks so the Inbox shows them.
void fill(velto::Db& db, int count, int per) {
  auto last = [](int i) { return 10 + i * 3 % (14 * 24 * 60); };  // minutes ago
  bench_store::fill(
      db, 0, count, per, [&](int i) { return minutes_ago(last(i)); },
      [&](int i, int j) { return minutes_ago(last(i) + (per - 1 - j) * 7); });
  // A store in use: repaired at an earlier start, its log folded back into the file.
  must(local_state::repair_whole_store(db), "repair");
  must(db.exec("PRAGMA wal_checkpoint(TRUNCATE)"), "checkpoint");
}

// The store of `count` conversations, made through the application's own opening.
fs::path make_store(const fs::path& dir, int count) {
  const fs::path home = dir / fmt::format("store-{}", count);
  fs::create_directories(home);
  ::setenv("VELTO_HOME", home.c_str(), 1);
  {
    auto db = must(local_state::init(), "open the store");
    fill(db, count, kMessagesPerConversation);
  }
  ::unsetenv("VELTO_HOME");
  return home / "data" / "velto.db";
}

std::optional<std::string> fail_text;
int built_ahead = 0;  // runs whose first snapshot answer was built ahead

// One start of `app` on a fresh copy of the store: the milliseconds from the start to the
// page's report of its first painted rows, or nothing (and fail_text) when it never came.
std::optional<double> one_run(const fs::path& app, const fs::path& store, const std::string& display) {
  Sandbox box;
  Env env = box.env();
  env.emplace_back("DISPLAY", display);
  const fs::path data = box.root() / "velto" / "data";
  fs::create_directories(data);
  fs::copy_file(store, data / "velto.db");
  const fs::path out = box.root() / "app.out", err = box.root() / "app.err";

  const auto start = std::chrono::steady_clock::now();
  Child child({app.string()}, env, out, err);
  if (!child.started()) {
    fail_text = "cannot start " + app.string();
    return std::nullopt;
  }
  while (std::chrono::steady_clock::now() - start < kRunLimit) {
    // WebKit writes the page's console to either stream, depending on its version.
    if (velto_testing::read_file(err).find(kPainted) != std::string::npos ||
        velto_testing::read_file(out).find(kPainted) != std::string::npos) {
      const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      child.stop();
      if (velto_testing::read_file(err).find(kBuiltAhead) != std::string::npos) ++built_ahead;
      return ms;
    }
    if (!child.running()) {
      fail_text = "the application ended before its Inbox was painted:\n" + velto_testing::read_file(err);
      return std::nullopt;
    }
    std::this_thread::sleep_for(2ms);
  }
  fail_text = "no painted Inbox within two minutes:\n" + velto_testing::read_file(err);
  return std::nullopt;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int usage(const char* why) {
  fmt::print(stderr, "window_bench: {}\nusage: window_bench [--runs N]\n", why);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--runs" && i + 1 < argc) {
      char* end = nullptr;
      long n = std::strtol(argv[++i], &end, 10);
      if (!end || *end || n < 1 || n > 1000) return usage("--runs takes a whole number from 1 to 1000");
      runs = static_cast<int>(n);
    } else if (a == "-h" || a == "--help") {
      fmt::print("usage: window_bench [--runs N]\n");
      return 0;
    } else {
      return usage(fmt::format("unknown argument: {}", a).c_str());
    }
  }
  const fs::path app = VELTO_APP;
  if (!fs::exists(app)) {
    fmt::print(stderr, "window_bench: {} is not built\n", app.string());
    return 1;
  }

  velto_testing::TempDir work;
  std::optional<XServer> xvfb;
  std::string display;
  if (const char* d = std::getenv("DISPLAY"); d && *d) {
    display = d;
  } else {
    xvfb.emplace();
    if (!xvfb->start(work.path())) {
      fmt::print(stderr, "window_bench: Xvfb did not start: {}\n", velto_testing::read_file(work.path() / "xvfb.err"));
      return 1;
    }
    display = xvfb->name;
  }

  const int sizes[] = {200, 5000};
  double figures[2] = {};
  for (int k = 0; k < 2; ++k) {
    const fs::path store = make_store(work.path(), sizes[k]);
    std::vector<double> ms;
    built_ahead = 0;
    for (int r = 0; r < runs; ++r) {
      auto t = one_run(app, store, display);
      if (!t) {
        fmt::print(stderr, "window_bench: {} conversations, run {}: {}\n", sizes[k], r + 1, *fail_text);
        return 1;
      }
      ms.push_back(*t);
    }
    figures[k] = median(ms);
    fmt::print("| first painted Inbox, {} conversations | {:.0f} ms | first snapshot built ahead in {} of {} runs |\n",
               sizes[k] == 5000 ? "5,000" : "200", figures[k], built_ahead, runs);
    std::fflush(stdout);
  }
  fmt::print("ratio 5,000 / 200: {:.2f}\n", figures[1] / figures[0]);
  return 0;
}
