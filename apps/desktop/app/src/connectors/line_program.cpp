/*
 * Lets many threads share one child process by tagging each request with an id and pairing it with
 * a promise. exchange registers the promise, writes the line and sleeps on the future; the reader
 * thread passes each output line to the owner's handler, which delivers the answers. The detached
 * threads own or share what they use, so the LineProgram may be destroyed while they still run.
 * Nothing here sets a stopped program back to running.
 */
#include "connectors/line_program.h"

#include <cassert>

#include <fmt/format.h>

namespace connectors::line_program {

using velto::fail;
using velto::Json;
using velto::Result;

namespace {

// A line over the cap or not UTF-8 is dropped and logged; reading goes on. At the end every
// waiter still pending hears that the program exited.
void read_output(std::shared_ptr<Shared> shared, std::shared_ptr<velto::ResidentProcess> process,
                 std::unique_ptr<velto::LineReader> out, Spec spec) {
  for (;;) {
    auto line = out->next_text(spec.log_target, spec.who);
    if (!line || !*line) break;
    spec.on_output(shared->waiters, **line);
  }
  out.reset();
  // Stopped before the waiters are failed, so a caller woken by fail_all already finds running()
  // false and does not reuse this program.
  shared->stop();
  shared->waiters.fail_all(spec.exited);
  process->try_reap();
}

// A chatty program must never stall on a full pipe that nobody reads.
void drain_errors(std::unique_ptr<velto::LineReader> err, std::function<void(std::string_view)> on_error) {
  for (;;) {
    auto line = err->next();
    if (!line || !*line) return;
    on_error(**line);
  }
}

}  // namespace

std::future<velto::KindResult<Json>> Waiters::expect(uint64_t id) {
  std::lock_guard lock(mutex_);
  return pending_[id].get_future();
}

void Waiters::deliver(uint64_t id, Result<Json> answer) {
  std::lock_guard lock(mutex_);
  if (auto it = pending_.find(id); it != pending_.end()) {
    // The value is set and the entry erased under one lock, so a repeated answer finds no promise;
    // setting one twice would throw.
    if (answer) it->second.set_value(std::move(*answer));
    else it->second.set_value(std::unexpected(velto::Error(std::move(answer.error()))));
    pending_.erase(it);
  }
}

void Waiters::forget(uint64_t id) {
  std::lock_guard lock(mutex_);
  pending_.erase(id);
}

void Waiters::fail_all(std::string_view why) {
  std::lock_guard lock(mutex_);
  for (auto& [id, waiter] : pending_) waiter.set_value(velto::kind_fail(velto::ErrorKind::Exited, std::string(why)));
  pending_.clear();
}

std::optional<std::pair<uint64_t, Result<Json>>> answer_of(const Json& line, std::string_view default_error) {
  const Json* id = velto::json_member(line, "id");
  // A non-negative integer only: negative, fractional or text ids are nobody's answer.
  if (!id || !id->is_number_integer() || (!id->is_number_unsigned() && id->get<int64_t>() < 0)) return std::nullopt;
  // A missing or non-boolean "ok" counts as a refusal. {"id":7,"ok":true} gives 7 with null;
  // {"id":7} gives 7 with default_error.
  const Json* ok = velto::json_member(line, "ok");
  Result<Json> answer = Json(nullptr);
  if (ok && ok->is_boolean() && ok->get<bool>()) {
    if (const Json* result = velto::json_member(line, "result")) answer = *result;
  } else {
    const Json* error = velto::json_member(line, "error");
    answer = fail(error && error->is_string() ? error->get<std::string>() : std::string(default_error));
  }
  return std::make_pair(id->get<uint64_t>(), std::move(answer));
}

void Shared::stop() {
  {
    // The flag is atomic, yet it is changed under the mutex: otherwise the change and the notify
    // could fall between a waiter's check and its sleep, and it would sleep out the whole period.
    std::lock_guard lock(wake_mutex_);
    running.store(false);
  }
  wake_.notify_all();
}

void Shared::wait_stopped(std::chrono::milliseconds period) {
  std::unique_lock lock(wake_mutex_);
  wake_.wait_for(lock, period, [&] { return !running.load(); });
}

bool Outcome::unanswered() const {
  return ending == Ending::TimedOut || ending == Ending::Exited || ending == Ending::Disconnected;
}

Result<Json> answer_or_failure(Outcome done, const Names& names, std::chrono::milliseconds timeout) {
  switch (done.ending) {
    case Ending::Answered:
      return std::move(done.answer);
    case Ending::NotRunning:
      return fail(fmt::format("{} is not running", names.program));
    case Ending::Unwritable:
      return fail(fmt::format("Failed to serialize request: {}", done.cause));
    case Ending::WriteFailed:
      return fail(fmt::format("Failed to write to {}: {}", names.written, done.cause));
    case Ending::TimedOut:
      return fail(fmt::format("{} timed out after {}s", names.program,
                              std::chrono::duration_cast<std::chrono::seconds>(timeout).count()));
    case Ending::Exited:
      return fail(std::move(done.cause));
    case Ending::Disconnected:
      return fail(fmt::format("{} disconnected", names.program));
  }
  // The switch has no default, so a new Ending needs its own case; reaching this line is undefined
  // behaviour.
  std::unreachable();
}

std::expected<std::unique_ptr<LineProgram>, StartError> LineProgram::start(Spec spec) {
  auto started = velto::ResidentProcess::start(spec.program, spec.args, spec.env, spec.max_line);
  if (!started) return std::unexpected(StartError{false, std::move(started.error())});
  std::shared_ptr<velto::ResidentProcess> process = std::move(*started);
  auto out = process->take_output();
  if (!out) return std::unexpected(StartError{true, {}});
  auto err = process->take_errors();

  std::unique_ptr<LineProgram> program(new LineProgram());
  program->shared_ = std::make_shared<Shared>();
  program->process_ = process;
  // Taken out first, since the whole spec is moved into the reader thread on the next line.
  auto on_error = std::move(spec.on_error);
  detach_thread(read_output, program->shared_, process, std::move(out), std::move(spec));
  if (err) detach_thread(drain_errors, std::move(err), std::move(on_error));
  return program;
}

Outcome LineProgram::exchange(Json line, std::chrono::milliseconds timeout) {
  assert(line.is_object());
  if (!running()) return {Ending::NotRunning};
  const uint64_t id = next_id_.fetch_add(1);
  // Registered before the write, because the answer can arrive before write_line returns and
  // deliver drops an id it does not know.
  auto reply = shared_->waiters.expect(id);
  line["id"] = id;
  std::string text;
  try {
    // Without indentation and with newlines inside strings escaped, the text stays on one line.
    // Strict handling throws on a string that is not UTF-8, so such a request is never sent.
    text = line.dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (const Json::exception& e) {
    shared_->waiters.forget(id);
    return {Ending::Unwritable, Json(nullptr), e.what()};
  }
  if (auto written = process_->write_line(text); !written) {
    shared_->waiters.forget(id);
    shared_->stop();
    return {Ending::WriteFailed, Json(nullptr), std::move(written.error())};
  }
  if (reply.wait_for(timeout) != std::future_status::ready) {
    shared_->waiters.forget(id);
    return {Ending::TimedOut};
  }
  try {
    velto::KindResult<Json> got = reply.get();
    if (got) return {Ending::Answered, std::move(*got)};
    // Only the kind tells the program's exit from its own refusal, which is an answer like any
    // other.
    if (got.error().kind == velto::ErrorKind::Exited) return {Ending::Exited, Json(nullptr), std::move(got.error().message)};
    return {Ending::Answered, fail(std::move(got.error().message))};
  } catch (const std::future_error&) {
    shared_->waiters.forget(id);
    shared_->stop();
    return {Ending::Disconnected};
  }
}

void LineProgram::end() {
  // Stopped before the wait in terminate, so new requests are refused meanwhile; those already
  // waiting are failed by the reader once the output ends.
  shared_->stop();
  process_->terminate();
}

}  // namespace connectors::line_program
