// Deliveries through a fresh host process (`app --native-messaging`, started for each run on
// a fresh store with the Slack connection declared): (a) one frame of nearly 64 MiB (about
// 320,000 messages), its time and the process's peak resident size (VmHWM, from wait4) as a
// multiple of the frame; (b) a document of 10,000 messages, its time beside the baseline of
// parsing the same text and inserting the same rows in one transaction in this process.
// Both are also taken through "tree": this program started again as a host that parses the
// frame whole and ingests the parsed value, as the host did before it read a delivery a
// conversation at a time.
// Usage: host_bench [runs [app]]   (runs per figure, default 5; the app built beside it)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_documents.h"
#include "local_state/connections.h"
#include "local_state/ingest.h"
#include "local_state/open.h"
#include "velto/fd.h"
#include "velto_testing/testing.h"

namespace {

namespace fs = std::filesystem;
using store_bench::Clock;
using store_bench::ms_since;
using store_bench::must;
using velto::Json;

constexpr uint32_t kMaxFrame = 64u * 1024 * 1024;

struct Run {
  double ms = 0;
  double peak_mib = 0;
};

// One fresh host process over one frame: the frame written, the input closed, the process
// waited for. The reply is read and dropped.
Run through_host(const std::vector<std::string>& argv, const std::string& frame) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) std::exit(1);
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) std::exit(1);
  if (pid == 0) {
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDERR_FILENO);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  const auto length = static_cast<uint32_t>(frame.size());
  char prefix[4];
  std::memcpy(prefix, &length, sizeof prefix);
  if (!velto::write_all(in[1], std::string_view(prefix, 4)) || !velto::write_all(in[1], frame)) {
    fmt::print(stderr, "the host did not take the frame\n");
    std::exit(1);
  }
  ::close(in[1]);
  char buffer[4096];
  while (::read(out[0], buffer, sizeof buffer) > 0) {
  }
  ::close(out[0]);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  Run r;
  r.ms = ms_since(start);
  r.peak_mib = usage.ru_maxrss / 1024.0;  // KiB on Linux
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fmt::print(stderr, "the host ended with status {}\n", status);
    std::exit(1);
  }
  return r;
}

// The host as it was: the frame parsed whole, then the parsed value stamped and ingested.
int tree_host() {
  char prefix[4];
  uint32_t length = 0;
  if (::read(STDIN_FILENO, prefix, 4) != 4) return 1;
  std::memcpy(&length, prefix, 4);
  std::string body(length, '\0');
  for (size_t got = 0; got < body.size();) {
    const ssize_t n = ::read(STDIN_FILENO, body.data() + got, body.size() - got);
    if (n <= 0) return 1;
    got += size_t(n);
  }
  auto document = velto::parse_json(body);
  std::string().swap(body);
  if (!document) return 1;
  for (auto& [key, platform] : (*document)["platforms"].items())
    for (auto& account : platform["accounts"]) account["chromeProfileId"] = "default";
  auto db = must(local_state::init(), "open");
  must(local_state::ingest_velto_json(db, *document), "ingest");
  return 0;
}

// A store with the Slack connection declared and nothing else.
void fresh_store(const velto_testing::TestHome& home) {
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(home.db_path().string() + suffix);
  auto db = must(local_state::init(), "open");
  must(local_state::add_connection(db, "slack", "extension", std::nullopt, std::nullopt, std::nullopt), "declare");
}

// Parsing the text and inserting its conversations and messages in one transaction: what a
// delivery costs without the host, its opening and the ingest's rules.
double baseline(const velto_testing::TestHome& home, const std::string& text) {
  fresh_store(home);
  const auto start = Clock::now();
  auto document = must(velto::parse_json(text), "parse");
  auto db = must(velto::Db::open(home.db_path().string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX), "open");
  must(db.exec("PRAGMA synchronous = NORMAL"), "synchronous");
  auto tx = must(velto::Transaction::begin(db, "BEGIN IMMEDIATE"), "begin");
  auto conversation = must(db.prepare("INSERT INTO conversations (platform, conversation_id, account_id, name, "
                                      "last_activity_at, unread_count) VALUES ('slack', ?1, ?2, ?3, ?4, ?5)"),
                           "prepare");
  auto message = must(db.prepare("INSERT INTO messages (platform, conversation_id, message_id, account_id, sender_id, "
                                 "sender_name, text, timestamp, is_from_me) VALUES ('slack', ?1, ?2, ?3, ?4, ?5, ?6, "
                                 "?7, ?8)"),
                      "prepare");
  for (const Json& c : document["platforms"]["slack"]["conversations"]) {
    const std::string id = c["conversationId"];
    conversation.reset();
    conversation.bind_all(id, c["accountId"].get<std::string>(), c["participants"][1]["name"].get<std::string>(),
                          c["lastActivityAt"].get<std::string>(), c["unreadCount"].get<int64_t>());
    must(conversation.run(), "insert conversation");
    int64_t k = 0;
    for (const Json& m : c["messages"]) {
      message.reset();
      message.bind_all(id, m.value("id", fmt::format("{}-{}", id, k++)), c["accountId"].get<std::string>(),
                       m["senderId"].get<std::string>(), m["senderName"].get<std::string>(),
                       m["text"].get<std::string>(), m["timestamp"].get<std::string>(), m["isFromMe"].get<bool>());
      must(message.run(), "insert message");
    }
  }
  must(tx.commit(), "commit");
  return ms_since(start);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The largest document of 20-message conversations whose text fits one frame.
std::string largest_frame() {
  int count = 16'000;
  for (;;) {
    std::string text = velto::json_text(store_bench::document(0, count, 20, 0, {}));
    if (text.size() <= kMaxFrame) return text;
    count = int(double(count) * kMaxFrame / double(text.size())) - 10;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--tree-host") return tree_host();
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::string app = argc > 2 ? argv[2] : VELTO_APP;
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  velto_testing::TestHome home;

  struct Host {
    const char* name;
    std::vector<std::string> argv;
  };
  const Host hosts[] = {{"app", {app, "--native-messaging"}}, {"tree", {self, "--tree-host"}}};

  const std::string big = largest_frame();
  const int big_messages = int(Json::parse(big)["platforms"]["slack"]["conversations"].size()) * 20;
  fmt::print("(a) one frame of {:.1f} MiB, {} messages, median of {} runs\n", big.size() / 1048576.0, big_messages,
             runs);
  fmt::print("{:>6} {:>10} {:>12} {:>8}\n", "host", "ms", "peak MiB", "x frame");
  for (const Host& host : hosts) {
    std::vector<double> ms, peak;
    for (int r = 0; r < runs; ++r) {
      fresh_store(home);
      const Run run = through_host(host.argv, big);
      ms.push_back(run.ms);
      peak.push_back(run.peak_mib);
    }
    fmt::print("{:>6} {:>10.0f} {:>12.1f} {:>8.2f}\n", host.name, median(ms), median(peak),
               median(peak) * 1048576.0 / double(big.size()));
  }

  const std::string small = velto::json_text(store_bench::document(0, 500, 20, 0, {}));
  fmt::print("(b) one document of 10,000 messages ({:.1f} MiB), median of {} runs\n", small.size() / 1048576.0,
             runs);
  std::vector<double> base;
  for (int r = 0; r < runs; ++r) base.push_back(baseline(home, small));
  fmt::print("{:>9} {:>10.1f} ms\n", "baseline", median(base));
  for (const Host& host : hosts) {
    std::vector<double> ms;
    for (int r = 0; r < runs; ++r) {
      fresh_store(home);
      ms.push_back(through_host(host.argv, small).ms);
    }
    fmt::print("{:>9} {:>10.1f} ms  {:.2f}x the baseline\n", host.name, median(ms), median(ms) / median(base));
  }
  return 0;
}
