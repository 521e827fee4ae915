// Test helper for the bridge's browser tests: Debian's Chromium in a process group of its
// own, killed by its pid, with bounded waits, and the frames our test extension echoed
// back into the activity log.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bridge_files/bridge_files.h"
#include "velto/json.h"
#include "velto_testing/testing.h"
#include "velto_testing/wait_until.h"

namespace browser_testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline constexpr const char* kChromium = "/usr/bin/chromium";
// The id Chromium derives from the "key" of the test extension's manifest.
inline constexpr const char* kExtensionId = "lffmhofeocpjilpfbjahccfjmmokackf";

// Running, that is: not gone and not a zombie left to a parent that does not reap.
inline bool process_alive(pid_t pid) {
  const std::string stat = velto_testing::read_file("/proc/" + std::to_string(pid) + "/stat");  // empty when gone
  auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// Waits for the condition, checking every 100 ms, at most `limit`.
inline bool wait_until(std::chrono::milliseconds limit, const std::function<bool()>& done) {
  return static_cast<bool>(velto_testing::wait_until(done, limit, "the browser's step", 100ms));
}

// The flags every browser test runs Chromium with, then the profile folder and the extension.
inline std::vector<std::string> chromium_args(const fs::path& user_data, const std::string& extension) {
  return {"--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
          "--disable-background-networking", "--disable-component-update", "--disable-sync",
          "--user-data-dir=" + user_data.string(), "--load-extension=" + extension,
          "--disable-extensions-except=" + extension, "about:blank"};
}

// Chromium in a process group of its own, killed by its pid when the test ends. The test
// process is the subreaper of what the browser starts (the host included), so every one of
// them is reaped here rather than left to the system.
class Browser {
 public:
  Browser(const std::vector<std::string>& args, const fs::path& log) {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    pid_ = ::fork();
    if (pid_ != 0) return;
    ::setpgid(0, 0);
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    int null_fd = ::open("/dev/null", O_RDONLY);
    if (null_fd >= 0) ::dup2(null_fd, 0);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(kChromium));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(kChromium, argv.data());
    ::_exit(127);
  }
  ~Browser() {
    stop();
    reap_all(10s);
  }
  bool started() const { return pid_ > 0; }

  // Ends the browser by its pid (and its process group), waiting at most 20 s.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGTERM);
    if (!wait_until(10s, [this] { return ::waitpid(pid_, nullptr, WNOHANG) != 0; })) {
      ::kill(-pid_, SIGKILL);
      wait_until(10s, [this] { return ::waitpid(pid_, nullptr, WNOHANG) != 0; });
    }
    pid_ = -1;
  }

  // Reaps the browser's orphans as they end; true when none is left within the limit.
  static bool reap_all(std::chrono::milliseconds limit) {
    return wait_until(limit, [] {
      while (::waitpid(-1, nullptr, WNOHANG) > 0) {
      }
      return errno == ECHILD;
    });
  }

 private:
  pid_t pid_ = -1;
};

inline std::vector<velto::Json> activity_entries(const fs::path& base) {
  std::vector<velto::Json> out;
  const std::string text = velto_testing::read_file(bridge_files::activity_log_path(base));
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) break;
    auto parsed = velto::parse_json(text.substr(start, nl - start));
    if (parsed) out.push_back(*parsed);
    start = nl + 1;
  }
  return out;
}

// What the extension echoed of the host's frames, in order.
inline std::vector<velto::Json> received_frames(const fs::path& base) {
  std::vector<velto::Json> out;
  for (const auto& entry : activity_entries(base))
    if (entry.value("action", "") == "e2e:received") out.push_back(entry["received"]);
  return out;
}

inline const velto::Json* find_frame(const std::vector<velto::Json>& frames,
                                     const std::function<bool(const velto::Json&)>& match) {
  for (const auto& f : frames)
    if (match(f)) return &f;
  return nullptr;
}

}  // namespace browser_testing
