// A line program: a resident child that takes one JSON request per line on its input and
// writes its answers, and whatever else it has to say, one JSON line each on its output.
// Two threads per program: the reader hands every output line to the owner's handler and,
// when the output ends, tells every waiter that the program went; the drain hands each
// line of standard error to the owner's logger. Requests may be made from any thread,
// several at once; each answer goes to its own request by id.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "velto/error.h"
#include "velto/json.h"
#include "velto/resident_process.h"
#include "velto/result.h"

namespace connectors::line_program {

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

// The answer a response line carries: its id, a non-negative integer, with the "result"
// when "ok" is true (null without one), else the "error" text or `default_error`. None when
// "id" is anything else or the line no object.
std::optional<std::pair<uint64_t, velto::Result<velto::Json>>> answer_of(const velto::Json& line,
                                                                         std::string_view default_error);

// What a program's owner and its threads share; the threads may outlive the owner.
struct Shared {
  Waiters waiters;
  std::atomic<bool> running{true};
  // No longer counts as running; wakes whoever waits in wait_stopped.
  void stop();
  // Returns once stopped or when `period` has passed, whichever is first.
  void wait_stopped(std::chrono::milliseconds period);

 private:
  std::mutex wake_mutex_;
  std::condition_variable wake_;
};

// Starts a thread that nobody joins: it ends by itself with the program's output or its
// owner's stop. A process that cannot start one has nothing better to do than stop.
template <class F, class... Args>
void detach_thread(F&& f, Args&&... args) {
  try {
    std::thread(std::forward<F>(f), std::forward<Args>(args)...).detach();
  } catch (const std::system_error&) {
    std::fprintf(stderr, "failed to spawn thread\n");
    std::abort();
  }
}

struct Spec {
  std::string program;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;  // set on top of this process's
  size_t max_line = velto::LineReader::kMaxLine;         // a longer output line is dropped
  std::string log_target;                                // dropped lines are warned of here,
  std::string who;                                       // with this opening the warning
  std::string exited;                                    // what waiters hear when output ends
  // One output line as read, on the reader thread; it hands answers to the waiters.
  std::function<void(Waiters&, std::string_view)> on_output;
  // One line of standard error on the drain thread.
  std::function<void(std::string_view)> on_error;
};

// Why a start failed: the system's text of a program that could not be started, or
// (`no_output`) a program whose output could not be taken.
struct StartError {
  bool no_output = false;
  std::string cause;
};

// How a request ended. Answered carries the program's answer, its own refusal included;
// the others carry, where there is one, the cause: the serializer's text (Unwritable),
// the system's (WriteFailed), what the waiters heard (Exited).
enum class Ending : uint8_t { Answered, NotRunning, Unwritable, WriteFailed, TimedOut, Exited, Disconnected };
struct Outcome {
  Ending ending = Ending::Answered;
  velto::Result<velto::Json> answer = velto::Json(nullptr);
  std::string cause;
  // The line was written and no answer came: the program may have acted on it.
  bool unanswered() const;
};

// How an owner names its program in the failures: "<program> is not running", "<program>
// timed out after Ns", "<program> disconnected" and "Failed to write to <written>: …".
struct Names {
  std::string_view program;
  std::string_view written;
};
// The answer of a request that was answered, else its failure in the owner's words; the
// time-out is the one the request waited.
velto::Result<velto::Json> answer_or_failure(Outcome done, const Names& names, std::chrono::milliseconds timeout);

class LineProgram {
 public:
  // Starts the program and its two threads.
  static std::expected<std::unique_ptr<LineProgram>, StartError> start(Spec spec);

  // Sends `line` (an object) with a fresh "id" and waits for its answer, at most the
  // time-out, holding no lock. A failed write or a lost answer stops the program's running;
  // a time-out leaves it as it is. Ids count from 1 per program.
  Outcome exchange(velto::Json line, std::chrono::milliseconds timeout);

  bool running() const { return shared_->running.load(); }
  // The program no longer counts as running; the program itself is left alone.
  void stop() { shared_->stop(); }
  // The program no longer counts as running; its group gets SIGTERM, then SIGKILL; returns
  // once reaped.
  void end();
  // SIGKILL to the group; not waited for, failures ignored.
  void kill() { process_->kill(); }
  // kill(), then waits (boundedly) until the child has been reaped.
  void kill_and_wait() { process_->kill_and_wait(); }
  // Closes the program's input, which a line program takes as the end.
  void close_input() { process_->close_input(); }
  pid_t pid() const { return process_->pid(); }
  const std::shared_ptr<Shared>& shared() const { return shared_; }

 private:
  LineProgram() = default;
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<velto::ResidentProcess> process_;
  std::atomic<uint64_t> next_id_{1};
};

}  // namespace connectors::line_program
