// What the tests of the resident programs share: the fake programs put in place and
// scripted, the JSON-lines logs they write, read back, the log lines of this process, the
// /proc look at whether a process still runs, and a bounded wait for a condition. Not
// thread-safe, apart from Logged.
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "velto/json.h"
#include "velto/log.h"
#include "velto_testing/testing.h"
#include "velto_testing/processes.h"
#include "velto_testing/wait_until.h"

namespace connector_testing {

// Every line of the log as JSON; nothing when there is no log yet.
inline std::vector<velto::Json> read_json_lines(const std::filesystem::path& path) {
  std::vector<velto::Json> out;
  if (!std::filesystem::exists(path)) return out;
  const std::string text = velto_testing::read_file(path);
  for (size_t at = 0, nl; at < text.size(); at = nl + 1) {
    nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    if (nl > at) out.push_back(velto::Json::parse(text.substr(at, nl - at)));
  }
  return out;
}

// The values of this member in the lines that carry it, in order.
inline std::vector<velto::Json> member_values(const std::vector<velto::Json>& lines, const std::string& member) {
  std::vector<velto::Json> out;
  for (const auto& l : lines)
    if (l.contains(member)) out.push_back(l[member]);
  return out;
}

// A fake program as a test uses it: copied from its build into the test's base directory's
// bin under the real program's name, scripted through "<stem>.json" there, its log
// "<stem>.log" read back line by line. The two environment variables naming them
// (<prefix>_LOG and <prefix>_SCRIPT) stay set while the object lives.
class ScriptedFake {
 public:
  ScriptedFake(const std::filesystem::path& velto_home, const std::string& program, const std::string& stem,
               const std::string& env_prefix, std::filesystem::path built)
      : built_(std::move(built)),
        bin_(velto_home / "bin" / program),
        log_(velto_home / (stem + ".log")),
        script_(velto_home / (stem + ".json")),
        log_env_(env_prefix + "_LOG", log_.string()),
        script_env_(env_prefix + "_SCRIPT", script_.string()) {}

  // Puts the program in place (and answers with the script from then on).
  void install(const velto::Json& script = velto::Json::object()) {
    std::filesystem::create_directories(bin_.parent_path());
    // A running copy may hold the old file open: unlink it rather than write into it.
    std::filesystem::remove(bin_);
    std::filesystem::copy_file(built_, bin_);
    set_script(script);
  }
  void remove() { std::filesystem::remove(bin_); }
  void set_script(const velto::Json& script) { velto_testing::write_file(script_, script.dump()); }
  const std::filesystem::path& path() const { return bin_; }

  // Every log line so far, as JSON.
  std::vector<velto::Json> log() const { return read_json_lines(log_); }
  // The log lines that carry this member, its values in order.
  std::vector<velto::Json> logged(const std::string& member) const { return member_values(log(), member); }

 private:
  std::filesystem::path built_, bin_, log_, script_;
  velto_testing::ScopedEnv log_env_, script_env_;
};

// Every log line while it lives, "level message"; the readers log from their own threads.
class Logged {
 public:
  Logged() {
    velto::log::set_sink([this](velto::log::Level level, std::string_view, std::string_view message) {
      std::lock_guard lock(mutex_);
      lines_.push_back(std::string(velto::log::level_name(level)) + " " + std::string(message));
    });
  }
  ~Logged() { velto::log::set_sink({}); }
  Logged(const Logged&) = delete;
  Logged& operator=(const Logged&) = delete;
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  bool has(const std::string& line) {
    auto l = lines();
    return std::find(l.begin(), l.end(), line) != l.end();
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

inline bool ended(int pid) { return velto_testing::process_ended(pid); }

// The logged process ids of a fake that are still running.
inline std::vector<int> still_running(const std::vector<velto::Json>& pids) {
  std::vector<int> out;
  for (const auto& p : pids)
    if (!ended(p.get<int>())) out.push_back(p.get<int>());
  return out;
}

// Whether the condition holds within the limit (looked at again every 10 ms).
template <class F>
bool within(std::chrono::milliseconds limit, F condition) {
  return static_cast<bool>(velto_testing::wait_until(condition, limit, "the condition"));
}

}  // namespace connector_testing
