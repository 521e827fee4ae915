// Talking to the headless command harness while it runs: send one invocation and read its
// answer, or wait for a named event, each with a deadline, so a test can interleave
// commands with what background threads emit. The harness inherits this process's
// environment. One thread per session.
#pragma once

#include <chrono>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "velto/json.h"
#include "velto_testing/child.h"

namespace velto_testing {

class HarnessSession {
 public:
  // Starts the program over the base directory; standard error goes to `err_file`.
  // Throws when it cannot be started or does not say it is ready within 30 s.
  HarnessSession(const std::string& program, const std::filesystem::path& base, std::filesystem::path err_file);
  ~HarnessSession();
  HarnessSession(const HarnessSession&) = delete;
  HarnessSession& operator=(const HarnessSession&) = delete;

  // Sends {"cmd": name, "args": args} and gives its answer; nullopt when none came in time.
  std::optional<velto::Json> call(std::string_view name, const velto::Json& args,
                                  std::chrono::milliseconds deadline = std::chrono::seconds(30));
  // The next event of that name ({"event", "payload"}), also one that came before the call.
  std::optional<velto::Json> await_event(std::string_view name,
                                         std::chrono::milliseconds deadline = std::chrono::seconds(30));
  std::string err() const;
  pid_t pid() const { return child_.pid(); }

 private:
  // Reads lines until one that is not an event; events are kept for await_event.
  std::optional<velto::Json> next_answer(std::chrono::steady_clock::time_point deadline);

  Child child_;
  std::deque<velto::Json> events_;
};

}  // namespace velto_testing
