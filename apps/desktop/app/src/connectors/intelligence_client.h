// The resident intelligence client: one `velto-intelligence serve` process, started once
// and reused, spoken to as a line program. Its output reader delivers answers to their
// waiters and passes "token" lines to the page as "draft-token" events; its standard error
// goes to the debug log. Requests may be made from any thread, several at once. Lock
// order: the held-client lock, then the child lock (kill at exit).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "connectors/line_program.h"
#include "core/app_state.h"
#include "velto/json.h"
#include "velto/resident_process.h"
#include "velto/result.h"

namespace connectors::intelligence {

// How long a request to the resident program waits for its answer.
inline constexpr std::chrono::seconds kDraftTimeout{30};
inline constexpr std::chrono::seconds kTriageTimeout{120};

class IntelligenceClient : public velto_app::SidecarClient {
 public:
  // Starts the looked-up program with "serve" and its reader threads; a line of its output
  // longer than `max_line` bytes is dropped.
  static velto::Result<std::shared_ptr<IntelligenceClient>> spawn(velto_app::AppHandle& app,
                                                                  size_t max_line = velto::LineReader::kMaxLine);
  // Closes the program's input (it takes that as the end); the program is not killed.
  ~IntelligenceClient() override;

  // Sends one request and waits for its answer, at most the time-out, holding no lock. A
  // time-out or a failed write ends the program before it answers.
  velto::Result<velto::Json> request(std::string_view action, const velto::Json& payload,
                                     const std::optional<std::string>& stream_id, std::chrono::milliseconds timeout);
  // SIGKILL to the program; not waited for, failures ignored.
  void kill() override;
  // No longer running: the program's group gets SIGTERM, then SIGKILL; returns once reaped.
  void end();
  bool running() const;

 private:
  IntelligenceClient() = default;

  std::unique_ptr<line_program::LineProgram> program_;
};

// The held running client, or a newly started one that replaces a dead one (which is ended
// first, then released). The held-client lock is kept while a program starts, so two callers
// never start two. A failed start keeps what was held.
velto::Result<std::shared_ptr<IntelligenceClient>> client(velto_app::SidecarState& state);

// One line of the program's output as the reader takes it: an event for the page, an
// answer for a waiter, or nothing. Exposed for its tests.
struct ReadLine {
  std::optional<velto::Json> token;  // the "draft-token" payload
  std::optional<std::pair<uint64_t, velto::Result<velto::Json>>> answer;
};
ReadLine read_line(std::string_view line);

}  // namespace connectors::intelligence
