// A stand-in for the Google command-line tool, for tests. Appends its arguments as one JSON
// line ({"argv": [...]}) to $VELTO_FAKE_GOG_LOG, then answers from the first rule of
// $VELTO_FAKE_GOG_SCRIPT (a JSON array) whose "argv" equals its arguments, or begins them
// when the rule says "prefix": true. A rule's keys, all optional:
//   "wait_for": a path; the answer waits (up to 60 s) until it exists
//   "sleep_ms": a pause before answering
//   "stdout" / "stdout_hex" / "stderr": texts written (hex: raw bytes)
//   "stdout_filler" / "stderr_filler": that many more bytes of "x" after the text
//   "flood": "stdout" or "stderr": that stream is written without end
//   "grandchild_ms": a grandchild keeps standard output open this long after the exit
//   "holder_ms": a child keeps both output streams open this long after the exit
//   "after_ms": a pause after the output (a send that went out, then a hang)
//   "ignore_term": SIGTERM is ignored
//   "signal": after the output, the fake ends itself with this signal
//   "exit": the exit code (default 0)
// Options take their value after "=" or as the next argument, as gog's do; the rules see the
// arguments as they came. As gog does, a send or a draft that names both the message replied
// to and the thread is refused with status 2. No rule: exit 2 with "fake gog: no rule" on
// standard error.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

using nlohmann::json;

namespace {

void write_all(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t w = ::write(fd, s.data() + off, s.size() - off);
    if (w <= 0) return;
    off += static_cast<size_t>(w);
  }
}

std::string from_hex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

bool has_option(const std::vector<std::string>& args, const std::string& name) {
  return std::any_of(args.begin(), args.end(),
                     [&](const std::string& a) { return a == name || a.starts_with(name + "="); });
}

// gog's own usage errors for a send or a draft.
bool refused(const std::vector<std::string>& args) {
  auto at = std::find(args.begin(), args.end(), "gmail");
  if (at == args.end()) return false;
  const bool sends = (at + 1 != args.end() && at[1] == "send") ||
                     (at + 2 < args.end() && at[1] == "drafts" && at[2] == "create");
  if (!sends || !has_option(args, "--reply-to-message-id") || !has_option(args, "--thread-id")) return false;
  write_all(2, "use only one of --reply-to-message-id or --thread-id\n");
  return true;
}

bool matches(const json& rule, const std::vector<std::string>& args) {
  if (!rule.contains("argv")) return true;
  auto want = rule["argv"].get<std::vector<std::string>>();
  if (rule.value("prefix", false)) {
    return want.size() <= args.size() && std::equal(want.begin(), want.end(), args.begin());
  }
  return want == args;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (const char* log = std::getenv("VELTO_FAKE_GOG_LOG")) {
    std::ofstream(log, std::ios::app) << json{{"argv", args}}.dump(-1, ' ', false, json::error_handler_t::replace)
                                      << "\n";
  }
  if (refused(args)) return 2;
  json rules = json::array();
  if (const char* script = std::getenv("VELTO_FAKE_GOG_SCRIPT")) {
    std::ifstream in(script);
    std::stringstream text;
    text << in.rdbuf();
    rules = json::parse(text.str(), nullptr, false);
  }
  for (const auto& rule : rules) {
    if (!matches(rule, args)) continue;
    if (rule.value("ignore_term", false)) ::signal(SIGTERM, SIG_IGN);
    if (rule.contains("wait_for")) {
      auto path = rule["wait_for"].get<std::string>();
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      struct stat st;
      while (::stat(path.c_str(), &st) != 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    if (rule.contains("sleep_ms")) std::this_thread::sleep_for(std::chrono::milliseconds(rule["sleep_ms"].get<int>()));
    std::string out = rule.contains("stdout_hex") ? from_hex(rule["stdout_hex"].get<std::string>())
                                                  : rule.value("stdout", std::string());
    out.append(rule.value("stdout_filler", size_t{0}), 'x');
    std::string err = rule.value("stderr", std::string());
    err.append(rule.value("stderr_filler", size_t{0}), 'x');
    // Interleaved, so a reader that drains only one stream at a time blocks the other.
    size_t o = 0, e = 0;
    while (o < out.size() || e < err.size()) {
      size_t no = std::min<size_t>(out.size() - o, 4096), ne = std::min<size_t>(err.size() - e, 4096);
      write_all(1, out.substr(o, no));
      write_all(2, err.substr(e, ne));
      o += no;
      e += ne;
    }
    if (rule.contains("flood")) {
      const int fd = rule["flood"] == "stderr" ? 2 : 1;
      const std::string chunk(65536, 'f');
      while (::write(fd, chunk.data(), chunk.size()) > 0) {
      }
      return 1;
    }
    if (rule.contains("holder_ms") && ::fork() == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(rule["holder_ms"].get<int>()));
      _exit(0);
    }
    if (rule.contains("grandchild_ms") && ::fork() == 0) {
      if (::fork() == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(rule["grandchild_ms"].get<int>()));
        _exit(0);
      }
      _exit(0);
    }
    if (rule.contains("after_ms")) std::this_thread::sleep_for(std::chrono::milliseconds(rule["after_ms"].get<int>()));
    if (rule.contains("signal")) ::raise(rule["signal"].get<int>());
    return rule.value("exit", 0);
  }
  write_all(2, "fake gog: no rule\n");
  return 2;
}
