/*
 * Answers questions about processes from /proc: whether one has ended, whether one of its threads
 * is in a sleep call, and whether another process still carries an environment entry. The two
 * timed checks look at least once, even with a limit of zero, and then poll.
 */
#include "velto_testing/processes.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace velto_testing {

namespace {

bool stat_says_ended(std::ifstream& stat) {
  std::string text;
  // No line to read means that the process is gone.
  if (!std::getline(stat, text)) return true;
  // The name in parentheses may itself hold spaces and parentheses, so the last ')' counts: in "42
  // (a) b) Z 1" the state is two characters after it. Z is a process that has ended but is not yet
  // reaped.
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

bool environ_holds(const std::filesystem::path& proc_dir, const std::string& entry) {
  std::ifstream env(proc_dir / "environ");
  const std::string text((std::istreambuf_iterator<char>(env)), std::istreambuf_iterator<char>());
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\0', at);
    if (end == std::string::npos) end = text.size();
    // Entries are separated by NUL bytes and compared whole, so "A=1" does not match "A=12".
    if (text.compare(at, end - at, entry) == 0) return true;
    at = end + 1;
  }
  return false;
}

bool any_process_with_env(const std::string& entry) {
  const std::string self = std::to_string(::getpid());
  std::error_code ec;
  for (const auto& p : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string pid = p.path().filename().string();
    // Only names that start with a digit are processes. The caller is skipped, as it may carry the
    // entry itself.
    if (pid.empty() || !std::isdigit(static_cast<unsigned char>(pid[0])) || pid == self) continue;
    std::ifstream stat(p.path() / "stat");
    if (stat_says_ended(stat)) continue;
    if (environ_holds(p.path(), entry)) return true;
  }
  return false;
}

}  // namespace

bool process_ended(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  return stat_says_ended(stat);
}

bool thread_sleeping(int pid, std::chrono::milliseconds limit) {
  namespace fs = std::filesystem;
  const auto until = std::chrono::steady_clock::now() + limit;
  const fs::path tasks = fs::path("/proc") / std::to_string(pid) / "task";
  do {
    std::error_code ec;
    for (const auto& task : fs::directory_iterator(tasks, ec)) {
      std::ifstream in(task.path() / "syscall");
      // The first field is the number of the system call the thread is blocked in; a sleep may go
      // through either of the two calls below.
      long number = -1;
      if (!(in >> number)) continue;  // "running", or gone
#ifdef SYS_nanosleep
      if (number == SYS_nanosleep) return true;
#endif
      if (number == SYS_clock_nanosleep) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

bool no_process_with_env(const std::string& entry, std::chrono::milliseconds wait) {
  const auto until = std::chrono::steady_clock::now() + wait;
  while (any_process_with_env(entry)) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace velto_testing
