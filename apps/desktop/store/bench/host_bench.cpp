// Deliveries through a fresh host process (`app --native-messaging`, started for each run on
// a fresh store with the Slack connection declared): (a) one frame of nearly 64 MiB (about
// 320,000 messages), its time and the process's peak resident size (VmHWM) as a
// multiple of the frame, with the largest anonymous and file-backed parts sampled; (b) a document of 10,000 messages, its time beside the baseline of
// parsing the same text and inserting the same rows in one transaction in this process.
// Both are also taken through "tree": this program started again as a host that parses the
// frame whole and ingests the parsed value, as the host did before it read a delivery a
// conversation at a time.
// Usage: host_bench [runs [app]]   (runs per figure, default 5; the app built beside it)
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <string>
#include <vector>

#include "bench_documents.h"
#include "local_state/connections.h"
#include "local_state/ingest.h"
#include "local_state/open.h"
#include "velto/fd.h"
#include "velto/wait.h"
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
  // The largest anonymous and file-backed resident sizes seen while it ran (sampled).
  double anon_mib = 0, file_mib = 0;
};

// The "Rss..." line's size in MiB, from /proc/<pid>/status.
double status_mib(const std::string& status, std::string_view key) {
  const size_t at = status.find(key);
  return at == std::string::npos ? 0 : std::atof(status.c_str() + at + key.size()) / 1024.0;
}

bool read_exact(int fd, char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::read(fd, data, size);
    if (n <= 0) return false;
    data += n;
    size -= size_t(n);
  }
  return true;
}

// One frame of the host's output.
std::optional<std::string> read_reply(int fd) {
  uint32_t length = 0;
  if (!read_exact(fd, reinterpret_cast<char*>(&length), 4)) return std::nullopt;
  std::string body(length, '\0');
  if (!read_exact(fd, body.data(), length)) return std::nullopt;
  return body;
}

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
  Run r;
  std::jthread sampler([&r, pid](std::stop_token stop) {
    const std::string path = fmt::format("/proc/{}/status", pid);
    // From the first sample on, the child has become the host.
    while (velto::wait_or_stop(stop, std::chrono::milliseconds(20))) {
      std::ifstream in(path);
      const std::string status((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      r.anon_mib = std::max(r.anon_mib, status_mib(status, "RssAnon:"));
      r.file_mib = std::max(r.file_mib, status_mib(status, "RssFile:") + status_mib(status, "RssShmem:"));
    }
  });
  const auto length = static_cast<uint32_t>(frame.size());
  char prefix[4];
  std::memcpy(prefix, &length, sizeof prefix);
  if (!velto::write_all(in[1], std::string_view(prefix, 4)) || !velto::write_all(in[1], frame)) {
    fmt::print(stderr, "the host did not take the frame\n");
    std::exit(1);
  }
  // The reply comes once the delivery is stored; the process, waiting for its next frame,
  // still has its peak then (a figure of its own: wait4's would count the bench's pages,
  // which the child shared until it became the host).
  for (;;) {
    auto reply = read_reply(out[0]);
    if (!reply) {
      fmt::print(stderr, "the host did not answer\n");
      std::exit(1);
    }
    if (reply->find("keepalive") == std::string::npos) break;
  }
  {
    std::ifstream in(fmt::format("/proc/{}/status", pid));
    const std::string status((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    r.peak_mib = status_mib(status, "VmHWM:");
  }
  ::close(in[1]);
  char buffer[4096];
  while (::read(out[0], buffer, sizeof buffer) > 0) {
  }
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  sampler.request_stop();
  sampler.join();
  r.ms = ms_since(start);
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
  if (!read_exact(STDIN_FILENO, body.data(), length)) return 1;
  auto document = velto::parse_json(body);
  std::string().swap(body);
  if (!document) return 1;
  for (auto& [key, platform] : (*document)["platforms"].items())
    for (auto& account : platform["accounts"]) account["chromeProfileId"] = "default";
  auto db = must(local_state::init(), "open");
  must(local_state::ingest_velto_json(db, *document), "ingest");
  const std::string ack = R"({"type":"ack"})";
  const auto size = static_cast<uint32_t>(ack.size());
  (void)velto::write_all(STDOUT_FILENO, std::string_view(reinterpret_cast<const char*>(&size), 4));
  (void)velto::write_all(STDOUT_FILENO, ack);
  char rest;
  while (::read(STDIN_FILENO, &rest, 1) > 0) {
  }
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

// A run counts only when the host stored every message.
void expect_stored(const velto_testing::TestHome& home, int messages) {
  auto db = must(velto::Db::open(home.db_path().string(), SQLITE_OPEN_READONLY), "open");
  auto st = must(db.prepare("SELECT COUNT(*) FROM messages"), "count");
  if (!st.step().value_or(false) || st.int64(0) != messages) {
    fmt::print(stderr, "the host stored {} of {} messages\n", st.int64(0), messages);
    std::exit(1);
  }
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The extension's data message of the bench's document.
std::string data_message(int conversations) {
  Json message = store_bench::document(0, conversations, 20, 0, {});
  message["type"] = "data";
  return velto::json_text(message);
}

// The largest data message of 20-message conversations whose text fits one frame.
std::string largest_frame() {
  int count = 16'000;
  for (;;) {
    std::string text = data_message(count);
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
  fmt::print("{:>6} {:>10} {:>12} {:>8} {:>10} {:>10}\n", "host", "ms", "peak MiB", "x frame", "anon MiB",
             "file MiB");
  for (const Host& host : hosts) {
    std::vector<double> ms, peak, anon, file;
    for (int r = 0; r < runs; ++r) {
      fresh_store(home);
      const Run run = through_host(host.argv, big);
      expect_stored(home, big_messages);
      ms.push_back(run.ms);
      peak.push_back(run.peak_mib);
      anon.push_back(run.anon_mib);
      file.push_back(run.file_mib);
    }
    fmt::print("{:>6} {:>10.0f} {:>12.1f} {:>8.2f} {:>10.1f} {:>10.1f}\n", host.name, median(ms), median(peak),
               median(peak) * 1048576.0 / double(big.size()), median(anon), median(file));
  }

  const std::string small = data_message(500);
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
      expect_stored(home, 10'000);
    }
    fmt::print("{:>9} {:>10.1f} ms  {:.2f}x the baseline\n", host.name, median(ms), median(ms) / median(base));
  }
  return 0;
}
