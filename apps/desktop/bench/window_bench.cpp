// window_bench: the time from the start of `app`, as a user starts it, to the first painted
// Inbox, for a store of 200 and of 5,000 conversations. Each run starts on a fresh copy of
// the store in a folder of its own (HOME, VELTO_HOME and the XDG folders), on the display in
// DISPLAY or else on an Xvfb of its own. "Painted" is the page's own report at VELTO_LOG=debug
// ("inbox painted: N rows" from the page's console), sent once the frame that drew
// the first rows has gone out.
//
// With --idle, instead: the CPU of the window's web process while each view rests, read
// from /proc over 10 s that start 5 s after the view is shown: the onboarding on an empty
// store, then every tab on a store of 200 conversations. The views are switched through the
// window's test probe (the same window, page and bridge, driven through a FIFO).
//
//   window_bench [--runs N]      N runs per store size (default 5); the median is printed
//   window_bench --idle          one row per view, in % of one core
#include <fcntl.h>
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench_documents.h"
#include "bench_store.h"
#include "display_server.h"
#include "local_state/connections.h"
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

// ---- the idle window ------------------------------------------------------------------

constexpr auto kSettle = 5s;
constexpr auto kMeasure = 10s;

// The CPU time (user and system) of a process so far, in clock ticks; nothing once it is gone.
std::optional<long long> cpu_ticks(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = stat.rfind(')');  // the name may hold spaces and parentheses
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 2));
  std::string skip;
  for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
  long long user = 0, system = 0;
  if (!(fields >> user >> system)) return std::nullopt;
  return user + system;
}

// The web process of the window whose store is under `velto_home`: WebKit's web process
// inherits the environment of the window's program.
std::optional<std::string> web_process(const fs::path& velto_home) {
  const std::string mark = "VELTO_HOME=" + velto_home.string();
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    if (!velto_testing::read_file(entry.path() / "comm").starts_with("WebKitWebProces")) continue;
    const std::string environ_text = velto_testing::read_file(entry.path() / "environ");
    for (size_t at = 0; at < environ_text.size();) {
      size_t end = environ_text.find('\0', at);
      if (end == std::string::npos) end = environ_text.size();
      if (std::string_view(environ_text).substr(at, end - at) == mark) return pid;
      at = end + 1;
    }
  }
  return std::nullopt;
}

// The window's test probe on a store of its own: lines written to its FIFO run in the page,
// their awaited results come back on its standard output, one line each.
class Probe {
 public:
  // Started on a copy of `store` (a new empty store when there is none), once the page has
  // answered its first snapshot and the start-up work after it is done.
  bool start(const fs::path& program, const std::optional<fs::path>& store, const std::string& display) {
    Env env = box_.env();
    env.emplace_back("DISPLAY", display);
    env.emplace_back("VELTO_PROBE_FIFO", fifo_.string());
    if (store) {
      fs::create_directories(velto_home() / "data");
      fs::copy_file(*store, velto_home() / "data" / "velto.db");
    }
    if (::mkfifo(fifo_.c_str(), 0600) != 0) return fail("cannot make the probe's FIFO");
    child_.emplace(std::vector<std::string>{program.string()}, env, out_, err_);
    if (!child_->started()) return fail("cannot start " + program.string());
    if (!velto_window_testing::wait_until(
            [&] { return logged("Start-up work after the first snapshot done") || !child_->running(); }, kRunLimit) ||
        !child_->running())
      return fail("the window did not load its page:\n" + velto_testing::read_file(err_));
    writer_ = ::open(fifo_.c_str(), O_RDWR | O_CLOEXEC);  // read-write: never blocks on open
    return writer_ >= 0 || fail("cannot open the probe's FIFO");
  }
  ~Probe() {
    if (writer_ >= 0) ::close(writer_);
  }

  // The result of an async function body run in the page, as JSON text; empty when none came.
  std::string run(const std::string& body) {
    const std::string line = body + "\n";
    if (::write(writer_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return {};
    std::string result;
    velto_window_testing::wait_until(
        [&] {
          const std::string text = velto_testing::read_file(out_);
          size_t at = 0;
          for (size_t n = 0; n < answered_ && at != std::string::npos; ++n) at = text.find('\n', at) + 1;
          const size_t end = text.find('\n', at);
          if (end == std::string::npos) return false;
          result = text.substr(at, end - at);
          ++answered_;
          return true;
        },
        60s);
    return result;
  }

  // Waits until `body` answers `expected`.
  bool answers(const std::string& body, std::string_view expected) {
    std::string last;
    const bool ok = velto_window_testing::wait_until([&] { return (last = run(body)) == expected; }, 60s);
    if (!ok) fail(fmt::format("the page answered {} to {}", last.empty() ? "nothing" : last, body));
    return ok;
  }

  // The web process's share of one core over kMeasure, starting kSettle from now.
  std::optional<double> idle_share() {
    std::this_thread::sleep_for(kSettle);
    const auto pid = web_process(velto_home());
    if (!pid) {
      fail("no web process of the window was found");
      return std::nullopt;
    }
    const auto before = cpu_ticks(*pid);
    const auto started = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(kMeasure);
    const auto after = cpu_ticks(*pid);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!before || !after) {
      fail("the web process ended while it was measured");
      return std::nullopt;
    }
    return 100.0 * static_cast<double>(*after - *before) / static_cast<double>(::sysconf(_SC_CLK_TCK)) / seconds;
  }

 private:
  bool fail(std::string text) {
    fail_text = std::move(text);
    return false;
  }
  bool logged(std::string_view line) const { return velto_testing::read_file(err_).find(line) != std::string::npos; }
  fs::path velto_home() const { return box_.root() / "velto"; }

  Sandbox box_;
  fs::path fifo_ = box_.root() / "probe.fifo", out_ = box_.root() / "probe.out", err_ = box_.root() / "probe.err";
  std::optional<Child> child_;
  int writer_ = -1;
  size_t answered_ = 0;
};

void idle_row(std::string_view view, double share) {
  fmt::print("| idle web process, {} | {:.1f} % of one core |\n", view, share);
  std::fflush(stdout);
}

int idle(const fs::path& work, const std::string& display) {
  const fs::path probe_program = VELTO_EVENT_PROBE;
  auto failed = [](std::string_view view) {
    fmt::print(stderr, "window_bench: {}: {}\n", view, fail_text.value_or("failed"));
    return 1;
  };
  {
    // A first start with nothing connected: the Inbox shows the onboarding.
    Probe probe;
    if (!probe.start(probe_program, std::nullopt, display)) return failed("onboarding");
    if (!probe.answers("return (document.querySelector('[data-onboarding]')?.dataset.onboarding ?? 'loading') !== 'loading'",
                       "true"))
      return failed("onboarding");
    const auto share = probe.idle_share();
    if (!share) return failed("onboarding");
    idle_row("onboarding", *share);
  }
  const fs::path store = make_store(work, 200);
  {
    ::setenv("VELTO_HOME", store.parent_path().parent_path().c_str(), 1);
    auto db = must(local_state::init(), "open the store");
    must(local_state::add_connection(db, "slack", "extension", std::nullopt, std::nullopt, std::nullopt), "declare");
    must(db.exec("PRAGMA wal_checkpoint(TRUNCATE)"), "checkpoint");
    ::unsetenv("VELTO_HOME");
  }
  Probe probe;
  if (!probe.start(probe_program, store, display)) return failed("a store of 200 conversations");
  for (const char* view : {"inbox", "activity", "notifications", "calendar", "later", "people", "connections",
                           "settings"}) {
    const std::string tab = fmt::format("document.querySelector('[data-tab=\"{}\"]')", view);
    if (!probe.answers(fmt::format("{0}.click(); return {0}.getAttribute('aria-selected')", tab), "\"true\""))
      return failed(view);
    const auto share = probe.idle_share();
    if (!share) return failed(view);
    idle_row(view, *share);
  }
  return 0;
}

int usage(const char* why) {
  fmt::print(stderr, "window_bench: {}\nusage: window_bench [--runs N | --idle]\n", why);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  bool idle_only = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--idle") {
      idle_only = true;
    } else if (a == "--runs" && i + 1 < argc) {
      char* end = nullptr;
      long n = std::strtol(argv[++i], &end, 10);
      if (!end || *end || n < 1 || n > 1000) return usage("--runs takes a whole number from 1 to 1000");
      runs = static_cast<int>(n);
    } else if (a == "-h" || a == "--help") {
      fmt::print("usage: window_bench [--runs N | --idle]\n");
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
  if (idle_only) return idle(work.path(), display);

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
