#include "connectors/sidecar.h"

#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "connectors/intelligence.h"
#include "velto/log.h"
#include "velto/text.h"

namespace connectors::sidecar {

using velto::fail;
using velto::Json;
using velto::Result;

namespace {

constexpr std::string_view kLog = "app_lib";

std::string text_or_empty(const Json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Until the program's output ends: answers to their waiters, tokens to the page. A line over
// the cap or not UTF-8 is dropped and logged. At the end every waiter still pending hears
// that the program exited.
void read_output(std::shared_ptr<SidecarClient::Shared> shared, std::shared_ptr<velto::ResidentProcess> process,
                 std::unique_ptr<velto::LineReader> out, velto_app::AppHandle& app) {
  for (;;) {
    auto line = out->next_text(kLog, "intelligence sidecar:");
    if (!line || !*line) break;
    ReadLine r = read_line(**line);
    if (r.token) {
      app.emit("draft-token", *r.token);
    } else if (r.answer) {
      shared->waiters.deliver(r.answer->first, std::move(r.answer->second));
    }
  }
  out.reset();
  shared->running.store(false);
  shared->waiters.fail_all("intelligence sidecar exited");
  process->try_reap();
}

// A chatty program must never stall on a full pipe that nobody reads.
void drain_errors(std::unique_ptr<velto::LineReader> err) {
  for (;;) {
    auto line = err->next();
    if (!line || !*line) return;
    velto::log::debug(kLog, "velto-intelligence: {}", velto::lossy_utf8(**line));
  }
}

}  // namespace

std::optional<std::pair<uint64_t, Result<Json>>> answer_of(const Json& line, std::string_view default_error) {
  const Json* id = velto::json_member(line, "id");
  // A non-negative integer only: negative, fractional or text ids are nobody's answer.
  if (!id || !id->is_number_integer() || (!id->is_number_unsigned() && id->get<int64_t>() < 0)) return std::nullopt;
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

ReadLine read_line(std::string_view raw) {
  ReadLine r;
  std::string_view line = velto::trim(raw);
  if (line.empty()) return r;
  auto parsed = velto::parse_json(line);
  if (!parsed || !parsed->is_object()) return r;
  const Json& v = *parsed;
  if (auto t = v.find("type"); t != v.end() && t->is_string() && *t == "token") {
    r.token = Json{{"streamId", text_or_empty(v, "streamId")}, {"value", text_or_empty(v, "value")}};
    return r;
  }
  r.answer = answer_of(v, "sidecar error");
  return r;
}

Result<std::shared_ptr<SidecarClient>> SidecarClient::spawn(velto_app::AppHandle& app, size_t max_line) {
  const auto program = intelligence::binary_path();
  std::error_code ec;
  if (!std::filesystem::exists(program, ec)) {
    return fail(fmt::format("velto-intelligence binary not found at {}", program.string()));
  }
  auto started = velto::ResidentProcess::start(program.string(), {"serve"}, {}, max_line);
  if (!started) return fail(fmt::format("Failed to spawn intelligence sidecar: {}", started.error()));
  std::shared_ptr<velto::ResidentProcess> process = std::move(*started);
  auto out = process->take_output();
  if (!out) return fail(std::string("sidecar stdout unavailable"));
  auto err = process->take_errors();

  std::shared_ptr<SidecarClient> client(new SidecarClient());
  client->shared_ = std::make_shared<Shared>();
  client->process_ = process;
  try {
    // Detached: a released client's reader ends by itself when the program's output ends.
    std::thread(read_output, client->shared_, process, std::move(out), std::ref(app)).detach();
    if (err) std::thread(drain_errors, std::move(err)).detach();
  } catch (const std::system_error&) {
    std::fprintf(stderr, "failed to spawn thread\n");
    std::abort();
  }
  return client;
}

SidecarClient::~SidecarClient() {
  if (process_) process_->close_input();
}

bool SidecarClient::running() const { return shared_->running.load(); }

std::future<velto::KindResult<Json>> Waiters::expect(uint64_t id) {
  std::lock_guard lock(mutex_);
  return pending_[id].get_future();
}

void Waiters::deliver(uint64_t id, Result<Json> answer) {
  std::lock_guard lock(mutex_);
  if (auto it = pending_.find(id); it != pending_.end()) {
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

Result<Json> SidecarClient::request(std::string_view action, const Json& payload,
                                    const std::optional<std::string>& stream_id, std::chrono::milliseconds timeout) {
  if (!running()) return fail(std::string("intelligence sidecar is not running"));
  const uint64_t id = next_id_.fetch_add(1);
  auto reply = shared_->waiters.expect(id);
  Json line{{"action", action}, {"id", id}, {"payload", payload}};
  if (stream_id) line["streamId"] = *stream_id;
  std::string text;
  try {
    text = line.dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (const Json::exception& e) {
    shared_->waiters.forget(id);
    return fail(fmt::format("Failed to serialize request: {}", e.what()));
  }
  if (auto w = process_->write_line(text); !w) {
    shared_->waiters.forget(id);
    end();
    return fail(fmt::format("Failed to write to sidecar: {}", w.error()));
  }
  if (reply.wait_for(timeout) != std::future_status::ready) {
    shared_->waiters.forget(id);
    // A program that stopped answering is never left running behind the next one.
    end();
    return fail(fmt::format("intelligence sidecar timed out after {}s",
                            std::chrono::duration_cast<std::chrono::seconds>(timeout).count()));
  }
  try {
    return velto::without_kind(reply.get());
  } catch (const std::future_error&) {
    shared_->waiters.forget(id);
    shared_->running.store(false);
    return fail(std::string("intelligence sidecar disconnected"));
  }
}

void SidecarClient::kill() {
  if (process_) process_->kill();
}

void SidecarClient::end() {
  shared_->running.store(false);
  if (process_) process_->terminate();
}

Result<std::shared_ptr<SidecarClient>> sidecar(velto_app::SidecarState& state) {
  auto held = state.client.lock();
  if (!held) return fail(velto_app::lock_error(held.error()));
  auto client = std::dynamic_pointer_cast<SidecarClient>(**held);
  if (client && client->running()) return client;
  if (client) client->end();
  auto started = SidecarClient::spawn(state.app);
  if (!started) return fail(std::move(started.error()));
  **held = *started;
  return *started;
}

}  // namespace connectors::sidecar
