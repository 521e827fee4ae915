// The resident intelligence client: one `velto-intelligence serve` process, started once
// and reused, answering requests over JSON lines. A reader thread per program delivers
// answers to their waiters and passes "token" lines to the page as "draft-token" events; a
// second thread drains the program's standard error into the debug log. Requests may be
// made from any thread, several at once. Lock order: the held-client lock, then the child
// lock (kill at exit); the input lock, then the waiters' lock (a failed write).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_state.h"
#include "velto/error.h"
#include "velto/json.h"
#include "velto/resident_process.h"
#include "velto/result.h"

namespace connectors::sidecar {

inline constexpr std::chrono::seconds kDraftTimeout{30};
inline constexpr std::chrono::seconds kTriageTimeout{120};

// The answers that a line program's requests wait for, by request id: the one reader of its
// output delivers them, and when the output ends every waiter left hears why. Any thread.
class Waiters {
 public:
  // The answer to the request `id`, once delivered.
  std::future<velto::KindResult<velto::Json>> expect(uint64_t id);
  // To the waiter of `id`; a late answer, or one for an id never sent, is dropped. The
  // program's own error is of no kind.
  void deliver(uint64_t id, velto::Result<velto::Json> answer);
  // The request will not wait any longer (a time-out, a failed write).
  void forget(uint64_t id);
  // Every waiter left hears `why`, of kind Exited: the program went before it answered.
  void fail_all(std::string_view why);

 private:
  std::mutex mutex_;
  std::map<uint64_t, std::promise<velto::KindResult<velto::Json>>> pending_;
};

class SidecarClient : public velto_app::SidecarClient {
 public:
  // Starts the looked-up program with "serve" and its reader threads; a line of its output
  // longer than `max_line` bytes is dropped.
  static velto::Result<std::shared_ptr<SidecarClient>> spawn(velto_app::AppHandle& app,
                                                             size_t max_line = velto::LineReader::kMaxLine);
  // Closes the program's input (it takes that as the end); the program is not killed.
  ~SidecarClient() override;

  // Sends one request and waits for its answer, at most the time-out, holding no lock. A
  // time-out or a failed write ends the program before it answers.
  velto::Result<velto::Json> request(std::string_view action, const velto::Json& payload,
                                     const std::optional<std::string>& stream_id, std::chrono::milliseconds timeout);
  // SIGKILL to the program; not waited for, failures ignored.
  void kill() override;
  // No longer running: the program's group gets SIGTERM, then SIGKILL; returns once reaped.
  void end();
  bool running() const;

  // What the client and its reader share; the reader may outlive the client.
  struct Shared {
    Waiters waiters;
    std::atomic<bool> running{true};
  };

 private:
  SidecarClient() = default;

  std::shared_ptr<Shared> shared_;
  std::shared_ptr<velto::ResidentProcess> process_;
  std::atomic<uint64_t> next_id_{1};
};

// The held running client, or a newly started one that replaces a dead one (which is ended
// first, then released). The held-client lock is kept while a program starts, so two callers
// never start two. A failed start keeps what was held.
velto::Result<std::shared_ptr<SidecarClient>> sidecar(velto_app::SidecarState& state);

// The answer a response line of a line program carries (WhatsApp's too): its id, a
// non-negative integer, with the "result" when "ok" is true (null without one), else the
// "error" text or `default_error`. None when "id" is anything else or the line no object.
std::optional<std::pair<uint64_t, velto::Result<velto::Json>>> answer_of(const velto::Json& line,
                                                                         std::string_view default_error);

// One line of the program's output as the reader takes it: an event for the page, an
// answer for a waiter, or nothing. Exposed for its tests.
struct ReadLine {
  std::optional<velto::Json> token;  // the "draft-token" payload
  std::optional<std::pair<uint64_t, velto::Result<velto::Json>>> answer;
};
ReadLine read_line(std::string_view line);

}  // namespace connectors::sidecar
