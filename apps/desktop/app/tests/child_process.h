// Test helper: one real program as a child process that the test talks to while it runs
// (frames or lines in and out, with bounded waits), and can kill at any moment. Standard
// error goes to a file, so nothing blocks on it. One thread per child.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "velto/fd.h"
#include "velto/json.h"

extern char** environ;

namespace process_testing {

namespace fs = std::filesystem;
using Env = std::vector<std::pair<std::string, std::string>>;

// The framing the browser uses: a native-order 32-bit length, then the bytes.
inline std::string frame(std::string_view body) {
  uint32_t n = static_cast<uint32_t>(body.size());
  std::string out(reinterpret_cast<const char*>(&n), 4);
  out.append(body);
  return out;
}

class Child {
 public:
  Child(const std::string& program, const std::vector<std::string>& args, const Env& env, fs::path err_file)
      : err_file_(std::move(err_file)) {
    ::signal(SIGPIPE, SIG_IGN);  // a killed child's input must fail the write, not the test
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_file_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);  // as a browser or an agent starts it
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

    std::map<std::string, std::string> vars;
    for (char** e = environ; e && *e; ++e) {
      std::string kv(*e);
      if (auto eq = kv.find('='); eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& [k, v] : env) vars[k] = v;
    std::vector<std::string> env_text;
    for (const auto& [k, v] : vars) env_text.push_back(k + "=" + v);
    std::vector<char*> envp, argv;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> arg_text{program};
    arg_text.insert(arg_text.end(), args.begin(), args.end());
    for (auto& a : arg_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    int rc = ::posix_spawn(&pid_, program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
    if (rc != 0) {
      pid_ = -1;
      throw std::runtime_error("spawn " + program + ": " + std::strerror(rc));
    }
  }
  ~Child() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      wait();
    }
    close_input();
    if (out_ >= 0) ::close(out_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // False when the child no longer reads (it ended, or was killed).
  bool write(std::string_view bytes) { return in_ >= 0 && velto::write_all(in_, bytes); }
  void close_input() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }

  // The next frame's body within the wait; nullopt at end of output or when none came.
  std::optional<std::string> next_frame_body(std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    if (!fill(4, deadline)) return std::nullopt;
    uint32_t n = 0;
    std::memcpy(&n, buf_.data(), 4);
    if (!fill(4 + size_t{n}, deadline)) return std::nullopt;
    std::string body = buf_.substr(4, n);
    buf_.erase(0, 4 + size_t{n});
    return body;
  }
  // The next frame that is not a keepalive, parsed.
  std::optional<velto::Json> next_frame(std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (true) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      auto body = next_frame_body(std::max(left, std::chrono::milliseconds(0)));
      if (!body) return std::nullopt;
      auto j = velto::Json::parse(*body, nullptr, false);
      if (j.is_object() && j.value("type", "") == "keepalive") continue;
      return j;
    }
  }
  // The next line without its line feed.
  std::optional<std::string> next_line(std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    size_t nl;
    while ((nl = buf_.find('\n')) == std::string::npos) {
      if (!fill(buf_.size() + 1, deadline)) return std::nullopt;
    }
    std::string line = buf_.substr(0, nl);
    buf_.erase(0, nl + 1);
    return line;
  }
  // Whether anything at all arrives on standard output within the wait.
  bool output_within(std::chrono::milliseconds wait) {
    return !buf_.empty() || fill(1, std::chrono::steady_clock::now() + wait);
  }

  void kill_now() {
    if (pid_ > 0 && !status_) ::kill(pid_, SIGKILL);
  }
  // The wait status (as waitpid gives it), once the child has ended.
  int wait() {
    if (!status_) {
      int s = 0;
      while (::waitpid(pid_, &s, 0) < 0 && errno == EINTR) {
      }
      status_ = s;
    }
    return *status_;
  }
  std::string err() const {
    std::string out;
    if (FILE* f = std::fopen(err_file_.c_str(), "rb")) {
      char chunk[4096];
      size_t n;
      while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out.append(chunk, n);
      std::fclose(f);
    }
    return out;
  }

 private:
  // Reads until the buffer holds at least `want` bytes; false at end of output or deadline.
  bool fill(size_t want, std::chrono::steady_clock::time_point deadline) {
    while (buf_.size() < want) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() < 0) return false;
      pollfd p{out_, POLLIN, 0};
      int r = ::poll(&p, 1, static_cast<int>(left.count()));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      char chunk[65536];
      ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      buf_.append(chunk, static_cast<size_t>(n));
    }
    return true;
  }

  fs::path err_file_;
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string buf_;
  std::optional<int> status_;
};

}  // namespace process_testing
