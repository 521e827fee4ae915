/*
 * Talks to a running harness line by line: the constructor waits for its ready line, then call()
 * writes a command and takes the next line that is not an event as the answer. Events met on the
 * way are kept in events_ until await_event() asks for them.
 */
#include "velto_testing/harness_session.h"

#include <stdexcept>

namespace velto_testing {

using Clock = std::chrono::steady_clock;

HarnessSession::HarnessSession(const std::string& program, const std::filesystem::path& base,
                               std::filesystem::path err_file)
    : child_(program, {"--base", base.string()}, {}, std::move(err_file)) {
  auto ready = child_.next_line(std::chrono::seconds(30));
  if (!ready || ready->find("\"ready\"") == std::string::npos)
    throw std::runtime_error("harness not ready: " + child_.err());
}

HarnessSession::~HarnessSession() {
  // The harness ends at the end of its input; one that does not is killed.
  child_.close_input();
  // After a kill, the destructor of child_ does the reaping.
  if (!child_.wait_for(std::chrono::seconds(10))) child_.kill_now();
}

std::optional<velto::Json> HarnessSession::next_answer(Clock::time_point deadline) {
  while (auto line = child_.next_line_by(deadline)) {
    auto j = velto::Json::parse(*line, nullptr, false);
    if (j.is_object() && j.contains("event")) {
      events_.push_back(std::move(j));
      continue;
    }
    return j;
  }
  return std::nullopt;
}

std::optional<velto::Json> HarnessSession::call(std::string_view name, const velto::Json& args,
                                                std::chrono::milliseconds deadline) {
  // One deadline covers the whole answer, however many events come before it.
  const auto until = Clock::now() + deadline;
  if (!child_.write(velto::Json{{"cmd", name}, {"args", args}}.dump() + "\n")) return std::nullopt;
  return next_answer(until);
}

std::optional<velto::Json> HarnessSession::await_event(std::string_view name, std::chrono::milliseconds deadline) {
  const auto until = Clock::now() + deadline;
  while (true) {
    // Kept events are searched first, oldest first, and the one returned is removed, so two events
    // of one name answer two calls.
    for (auto it = events_.begin(); it != events_.end(); ++it) {
      if ((*it)["event"] == name) {
        velto::Json e = std::move(*it);
        events_.erase(it);
        return e;
      }
    }
    auto line = child_.next_line_by(until);
    if (!line) return std::nullopt;
    auto j = velto::Json::parse(*line, nullptr, false);
    // Lines that are not events are dropped here, so an answer still due must be taken before
    // awaiting an event.
    if (j.is_object() && j.contains("event")) events_.push_back(std::move(j));
  }
}

std::string HarnessSession::err() const { return child_.err(); }

}  // namespace velto_testing
