/*
 * Keeps one velto-intelligence process running in `serve` mode and exchanges JSON lines with it.
 * client() hands out the shared process and starts one when none is running; request() sends a
 * line and waits for its answer. Meanwhile the output callback sorts what comes back: tokens are
 * emitted as "draft-token" events, answers are delivered to the waiting request. A request that
 * times out or cannot be written ends the process, so that a later client() call can start a fresh
 * one.
 */
#include "connectors/intelligence_client.h"

#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "connectors/intelligence.h"
#include "velto/log.h"
#include "velto/text.h"

namespace connectors::intelligence {

using velto::fail;
using velto::Json;
using velto::Result;
using line_program::Ending;

namespace {

constexpr std::string_view kLog = "app_lib";
constexpr line_program::Names kNames{.program = "intelligence sidecar", .written = "sidecar"};

// A missing key and a value that is not a string both give "", so a token with a faulty field is
// still passed on.
std::string text_or_empty(const Json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// With neither `token` nor `answer` set, the line is to be ignored; blank lines, broken JSON and
// values that are not objects end that way.
ReadLine read_line(std::string_view raw) {
  ReadLine r;
  std::string_view line = velto::trim(raw);
  if (line.empty()) return r;
  auto parsed = velto::parse_json(line);
  if (!parsed || !parsed->is_object()) return r;
  const Json& v = *parsed;
  // {"type": "token", "streamId": "s1", "value": "Hi"} becomes a token with streamId "s1" and
  // value "Hi"; an object of another type is tried as an answer.
  if (auto t = v.find("type"); t != v.end() && t->is_string() && *t == "token") {
    r.token = Json{{"streamId", text_or_empty(v, "streamId")}, {"value", text_or_empty(v, "value")}};
    return r;
  }
  r.answer = line_program::answer_of(v, "sidecar error");
  return r;
}

Result<std::shared_ptr<IntelligenceClient>> IntelligenceClient::spawn(velto_app::AppHandle& app, size_t max_line) {
  const auto program = binary_path();
  std::error_code ec;
  if (!std::filesystem::exists(program, ec)) {
    return fail(fmt::format("velto-intelligence binary not found at {}", program.string()));
  }
  // The output callback holds `app` by reference, so the AppHandle must outlive the process and
  // its callbacks.
  line_program::Spec spec{
      .program = program.string(),
      .args = {"serve"},
      .max_line = max_line,
      .log_target = std::string(kLog),
      .who = "intelligence sidecar:",
      .exited = "intelligence sidecar exited",
      .on_output =
          [&app](line_program::Waiters& waiters, std::string_view line) {
            ReadLine r = read_line(line);
            if (r.token) {
              app.emit("draft-token", *r.token);
            } else if (r.answer) {
              waiters.deliver(r.answer->first, std::move(r.answer->second));
            }
          },
      .on_error = [](std::string_view line) { velto::log::debug(kLog, "velto-intelligence: {}", velto::lossy_utf8(line)); },
  };
  auto started = line_program::LineProgram::start(std::move(spec));
  if (!started && started.error().no_output) return fail(std::string("sidecar stdout unavailable"));
  if (!started) return fail(fmt::format("Failed to spawn intelligence sidecar: {}", started.error().cause));
  std::shared_ptr<IntelligenceClient> client(new IntelligenceClient());
  client->program_ = std::move(*started);
  return client;
}

IntelligenceClient::~IntelligenceClient() {
  // Dropping the last reference only closes the program's input here; it calls neither kill nor
  // end.
  if (program_) program_->close_input();
}

bool IntelligenceClient::running() const { return program_->running(); }

Result<Json> IntelligenceClient::request(std::string_view action, const Json& payload,
                                         const std::optional<std::string>& stream_id, std::chrono::milliseconds timeout) {
  Json line{{"action", action}, {"payload", payload}};
  // Tokens carry the same key, which lets a listener match them to this request.
  if (stream_id) line["streamId"] = *stream_id;
  auto done = program_->exchange(std::move(line), timeout);
  // A program that stopped answering is never left running behind the next one.
  if (done.ending == Ending::WriteFailed || done.ending == Ending::TimedOut) end();
  return line_program::answer_or_failure(std::move(done), kNames, timeout);
}

void IntelligenceClient::kill() {
  if (program_) program_->kill();
}

void IntelligenceClient::end() {
  if (program_) program_->end();
}

Result<std::shared_ptr<IntelligenceClient>> client(velto_app::SidecarState& state) {
  // Held until return, through the start as well, so that two callers at once cannot each start a
  // process.
  auto held = state.client.lock();
  if (!held) return fail(velto_app::lock_error(held.error()));
  // Null for an empty slot and for a client of another type; both lead to a new start.
  auto client = std::dynamic_pointer_cast<IntelligenceClient>(**held);
  if (client && client->running()) return client;
  if (client) client->end();
  auto started = IntelligenceClient::spawn(state.app);
  // On failure the slot keeps its old content, and the next call tries again.
  if (!started) return fail(std::move(started.error()));
  **held = *started;
  return *started;
}

}  // namespace connectors::intelligence
