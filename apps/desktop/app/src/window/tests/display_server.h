// Test helpers for the window's tests: child processes killed with their helpers when the
// test ends, an Xvfb of the test's own on a display it picks, bounded waits, and a folder
// holding every place the program and its toolkit write to. Not thread-safe.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "velto_testing/testing.h"
#include "velto_testing/wait_until.h"

extern char** environ;

namespace velto_window_testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Env = std::vector<std::pair<std::string, std::string>>;

// The window tests' limits stand far above what each step takes on a quiet machine (a web
// view's start there takes seconds, on a busy one far more); a step that comes sooner ends the wait.
inline bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
  return static_cast<bool>(velto_testing::wait_until(ready, limit, "the window's step", 50ms));
}

// A child process that is killed (and reaped) when the object goes away.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const Env& env, const fs::path& out, const fs::path& err,
        int keep_fd = -1) {
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) {
      std::string_view kv(*e);
      auto name = kv.substr(0, kv.find('='));
      bool replaced = name == "WAYLAND_DISPLAY" || name == "DBUS_SESSION_BUS_ADDRESS";
      for (auto& [k, v] : env) replaced = replaced || k == name;
      if (!replaced) envs.emplace_back(kv);
    }
    for (auto& [k, v] : env) envs.push_back(k + "=" + v);
    std::vector<char*> envp, args;
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_copy = argv;
    for (auto& a : argv_copy) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (keep_fd >= 0) posix_spawn_file_actions_adddup2(&fa, keep_fd, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);  // its own group: killed with its children
    posix_spawnattr_setpgroup(&attr, 0);
    if (posix_spawn(&pid_, args[0], &fa, &attr, args.data(), envp.data()) != 0) pid_ = -1;
    group_ = pid_;
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
  }
  ~Child() { stop(); }
  bool started() const { return pid_ > 0; }
  void signal(int sig) {
    if (pid_ > 0) ::kill(pid_, sig);
  }
  bool running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    return true;
  }
  // Asks the program alone to end (SIGTERM) and waits for it: its exit status, or -1 when
  // it did not end in time or ended by a signal.
  int terminate(std::chrono::milliseconds limit) {
    if (!running()) return -1;
    ::kill(pid_, SIGTERM);
    return wait_exit(limit);
  }
  // Waits for the program to end by itself: as terminate.
  int wait_exit(std::chrono::milliseconds limit) {
    if (pid_ <= 0) return -1;
    auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }
  void stop() {
    if (group_ <= 0) return;
    ::kill(-group_, SIGTERM);
    if (!wait_until([&] { return !running(); }, 5s)) {
      ::kill(-group_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    ::kill(-group_, SIGKILL);  // helpers the program left behind (the web view's processes)
    group_ = -1;
  }

 private:
  pid_t pid_ = -1;
  pid_t group_ = -1;
};

// Xvfb on a display it picks itself (-displayfd), so parallel runs never collide.
struct XServer {
  std::optional<Child> server;
  std::string name;

  bool start(const fs::path& dir) {
    int fds[2];
    if (::pipe(fds) != 0) return false;
    server.emplace(std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", "3", "-screen", "0", "1400x1000x24",
                                            "-nolisten", "tcp", "-noreset"},
                   Env{}, dir / "xvfb.out", dir / "xvfb.err", fds[1]);
    ::close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      if (::poll(&p, 1, 200) <= 0) continue;
      char buf[16];
      ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      number.append(buf, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    if (number.find('\n') == std::string::npos) return false;
    name = ":" + number.substr(0, number.find('\n'));
    return true;
  }
};

// Every folder the program and its toolkit write to, inside the test's folder.
struct Sandbox {
  velto_testing::TempDir dir;
  fs::path root() const { return dir.path(); }
  Env env() const {
    for (const char* sub : {"home", "config", "data", "cache", "state", "tmp", "run"}) fs::create_directories(root() / sub);
    ::chmod((root() / "run").c_str(), 0700);
    return {{"HOME", (root() / "home").string()},
            {"VELTO_HOME", (root() / "velto").string()},
            {"XDG_CONFIG_HOME", (root() / "config").string()},
            {"XDG_DATA_HOME", (root() / "data").string()},
            {"XDG_CACHE_HOME", (root() / "cache").string()},
            {"XDG_STATE_HOME", (root() / "state").string()},
            {"XDG_RUNTIME_DIR", (root() / "run").string()},
            {"TMPDIR", (root() / "tmp").string()},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root() / "no-bus").string()},
            {"NO_AT_BRIDGE", "1"},
            {"GDK_BACKEND", "x11"},
            {"VELTO_LOG", "debug"}};
  }
};

}  // namespace velto_window_testing
