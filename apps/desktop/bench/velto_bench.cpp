// Every figure of the performance table beside its baseline, in one run. The Velto column
// is whole processes of the programs built beside this bench (the browser's host, the
// agent server and the command harness), each started fresh as the browser or the page
// starts it; the baseline is the bare work no program can beat or the smaller program: for
// a delivery, a whole process of our own (velto_bench_baseline) that reads the same frame,
// opens the same store file as the host and inserts its rows in one transaction; for the
// snapshot, its build in process. Medians of --runs runs, as Markdown
// tables. Stores of 1,000, 10,000 and 50,000 conversations of 20 messages (--quick: a
// tenth of every size, for a smoke run).
//   velto_bench [--quick] [--runs N]
#include <fcntl.h>
#include <fmt/format.h>
#include <malloc.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench_documents.h"
#include "bench_store.h"
#include "commands/inbox.h"
#include "commands/legacy_bridge.h"
#include "local_state/connections.h"
#include "local_state/ingest.h"
#include "local_state/open.h"
#include "local_state/repairs.h"
#include "velto/db.h"
#include "velto_testing/testing.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using store_bench::Clock;
using store_bench::ms_since;
using store_bench::must;
using velto::Json;

constexpr int kPerConversation = 20;
constexpr int kPerDocument = 500;  // conversations of one store-building document
constexpr size_t kMaxFrame = 64u << 20;

struct Options {
  bool quick = false;
  int runs = 5;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

std::string thousands(long n) {
  std::string s = std::to_string(n);
  for (int i = static_cast<int>(s.size()) - 3; i > 0; i -= 3) s.insert(static_cast<size_t>(i), ",");
  return s;
}

// ---- the tables -------------------------------------------------------------------------

void heading(std::string_view what, std::string_view velto, std::string_view baseline) {
  fmt::print("\n### {}\n\n| case | Velto: {} | baseline: {} | ratio |\n|---|---|---|---|\n", what, velto, baseline);
  std::fflush(stdout);
}

void row(std::string_view label, double velto, double baseline, std::string_view unit) {
  fmt::print("| {} | {:.1f} {} | {:.1f} {} | {:.2f}x |\n", label, velto, unit, baseline, unit,
             baseline > 0 ? velto / baseline : 0.0);
  std::fflush(stdout);
}

// The targets, checked as the rows are measured and listed together at the end.
struct Target {
  std::string what;
  double value, limit;
  std::string unit;  // "x" for a ratio to the baseline
};

std::vector<Target>& targets() {
  static std::vector<Target> all;
  return all;
}

void check(std::string what, double value, double limit, std::string unit) {
  targets().push_back({std::move(what), value, limit, std::move(unit)});
}

void print_targets() {
  fmt::print("\n### Targets\n\n| what | figure | target | met |\n|---|---|---|---|\n");
  size_t met = 0;
  for (const Target& t : targets()) {
    const bool ok = t.value <= t.limit;
    met += ok;
    const std::string unit = t.unit == "x" ? "x" : " " + t.unit;
    fmt::print("| {} | {:.2f}{} | <= {:.2f}{} | {} |\n", t.what, t.value, unit, t.limit, unit, ok ? "yes" : "NO");
  }
  fmt::print("\n{} of {} targets met.\n", met, targets().size());
}

// ---- whole processes ---------------------------------------------------------------------

struct Programs {
  std::string people = VELTO_PEOPLE_BENCH;
  std::string window = VELTO_WINDOW_BENCH;  // empty without the window
  std::string app = VELTO_APP;
  std::string mcp = VELTO_MCP;
  std::string harness = VELTO_COMMAND_HARNESS;
  std::string peak = VELTO_BENCH_PEAK;
  std::string baseline = VELTO_BENCH_BASELINE;
};

struct ChildRun {
  double ms = 0;       // from the start to the exit, its output read to the end
  long peak_kib = -1;  // when started through the peak probe
  size_t out_size = 0;
};

// The child's answer is read into one buffer touched beforehand, so that no figure is this
// reader's growing a string.
std::vector<char>& out_buffer() {
  static std::vector<char> buffer(160u << 20, 1);
  return buffer;
}

std::string_view last_output(const ChildRun& run) { return {out_buffer().data(), run.out_size}; }

// Starts argv with `input` on its standard input (then closed), reads its standard output
// to the end and waits for it; standard error goes nowhere. With `peak`, the program runs
// under the peak probe. A child that cannot be started or fails ends the bench.
ChildRun run_child(const Programs& programs, std::vector<std::string> argv, std::string_view input, bool peak) {
  const fs::path peak_file = fs::temp_directory_path() / "velto_bench_peak.txt";
  if (peak) argv.insert(argv.begin(), {programs.peak, peak_file.string()});
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);

  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) std::exit(1);
  // A large pipe: the answer crosses in few wake-ups on both sides.
  (void)::fcntl(out[0], F_SETPIPE_SZ, 1 << 20);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

  auto& buffer = out_buffer();
  ChildRun run;
  const auto started = Clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) {
    fmt::print(stderr, "cannot start {}\n", argv[0]);
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);
  // Input and output at once: a large frame is read while its answers may arrive.
  size_t written = 0;
  int in_fd = in[1];
  if (input.empty()) ::close(std::exchange(in_fd, -1));
  for (;;) {
    pollfd fds[2] = {{out[0], POLLIN, 0}, {in_fd, POLLOUT, 0}};
    if (::poll(fds, in_fd >= 0 ? 2 : 1, -1) < 0) continue;
    if (in_fd >= 0 && fds[1].revents) {
      ssize_t n = ::write(in_fd, input.data() + written, std::min<size_t>(input.size() - written, 1 << 20));
      if (n > 0) written += static_cast<size_t>(n);
      if (n <= 0 || written == input.size()) ::close(std::exchange(in_fd, -1));
    }
    if (fds[0].revents) {
      if (run.out_size == buffer.size()) {
        fmt::print(stderr, "{} answered more than {} MiB\n", argv[0], buffer.size() >> 20);
        std::exit(1);
      }
      ssize_t n = ::read(out[0], buffer.data() + run.out_size, buffer.size() - run.out_size);
      if (n <= 0) break;
      run.out_size += static_cast<size_t>(n);
    }
  }
  if (in_fd >= 0) ::close(in_fd);
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.ms = ms_since(started);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fmt::print(stderr, "{} failed (status {}): {:.200}\n", argv[0], status, last_output(run));
    std::exit(1);
  }
  if (peak) {
    std::ifstream f(peak_file);
    f >> run.peak_kib;
  }
  return run;
}

// The framing the browser uses: a native-order 32-bit length, then the bytes.
std::string frame(std::string_view body) {
  uint32_t n = static_cast<uint32_t>(body.size());
  std::string out(reinterpret_cast<const char*>(&n), 4);
  out.append(body);
  return out;
}

// One "data" message to the host; its ack must count the messages.
ChildRun deliver(const Programs& programs, const std::string& frame_bytes, uint64_t messages, bool peak) {
  ChildRun run = run_child(programs, {programs.app, "--native-messaging"}, frame_bytes, peak);
  const std::string_view out = last_output(run);
  const std::string expected = fmt::format("\"messages\":{}", messages);
  if (out.find("\"ack\"") == std::string_view::npos || out.find(expected) == std::string_view::npos) {
    fmt::print(stderr, "the host did not take the delivery: {:.300}\n", out.size() > 4 ? out.substr(4) : out);
    std::exit(1);
  }
  return run;
}

// The baseline of a delivery: the same frame parsed and its rows written by a process that
// does nothing else; `prefix` keeps its conversations apart from the host's.
ChildRun baseline_write(const Programs& programs, const std::string& frame_bytes, const std::string& prefix,
                        uint64_t messages) {
  ChildRun run = run_child(programs, {programs.baseline, prefix}, frame_bytes, false);
  if (last_output(run).find(fmt::format("\"messages\":{}", messages)) == std::string_view::npos) {
    fmt::print(stderr, "the baseline did not write the delivery: {:.300}\n", last_output(run));
    std::exit(1);
  }
  return run;
}

// ---- stores and documents ----------------------------------------------------------------

// A "data" message of conversations first .. first + count - 1, as the extension sends it.
std::string data_message(int first, int count, int messages, int first_message) {
  Json doc = store_bench::document(first, count, messages, first_message, {.id_like_names = true});
  doc["type"] = "data";
  return velto::json_text(doc);
}

// The same for a document too large to hold as a tree: its conversations written one by one.
std::string large_data_message(int conversations, int messages) {
  Json shell = store_bench::document(0, 0, messages, 0, {});
  shell["type"] = "data";
  std::string text = velto::json_text(shell);
  const std::string empty = R"("conversations":[])";
  const size_t at = text.find(empty);
  std::string list;
  for (int i = 0; i < conversations; ++i) {
    if (i) list.push_back(',');
    list.append(velto::json_text(store_bench::conversation(i, messages, 0, {})));
  }
  text.insert(at + empty.size() - 1, list);
  return text;
}

// A base directory of its own; VELTO_HOME and velto-mcp's VELTO_DB_PATH point into it while
// it lives, for this process and every child.
struct Base {
  velto_testing::TempDir dir;
  velto_testing::ScopedEnv home{"VELTO_HOME", dir.path().string()};
  velto_testing::ScopedEnv db{"VELTO_DB_PATH", (dir.path() / "data" / "velto.db").string()};
  fs::path db_path() const { return dir.path() / "data" / "velto.db"; }

  // The store as the desktop leaves it, with the extension's Slack connection.
  Base() {
    auto opened = must(local_state::init(), "open");
    must(local_state::add_connection(opened, "slack", "extension", std::nullopt, std::nullopt, std::nullopt),
         "declare");
  }
};

// A plain connection for the baselines, set as the programs set theirs.
velto::Db bare_connection(const fs::path& path) {
  auto db = must(velto::Db::open(path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX), "open");
  must(db.set_busy_timeout(15000), "busy timeout");
  must(local_state::size_page_cache(db), "page cache");
  must(db.exec("PRAGMA synchronous = NORMAL"), "synchronous");
  return db;
}

using bench_store::RowInserts;

// The baseline of a delivered document: its JSON parsed and its rows inserted in one
// transaction on a plain connection, under ids of their own.
void parse_and_insert(const fs::path& db_path, const std::string& text, int round) {
  auto doc = must(velto::parse_json(text), "parse");
  auto db = bare_connection(db_path);
  auto tx = must(velto::Transaction::begin(db, "BEGIN IMMEDIATE"), "begin");
  RowInserts rows(db);
  auto str = [](const Json& o, const char* key) { return o.value(key, std::string()); };
  for (const auto& c : doc["platforms"]["slack"]["conversations"]) {
    const std::string id = fmt::format("bare{}-{}", round, str(c, "conversationId"));
    const std::string account = fmt::format("bare{}-{}", round, str(c, "accountId"));
    const Json& messages = c["messages"];
    rows.add_conversation("slack", id, account, c.value("conversationType", std::string("dm")), id,
                          str(c, "lastActivityAt"), c.value("unreadCount", int64_t{0}),
                          messages.empty() ? std::string() : str(messages.back(), "text"),
                          velto::json_text(c["participants"]));
    for (const auto& m : messages)
      rows.add_message("slack", id, str(m, "id"), account, str(m, "senderId"), str(m, "senderName"),
                       str(m, "text"), str(m, "timestamp"), int64_t{m.value("isFromMe", false) ? 1 : 0},
                       std::optional<std::string>());
  }
  must(tx.commit(), "commit");
}

// The bare write of one message: what a delivery costs without opening or ingest.
void bare_write(const fs::path& db_path, int conversation, int k) {
  auto db = bare_connection(db_path);
  auto tx = must(velto::Transaction::begin(db, "BEGIN IMMEDIATE"), "begin");
  const std::string id = fmt::format("D{}", conversation), time = store_bench::at(conversation * 30 + k);
  const std::string text = fmt::format("message {} of conversation {}, with some ordinary text in it", k, conversation);
  must(db.execute("INSERT INTO messages (platform, conversation_id, message_id, account_id, sender_id, sender_name, "
                  "text, timestamp, is_from_me) VALUES ('slack', ?1, ?2, 'A1', ?3, ?4, ?5, ?6, 0)",
                  id, fmt::format("{}-bare{}", id, k), fmt::format("U{}", conversation),
                  fmt::format("Person {}", conversation), text, time),
       "insert message");
  must(db.execute("UPDATE conversations SET last_message_text = ?2, last_message_at = ?3, last_activity_at = ?3, "
                  "updated_at = datetime('now') WHERE platform = 'slack' AND conversation_id = ?1",
                  id, text, time),
       "update conversation");
  must(tx.commit(), "commit");
}

// ---- the rows ----------------------------------------------------------------------------

// The host and velto-mcp with empty input on the same store: wall time and peak resident.
void host_start(const Programs& p, const Options& o, int stored, std::vector<std::string>& lines) {
  std::vector<double> app_ms, mcp_ms, app_kib, mcp_kib;
  for (int r = 0; r < o.runs; ++r) {
    app_ms.push_back(run_child(p, {p.app, "--native-messaging"}, {}, false).ms);
    mcp_ms.push_back(run_child(p, {p.mcp}, {}, false).ms);
    app_kib.push_back(static_cast<double>(run_child(p, {p.app, "--native-messaging"}, {}, true).peak_kib));
    mcp_kib.push_back(static_cast<double>(run_child(p, {p.mcp}, {}, true).peak_kib));
  }
  const double am = median(app_ms), mm = median(mcp_ms), ak = median(app_kib) / 1024, mk = median(mcp_kib) / 1024;
  lines.push_back(fmt::format("| {} conversations, wall | {:.1f} ms | {:.1f} ms | {:.2f}x |", thousands(stored), am,
                              mm, am / mm));
  lines.push_back(fmt::format("| {} conversations, peak resident | {:.1f} MiB | {:.1f} MiB | {:.2f}x |",
                              thousands(stored), ak, mk, ak / mk));
}

struct DeliveryFigures {
  double bare, delivery, in_process, just_written = 0, just_written_bare = 0;
};

// One new message through a fresh host right after the store was written (as right after
// a large first sync), beside the same baseline.
std::pair<double, double> just_written(const Programs& p, const Options& o, int stored, int& next_message) {
  std::vector<double> bare, delivery;
  for (int r = 0; r < o.runs; ++r) {
    const int target = (r * 6007 + 11) % stored;
    bare.push_back(baseline_write(p, frame(data_message((target + 3) % stored, 1, 1, next_message++)), "", 1).ms);
    delivery.push_back(deliver(p, frame(data_message(target, 1, 1, next_message++)), 1, false).ms);
  }
  return {median(delivery), median(bare)};
}

// One new message through a fresh host, its store written long before, beside the bare
// write on a fresh connection.
DeliveryFigures new_message(const Programs& p, const Options& o, const Base& base, int stored, int& next_message) {
  std::vector<double> bare, delivery, in_process;
  for (int r = 0; r < o.runs; ++r) {
    const int target = (r * 7919) % stored;
    auto t = Clock::now();
    bare_write(base.db_path(), target, next_message++);
    in_process.push_back(ms_since(t));
    bare.push_back(baseline_write(p, frame(data_message((target + 3) % stored, 1, 1, next_message++)), "", 1).ms);

    delivery.push_back(deliver(p, frame(data_message((target + 1) % stored, 1, 1, next_message++)), 1, false).ms);
  }
  return {median(bare), median(delivery), median(in_process)};
}

// One step's median, as a line of a list of stages.
template <class F>
void stage(const char* what, int runs, F&& step) {
  std::vector<double> v;
  for (int r = 0; r < runs; ++r) {
    auto t = Clock::now();
    step();
    v.push_back(ms_since(t));
  }
  fmt::print("- {}: {:.2f} ms\n", what, median(v));
}

// Where a delivery spends its time, in this process, on the largest store.
void delivery_stages(const Options& o, int stored, int& next_message) {
  fmt::print("\nWhere a delivery's time goes on the store of {} conversations (in process, median):\n\n",
             thousands(stored));
  auto time_of = [&](const char* what, auto&& step) { stage(what, o.runs, step); };
  time_of("the opening (init)", [&] { (void)must(local_state::init(), "open"); });
  auto db = must(local_state::init(), "open");
  time_of("ingest of one message, connection open", [&] {
    Json doc = store_bench::document(next_message % stored, 1, 1, next_message, {.id_like_names = true});
    must(local_state::ingest_velto_json(db, doc), "deliver");
    ++next_message;
  });
  time_of("opaque person names, whole store", [&] { (void)local_state::repair_opaque_person_names(db); });
  time_of("sender names, whole store", [&] { (void)local_state::repair_people_names_from_messages(db); });
  time_of("whole-store repair (the desktop's start)", [&] { must(local_state::repair_whole_store(db), "repair"); });
  std::fflush(stdout);
}

// The stores of growing size: host start and one new message at each.
void store_rows(const Programs& p, const Options& o) {
  Base base;
  std::vector<std::string> start_lines;
  std::vector<std::pair<int, DeliveryFigures>> deliveries;
  int stored = 0, next_message = kPerConversation;
  for (int size : {1'000, 10'000, 50'000}) {
    size = std::max(kPerDocument, o.quick ? size / 10 : size);
    while (stored < size) {
      auto db = must(local_state::init(), "open");
      Json doc = store_bench::document(stored, kPerDocument, kPerConversation, 0, {.id_like_names = true});
      must(local_state::ingest_velto_json(db, doc), "ingest");
      stored += kPerDocument;
    }
    const auto [recent, recent_bare] = just_written(p, o, stored, next_message);
    // Rows written well before the deliveries, as between two days of use.
    {
      auto db = must(local_state::init(), "open");
      for (const char* table : {"conversations", "people", "person_handles"})
        must(db.exec(fmt::format("UPDATE {} SET updated_at = datetime(updated_at, '-2 days')", table)), "age");
      // The ageing is no write of a user's: what it queued was repaired already.
      must(local_state::repair_written_rows(db), "drain");
      must(db.exec("PRAGMA wal_checkpoint(TRUNCATE)"), "checkpoint");
    }
    host_start(p, o, stored, start_lines);
    deliveries.emplace_back(stored, new_message(p, o, base, stored, next_message));
    deliveries.back().second.just_written = recent;
    deliveries.back().second.just_written_bare = recent_bare;
  }

  heading("Host start, empty input", "`app --native-messaging`", "`velto-mcp`, same store");
  for (const auto& l : start_lines) fmt::print("{}\n", l);
  heading("One new message through a fresh host (ms)", "host, whole process",
          "`velto_bench_baseline`, whole process: the frame parsed, the message inserted and its conversation "
          "updated");
  for (const auto& [size, f] : deliveries) {
    row(thousands(size) + " conversations", f.delivery, f.bare, "ms");
    check(fmt::format("one new message, {} conversations, rows written long before", thousands(size)),
          f.delivery / f.bare, 3, "x");
  }
  heading("The same, right after the store was written (ms)", "host, whole process", "same baseline");
  for (const auto& [size, f] : deliveries) {
    row(thousands(size) + " conversations", f.just_written, f.just_written_bare, "ms");
    check(fmt::format("one new message, {} conversations, right after they were written", thousands(size)),
          f.just_written / f.just_written_bare, 3, "x");
  }
  fmt::print("\nThe same write in this process on a fresh plain connection (no process start, no frame): ");
  for (size_t i = 0; i < deliveries.size(); ++i)
    fmt::print("{}{:.1f} ms at {}", i ? ", " : "", deliveries[i].second.in_process, thousands(deliveries[i].first));
  fmt::print(".\n");
  delivery_stages(o, stored, next_message);
}

// A document of 10,000 messages (500 conversations of 20) through a fresh host.
void document_row(const Programs& p, const Options& o) {
  Base base;
  const int conversations = o.quick ? 50 : kPerDocument;
  const uint64_t messages = uint64_t(conversations) * kPerConversation;
  std::vector<double> host, bare, in_process;
  for (int r = 0; r < o.runs; ++r) {
    const std::string text = data_message(r * conversations, conversations, kPerConversation, 0);
    in_process.push_back([&] {
      auto t = Clock::now();
      parse_and_insert(base.db_path(), text, r);
      return ms_since(t);
    }());
    const std::string bytes = frame(text);
    bare.push_back(baseline_write(p, bytes, fmt::format("whole{}-", r), messages).ms);
    host.push_back(deliver(p, bytes, messages, false).ms);
  }
  heading(fmt::format("A document of {} messages through a fresh host (ms)",
                      thousands(conversations * kPerConversation)),
          "host, whole process",
          "`velto_bench_baseline`, whole process: JSON parse + SQLite insert of the same rows, one transaction");
  row("new conversations, empty store", median(host), median(bare), "ms");
  check(fmt::format("a document of {} messages", thousands(conversations * kPerConversation)),
        median(host) / median(bare), 1.5, "x");
  fmt::print("\nThe same parse and insert in this process on a fresh plain connection: {:.1f} ms.\n",
             median(in_process));
}

// Conversations first..first+count-1 of `per` messages each, inserted straight; their
// activity in 2019 when `older`, so they fall outside the snapshot.
void fill(velto::Db& db, int first, int count, int per, bool older) {
  const std::string year = older ? "2019" : "2026";
  bench_store::fill(
      db, first, count, per,
      [&](int i) { return fmt::format("{}-11-{:02}T{:02}:{:02}:00Z", year, 1 + i % 28, i % 24, i % 60); },
      [&](int i, int j) {
        return fmt::format("{}-10-{:02}T{:02}:{:02}:{:02}Z", year, 1 + j / 24 % 28, j % 24, j % 60, i % 60);
      });
  // A store in use, repaired as the ingest would have at the writes, its log folded back
  // into the file.
  must(local_state::repair_written_rows(db), "repair");
  must(db.exec("PRAGMA wal_checkpoint(TRUNCATE)"), "checkpoint");
}

long status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + std::strlen(key), nullptr, 10);
  return -1;
}

struct BuildFigures {
  double ms;
  double cpu_ms;
  size_t size;
  double peak_mib;  // this process's growth while building
};

// The snapshot built and serialised in this process on an open connection.
BuildFigures in_process_build(velto::Db& db, const Options& o) {
  std::vector<double> ms, cpu;
  size_t size = 0;
  long peak = 0;
  auto cpu_now = [] {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto of = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return of(u.ru_utime) + of(u.ru_stime);
  };
  for (int r = 0; r < o.runs; ++r) {
    // freed heap from the run before goes back first, so each run's growth is its own
    malloc_trim(0);
    const long before = status_kib("VmRSS:");
    std::ofstream("/proc/self/clear_refs") << "5";  // resets VmHWM
    const double c = cpu_now();
    auto t = Clock::now();
    auto text = must(commands::db_velto_data_json(db), "snapshot");
    ms.push_back(ms_since(t));
    cpu.push_back(cpu_now() - c);
    peak = std::max(peak, status_kib("VmHWM:") - before);
    size = text.size();
  }
  return {median(ms), median(cpu), size, peak / 1024.0};
}

// load_conversations over 1,000 conversations of 100 messages: the harness, a whole process
// as the page reaches it, beside the in-process build.
void snapshot_row(const Programs& p, const Options& o) {
  Base base;
  const int conversations = o.quick ? 100 : 1000;
  auto db = must(local_state::init(), "open");
  fill(db, 0, conversations, 100, false);
  const BuildFigures built = in_process_build(db, o);

  std::vector<double> command, harness;
  for (int r = 0; r < o.runs; ++r) {
    auto t = Clock::now();
    (void)must(commands::load_conversations(), "load_conversations");
    command.push_back(ms_since(t));
  }
  const std::string input = std::string(R"({"cmd":"load_conversations"})") + "\n";
  size_t answer = 0;
  for (int r = 0; r < o.runs; ++r) {
    ChildRun run = run_child(p, {p.harness, "--base", base.dir.path().string()}, input, false);
    // the ready line, then the answer
    const std::string_view out = last_output(run);
    const size_t at = out.find("\n{\"ok\":\"");
    if (at == std::string_view::npos) {
      fmt::print(stderr, "the harness answered no snapshot: {:.200}\n", out);
      std::exit(1);
    }
    answer = out.size() - at - 1;
    harness.push_back(run.ms);
  }
  heading(fmt::format("`load_conversations`, {} conversations x 100 messages (ms)", thousands(conversations)),
          "command harness, whole process", "the snapshot built in process");
  row(fmt::format("answer {:.1f} MiB, snapshot {:.1f} MiB", answer / 1048576.0, built.size / 1048576.0),
      median(harness), built.ms, "ms");
  fmt::print("\nIn process: the build took {:.1f} ms of CPU and grew this process by {:.1f} MiB at peak; "
             "`load_conversations` itself (its opening and name repairs included) {:.1f} ms.\n",
             built.cpu_ms, built.peak_mib, median(command));
  fmt::print("\nWhere `load_conversations` spends its time in process (median):\n\n");
  stage("the opening (init) of its own connection", o.runs, [] { (void)must(local_state::init(), "open"); });
  {
    auto fresh = must(local_state::init(), "open");
    stage("the legacy bridge files", o.runs, [&] { (void)commands::ingest_legacy_bridge_files(fresh); });
    stage("opaque person names, whole store", o.runs, [&] { (void)local_state::repair_opaque_person_names(fresh); });
    stage("sender names, whole store", o.runs, [&] { (void)local_state::repair_people_names_from_messages(fresh); });
    stage("whole-store repair (the harness's setup step, as the desktop's start)", o.runs,
          [&] { must(local_state::repair_whole_store(fresh), "repair"); });
  }
  stage("the build on a fresh connection", o.runs, [] {
    auto fresh = must(local_state::init(), "open");
    (void)must(commands::db_velto_data_json(fresh), "snapshot");
  });
  if (!o.quick) {
    fill(db, conversations, 4 * conversations, 100, true);
    const BuildFigures more = in_process_build(db, o);
    fmt::print("\nWith {} older conversations outside the snapshot (400,000 more messages): build {:.1f} ms, "
               "{:.1f} MiB, peak +{:.1f} MiB.\n",
               thousands(4 * conversations), more.ms, more.size / 1048576.0, more.peak_mib);
  }
  std::fflush(stdout);
}

// One frame of 320,000 messages, as large as the host takes: the host's peak resident.
void frame_row(const Programs& p, const Options& o) {
  const int conversations = o.quick ? 1'600 : 16'000;
  const std::string text = large_data_message(conversations, kPerConversation);
  if (text.size() > kMaxFrame) {
    fmt::print(stderr, "the document is {} bytes, above the frame limit\n", text.size());
    std::exit(1);
  }
  const std::string bytes = frame(text);
  std::vector<double> kib, ms;
  for (int r = 0; r < (o.quick ? 1 : std::min(o.runs, 3)); ++r) {
    Base fresh;
    ChildRun run = deliver(p, bytes, uint64_t(conversations) * kPerConversation, true);
    kib.push_back(static_cast<double>(run.peak_kib));
    ms.push_back(run.ms);
  }
  const double frame_mib = text.size() / 1048576.0;
  heading(fmt::format("One frame of {} messages through a fresh host (MiB)",
                      thousands(conversations * kPerConversation)),
          "host's peak resident (VmHWM)", "the frame's size");
  row(fmt::format("a new store; the delivery took {:.0f} ms", median(ms)), median(kib) / 1024, frame_mib, "MiB");
  check("peak resident of one large frame, to the frame", median(kib) / 1024 / frame_mib, 4, "x");
}

// The lines of a child bench program that carry a figure: "name   X ms  (N rows)", or the
// window's "| name | X ms |".
std::vector<std::pair<std::string, double>> figures_of(std::string_view out) {
  std::vector<std::pair<std::string, double>> found;
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    if (end == std::string_view::npos) end = out.size();
    std::string_view line = out.substr(at, end - at);
    at = end + 1;
    size_t ms = line.find(" ms  (");
    if (ms == std::string_view::npos) ms = line.find(" ms |");
    if (ms == std::string_view::npos) continue;
    size_t num = line.rfind(' ', ms - 1);
    if (num == std::string_view::npos) continue;
    const std::string value(line.substr(num + 1, ms - num - 1));
    char* rest = nullptr;
    const double v = std::strtod(value.c_str(), &rest);
    if (rest == value.c_str()) continue;
    std::string_view name = line.substr(0, num);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    found.emplace_back(std::string(name), v);
  }
  return found;
}

// The person layer's reads over 20,000 people (people_bench), best of at least 10 runs
// (--quick: of --runs): a read of a few milliseconds moves between two runs by as much.
void people_rows(const Programs& p, const Options& o) {
  const int runs = o.quick ? o.runs : std::max(o.runs, 10);
  const ChildRun run = run_child(p, {p.people, std::to_string(runs)}, {}, false);
  const auto figures = figures_of(last_output(run));
  const std::pair<std::string_view, double> limits[] = {
      {"list_people(\"primary\", 1000)", 10},
      {"list_people(\"all\", 20000)", 50},
      {"person_summary", 5},
      {"first sync_person_merge_suggestions(50)", 5},
  };
  fmt::print("\n### The person layer over 20,000 people (`people_bench`, best of {} runs, ms)\n\n"
             "| read | Velto | target |\n|---|---|---|\n",
             runs);
  for (const auto& [name, ms] : figures) {
    double limit = 0;
    for (const auto& [n, l] : limits)
      if (n == name) limit = l;
    fmt::print("| `{}` | {:.2f} ms | {} |\n", name, ms, limit > 0 ? fmt::format("< {:.0f} ms", limit) : "-");
    if (limit > 0) check(fmt::format("`{}` over 20,000 people", name), ms, limit, "ms");
  }
  // The page's JSON of the whole list: its text may add at most half the read.
  const auto ms_of = [&](std::string_view name) {
    for (const auto& [n, ms] : figures)
      if (n == name) return ms;
    return 0.0;
  };
  const double read = ms_of("list_people(\"all\", 20000)"), page = ms_of("the page's JSON of list_people(\"all\")");
  if (read > 0 && page > 0) {
    fmt::print("| the page's JSON to `list_people(\"all\", 20000)` | {:.2f}x | <= 1.50x |\n", page / read);
    check("the page's JSON of `list_people(\"all\")` to the list alone", page / read, 1.5, "x");
  }
  std::fflush(stdout);
}

// The window's first painted Inbox at 200 and 5,000 conversations (window_bench).
void window_rows(const Programs& p, const Options& o) {
  if (p.window.empty()) {
    fmt::print("\nThe window's rows need the build with the window (VELTO_BUILD_GUI).\n");
    return;
  }
  const ChildRun run = run_child(p, {p.window, "--runs", std::to_string(o.runs)}, {}, false);
  const auto figures = figures_of(last_output(run));
  fmt::print("\n### The window's first painted Inbox, from the start (`window_bench`, median of {} runs)\n\n"
             "{}\n",
             o.runs, last_output(run));
  double small = 0, large = 0;
  for (const auto& [name, ms] : figures) {
    if (name.find("5,000") != std::string::npos) large = ms;
    else if (name.find("200") != std::string::npos) small = ms;
  }
  if (small > 0 && large > 0) check("first painted Inbox, 5,000 conversations to 200", large / small, 1.3, "x");
}

// The first Gmail sync of 40 threads (10 of two messages) through the command harness, gog
// answering each call after 0.5 s (the fake gog): its reads one after another (--gog-reads 1,
// as before) against side by side (the default), in one run. Median of up to 3 runs each.
void gmail_sync_row(const Programs& p, const Options& o) {
  constexpr int kThreads = 40, kPairs = 10, kPauseMs = 500;
  const std::string inbox = "me@x.com";
  const std::vector<std::string> account = {"--account=" + inbox, "--json", "gmail"};
  auto call = [&](std::vector<std::string> rest) {
    rest.insert(rest.begin(), account.begin(), account.end());
    return rest;
  };
  auto rule = [&](const std::vector<std::string>& argv, const Json& out) {
    return Json{{"argv", argv}, {"stdout", out.dump()}, {"sleep_ms", kPauseMs}};
  };
  Json threads = Json::array(), rules = Json::array();
  rules.push_back(rule({"--json", "version"}, {{"version", "0.37.0"}}));
  int messages = 0;
  for (int i = 0; i < kThreads; ++i) {
    const std::string id = fmt::format("t{:02}", i);
    std::vector<std::string> ids = {id};
    if (i < kPairs) ids.push_back(id + "-reply");
    threads.push_back({{"id", id}, {"messageCount", ids.size()}, {"subject", "Subject " + id}});
    if (ids.size() > 1) {
      rules.push_back(rule(call({"thread", "get", id}),
                           {{"thread", {{"id", id}, {"messages", {{{"id", ids[0]}}, {{"id", ids[1]}}}}}}}));
    }
    for (const auto& mid : ids) {
      rules.push_back(rule(call({"get", mid, "--format=full"}),
                           {{"headers", {{"from", fmt::format("Sender {} <s{}@y.com>", i, i)}, {"to", inbox}}},
                            {"body", "A few lines of mail for " + mid},
                            {"message", {{"id", mid}, {"threadId", id}, {"internalDate", std::to_string(1740821400000 + i)},
                                         {"labelIds", {"INBOX", "UNREAD"}}}}}));
      ++messages;
    }
  }
  rules.push_back(rule(call({"search", "newer_than:3d", "--max=50"}), {{"threads", threads}}));
  velto_testing::TempDir gog_dir;
  const fs::path script = gog_dir.path() / "gog-script.json";
  velto_testing::write_file(script, rules.dump());
  velto_testing::ScopedEnv bin{"VELTO_GOG_BIN", VELTO_FAKE_GOG}, script_env{"VELTO_FAKE_GOG_SCRIPT", script.string()},
      log_env{"VELTO_FAKE_GOG_LOG", std::nullopt}, version_env{"VELTO_FAKE_GOG_VERSION", std::nullopt};
  const std::string input = std::string(R"({"cmd":"sync_email","args":{}})") + "\n";
  const std::string synced = fmt::format("Synced {} new email thread(s) ({} message(s))", kThreads, messages);
  auto sync = [&](size_t reads_at_once) {
    Base base;
    auto db = must(local_state::init(), "open");
    must(local_state::ensure_local_connection(db, "email", inbox, "Gmail", inbox, "email:" + inbox), "connect");
    ChildRun run = run_child(p, {p.harness, "--base", base.dir.path().string(), "--gog-reads",
                                 std::to_string(reads_at_once)}, input, false);
    if (last_output(run).find(synced) == std::string_view::npos) {
      fmt::print(stderr, "the harness did not sync the mail: {:.300}\n", last_output(run));
      std::exit(1);
    }
    return run.ms / 1000;
  };
  std::vector<double> before, now;
  for (int r = 0; r < (o.quick ? 1 : std::min(o.runs, 3)); ++r) {
    before.push_back(sync(1));
    now.push_back(sync(4));
  }
  const int runs = 2 + kPairs + messages;
  heading(fmt::format("The first Gmail sync, {} threads, gog answering after {} ms a call (s)", kThreads, kPauseMs),
          "reads side by side (4 gog at most)", "one after another");
  row(fmt::format("command harness, {} gog runs", runs), median(now), median(before), "s");
  check("first Gmail sync of 40 threads, side by side to one after another", median(now) / median(before), 1.0 / 3, "x");
}

// The first Gmail sync of one thread of 1 MiB HTML messages, each stored as at most 32 KB,
// through the command harness: its peak resident at 300 messages against 40. What the sync
// holds should follow what it stores, not what gog printed. Median of up to 3 runs each.
void gmail_memory_row(const Programs& p, const Options& o) {
  constexpr int kFew = 40, kMany = 300;
  const std::string inbox = "me@x.com";
  const std::vector<std::string> account = {"--account=" + inbox, "--json", "gmail"};
  auto call = [&](std::vector<std::string> rest) {
    rest.insert(rest.begin(), account.begin(), account.end());
    return rest;
  };
  const std::string paragraph =
      "<p>A paragraph of a long newsletter, <b>bold</b> in places, with a <a href=\"https://example.com/\">link"
      "</a> &amp; an entity or two &mdash; as such mail has.</p>\n";
  std::string html = "<!DOCTYPE html><html><head><title>Letter</title></head><body>\n";
  while (html.size() + paragraph.size() + 16 <= (size_t{1} << 20)) html += paragraph;
  html += "</body></html>";
  // Every message read answers the same letter; the ids come from the calls.
  const Json letter = {{"headers", {{"from", "News <news@y.com>"}, {"to", inbox}, {"subject", "Letter"}}},
                       {"body", html},
                       {"message", {{"threadId", "t0"}, {"internalDate", "1740821400000"}, {"labelIds", {"INBOX"}}}}};
  velto_testing::TempDir gog_dir;
  const fs::path script = gog_dir.path() / "gog-script.json";
  velto_testing::ScopedEnv bin{"VELTO_GOG_BIN", VELTO_FAKE_GOG}, script_env{"VELTO_FAKE_GOG_SCRIPT", script.string()},
      log_env{"VELTO_FAKE_GOG_LOG", std::nullopt}, version_env{"VELTO_FAKE_GOG_VERSION", std::nullopt};
  const std::string input = std::string(R"({"cmd":"sync_email","args":{}})") + "\n";
  auto peak_mib = [&](int messages) {
    Json ids = Json::array();
    for (int i = 0; i < messages; ++i) ids.push_back({{"id", fmt::format("m{:03}", i)}});
    const Json rules = Json::array(
        {{{"argv", {"--json", "version"}}, {"stdout", Json{{"version", "0.37.0"}}.dump()}},
         {{"argv", call({"search", "newer_than:3d", "--max=50"})},
          {"stdout", Json{{"threads", {{{"id", "t0"}, {"messageCount", messages}, {"subject", "Letters"}}}}}.dump()}},
         {{"argv", call({"thread", "get", "t0"})}, {"stdout", Json{{"thread", {{"id", "t0"}, {"messages", ids}}}}.dump()}},
         {{"argv", call({"get"})}, {"prefix", true}, {"stdout", letter.dump()}}});
    velto_testing::write_file(script, rules.dump());
    const std::string synced = fmt::format("Synced 1 new email thread(s) ({} message(s))", messages);
    std::vector<double> kib;
    for (int r = 0; r < (o.quick ? 1 : std::min(o.runs, 3)); ++r) {
      Base base;
      auto db = must(local_state::init(), "open");
      must(local_state::ensure_local_connection(db, "email", inbox, "Gmail", inbox, "email:" + inbox), "connect");
      ChildRun run = run_child(p, {p.harness, "--base", base.dir.path().string()}, input, true);
      if (last_output(run).find(synced) == std::string_view::npos) {
        fmt::print(stderr, "the harness did not sync the mail: {:.300}\n", last_output(run));
        std::exit(1);
      }
      kib.push_back(static_cast<double>(run.peak_kib));
    }
    return median(kib) / 1024;
  };
  const double few = peak_mib(kFew), many = peak_mib(kMany);
  heading("The first Gmail sync of one thread of 1 MiB HTML messages, peak resident (MiB)",
          fmt::format("{} messages", kMany), fmt::format("{} messages", kFew));
  row("command harness, whole process", many, few, "MiB");
  check(fmt::format("peak resident of a first Gmail sync of 1 MiB messages, {} to {}", kMany, kFew), many / few, 1.5,
        "x");
}

// The window's web process at rest in each view, onboarding included (`window_bench --idle`):
// its share of one core over 10 s that start 5 s after the view is shown.
void idle_window_rows(const Programs& p) {
  if (p.window.empty()) return;
  const ChildRun run = run_child(p, {p.window, "--idle"}, {}, false);
  const std::string_view out = last_output(run);
  fmt::print("\n### The idle window: its web process's CPU while each view rests (`window_bench --idle`)\n\n"
             "| view | share of one core |\n|---|---|\n");
  constexpr std::string_view kPrefix = "| idle web process, ", kUnit = " % of one core |";
  for (size_t at = 0; at < out.size();) {
    size_t end = out.find('\n', at);
    if (end == std::string_view::npos) end = out.size();
    const std::string_view line = out.substr(at, end - at);
    at = end + 1;
    const size_t unit = line.find(kUnit);
    if (!line.starts_with(kPrefix) || unit == std::string_view::npos) continue;
    const std::string_view view = line.substr(kPrefix.size(), line.find(" | ", kPrefix.size()) - kPrefix.size());
    const size_t num = line.rfind(' ', unit - 1) + 1;
    const double share = std::strtod(std::string(line.substr(num, unit - num)).c_str(), nullptr);
    fmt::print("| {} | {:.1f} % |\n", view, share);
    check(fmt::format("idle window, {}: web process's share of one core", view), share, 3, "%");
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  bool runs_given = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      o.quick = true;
    } else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      o.runs = std::max(1, std::atoi(argv[++i]));
      runs_given = true;
    } else {
      fmt::print(stderr, "usage: {} [--quick] [--runs N]\n", argv[0]);
      return 2;
    }
  }
  if (o.quick && !runs_given) o.runs = 3;
  std::signal(SIGPIPE, SIG_IGN);  // a host that stops reading fails the write, not the bench
  const Programs programs;
  velto_testing::TestHome home;  // HOME and TMPDIR for this process and every child
  (void)out_buffer();

  fmt::print("# velto_bench{}: medians of {} runs\n", o.quick ? " --quick" : "", o.runs);
  store_rows(programs, o);
  document_row(programs, o);
  snapshot_row(programs, o);
  frame_row(programs, o);
  people_rows(programs, o);
  window_rows(programs, o);
  gmail_sync_row(programs, o);
  gmail_memory_row(programs, o);
  idle_window_rows(programs);
  print_targets();
  return 0;
}
