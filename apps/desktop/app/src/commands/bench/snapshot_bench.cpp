// Builds and serialises the conversation snapshot over a store of 1,000 conversations of
// 100 messages each, then again after older conversations have been added that fall
// outside the snapshot, and prints time, size and peak memory of each run. Over the first
// store it also asks the command harness for load_conversations, a whole process each time
// as the page reaches it, and prints that beside the in-process build.
// Usage: snapshot_bench [runs] [harness]   (runs per store, default 5; the best and median
// are shown; harness defaults to the one built beside the bench)
#include <fmt/format.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "commands/inbox.h"
#include "local_state/open.h"
#include "velto_testing/testing.h"

namespace {

// VmHWM, the process's peak resident set, in KiB; reset beforehand through clear_refs.
long peak_rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

long current_rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

double cpu_ms() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return ms(u.ru_utime) + ms(u.ru_stime);
}

void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

template <class T>
bool check(const velto::Result<T>& s, const char* what) {
  if (!s) fmt::print(stderr, "{}: {}\n", what, s.error());
  return bool(s);
}

// Conversations first..first+count-1, their activity times before every earlier batch's
// when `older` is set, each with `per` messages.
bool fill(velto::Db& db, int first, int count, int per, bool older) {
  auto tx = velto::Transaction::begin(db);
  if (!tx) return false;
  auto conv = db.prepare(
      "INSERT INTO conversations (platform, conversation_id, account_id, conversation_type, name, last_activity_at, "
      "unread_count, has_replied, last_message_text, last_message_at, participants_json, is_active) "
      "VALUES (?1, ?2, ?3, 'dm', ?4, ?5, ?6, 0, ?7, ?5, ?8, 1)");
  auto msg = db.prepare(
      "INSERT INTO messages (platform, conversation_id, message_id, sender_id, sender_name, text, timestamp, type, "
      "is_from_me, reactions_json) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 'text', ?8, ?9)");
  if (!conv || !msg) return false;
  const char* platforms[] = {"slack", "whatsapp", "imessage", "email", "linkedin"};
  for (int i = first; i < first + count; ++i) {
    const std::string platform = platforms[i % 5];
    const std::string cid = fmt::format("conv-{:06}", i);
    const int day = older ? 1 + (i % 28) : 1 + (i % 28);
    const std::string year = older ? "2019" : "2026";
    const std::string activity = fmt::format("{}-11-{:02}T{:02}:{:02}:00Z", year, day, i % 24, i % 60);
    conv->reset();
    conv->bind_all(platform, cid, "acct-" + platform, fmt::format("Conversation {}", i), activity, int64_t{i % 7},
                   fmt::format("Last words in conversation {}", i),
                   fmt::format(R"([{{"id":"u{}","name":"Person {}"}},{{"id":"me","name":"Me"}}])", i, i));
    if (!check(conv->run(), "insert conversation")) return false;
    for (int j = 0; j < per; ++j) {
      msg->reset();
      const bool mine = j % 3 == 0;
      msg->bind_all(platform, cid, fmt::format("{}-m{:04}", cid, j), mine ? "me" : fmt::format("u{}", i),
                    mine ? "Me" : fmt::format("Person {}", i),
                    fmt::format("Message {} of conversation {}: a line of ordinary length to stand for a chat "
                                "message.", j, i),
                    fmt::format("{}-10-{:02}T{:02}:{:02}:{:02}Z", year, 1 + j / 24 % 28, j % 24, j % 60, i % 60),
                    int64_t{mine ? 1 : 0}, j % 10 == 0 ? std::optional<std::string>(R"([{"emoji":"+1","count":2}])")
                                                       : std::optional<std::string>());
      if (!check(msg->run(), "insert message")) return false;
    }
  }
  if (!check(tx->commit(), "commit")) return false;
  // a store in use has its log folded back into the file
  return check(db.exec("PRAGMA wal_checkpoint(TRUNCATE)"), "checkpoint");
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The median of the in-process build, for the harness line to be set beside.
double measure(velto::Db& db, const char* label, int runs) {
  std::vector<double> ms, cpu;
  size_t size = 0;
  long peak_delta = 0;
  for (int r = 0; r < runs; ++r) {
    // freed heap from the run before goes back first, so each run's growth is its own
    malloc_trim(0);
    const long base = current_rss_kib();
    reset_peak_rss();
    const double c0 = cpu_ms();
    auto t0 = std::chrono::steady_clock::now();
    auto text = commands::db_velto_data_json(db);
    auto t1 = std::chrono::steady_clock::now();
    cpu.push_back(cpu_ms() - c0);
    if (!text) {
      fmt::print(stderr, "snapshot: {}\n", text.error());
      std::exit(1);
    }
    peak_delta = std::max(peak_delta, peak_rss_kib() - base);
    size = text->size();
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  std::sort(cpu.begin(), cpu.end());
  fmt::print("{:<44} wall best {:6.1f} ms, median {:6.1f} ms; cpu best {:6.1f} ms; size {:5.2f} MiB; peak +{:.1f} MiB\n",
             label, ms.front(), ms[ms.size() / 2], cpu.front(), size / 1048576.0, peak_delta / 1024.0);
  return ms[ms.size() / 2];
}

// The command function itself, in this process: the build plus its private opening, the
// legacy-file ingest and the name repairs.
void measure_command(int runs) {
  std::vector<double> ms;
  for (int r = 0; r < runs; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    auto text = commands::load_conversations();
    auto t1 = std::chrono::steady_clock::now();
    if (!text) {
      fmt::print(stderr, "load_conversations: {}\n", text.error());
      std::exit(1);
    }
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  fmt::print("{:<44} wall median {:6.1f} ms\n", "  load_conversations, in process", median(ms));
}

// One harness process per run, from its start to the end of its answer, answering
// load_conversations. The answer is read into a buffer touched beforehand, so that the
// figure is the harness's and not this reader's.
void measure_harness(const std::string& program, const std::filesystem::path& base, double in_process, int runs) {
  std::vector<double> ms;
  std::vector<char> buffer(256u << 20, 1);
  size_t size = 0;
  const std::string input = std::string(R"({"cmd":"load_conversations"})") + "\n";
  const std::string base_text = base.string();
  for (int r = 0; r < runs; ++r) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) std::exit(1);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    for (int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&fa, fd);
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("--base"),
                    const_cast<char*>(base_text.c_str()), nullptr};
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), &fa, nullptr, argv, environ) != 0) {
      fmt::print(stderr, "harness: cannot start {}\n", program);
      std::exit(1);
    }
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    if (::write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) std::exit(1);
    ::close(in[1]);
    size_t got = 0;
    for (ssize_t n; (n = ::read(out[0], buffer.data() + got, buffer.size() - got)) > 0;) got += static_cast<size_t>(n);
    auto t1 = std::chrono::steady_clock::now();
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const std::string_view text(buffer.data(), got);
    // the ready line, then the answer
    const size_t at = text.find("\n{\"ok\":\"");
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || at == std::string_view::npos) {
      fmt::print(stderr, "harness answered no snapshot: {:.200}\n", text);
      std::exit(1);
    }
    size = got - at - 1;
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  const double m = median(ms);
  fmt::print("{:<44} wall median {:6.1f} ms; answer {:5.2f} MiB; {:.2f}x the in-process build\n",
             "  load_conversations, harness process", m, size / 1048576.0, m / in_process);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::string harness = argc > 2 ? argv[2] : VELTO_COMMAND_HARNESS;
  velto_testing::TestHome home;
  auto db = local_state::init();
  if (!db) {
    fmt::print(stderr, "open: {}\n", db.error());
    return 1;
  }
  if (!fill(*db, 0, 1000, 100, false)) return 1;
  const double in_process = measure(*db, "1,000 conversations x 100 messages", runs);
  measure_command(runs);
  measure_harness(harness, home.velto_home(), in_process, runs);
  if (!fill(*db, 1000, 4000, 100, true)) return 1;
  measure(*db, "same, plus 4,000 older conversations (400k)", runs);
  return 0;
}
