/*
 * Turns messages from the page into command calls or addresses to open, and turns results into the
 * text posted back. Both message readers compare the sender's address with kPagePrefix before they
 * parse, so a foreign page is refused before its message is looked at. What read_page_call returns
 * is meant for page_answer, which chooses between the envelope and the marked JSON text.
 * BridgeWorkers stands apart from this: its threads share one queue and one stopping flag, both
 * guarded by mutex_.
 */
#include "core/page_bridge.h"

#include <cassert>
#include <optional>
#include <utility>

#include "velto/json.h"
#include "velto/log.h"
#include "velto/text.h"

namespace velto_app::page_bridge {

namespace {

constexpr const char* kTarget = "desktop";

// Empty text, malformed JSON and JSON that is not an object, such as [1], all come back as none,
// so a reader needs one error text for the three.
std::optional<velto::Json> message_object(std::string_view text) {
  if (text.empty()) return std::nullopt;
  auto parsed = velto::parse_json(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(*parsed);
}

// The envelope made from the answer's own buffer.
std::string envelope_of(Answer answer) {
  if (!answer) return error_envelope(answer.error());
  std::string& text = *answer;
  // Within the room the text was written with, both ends go on without a new buffer.
  text.reserve(text.size() + kEnvelopeFrame);
  // The text must already be JSON, as nothing is escaped here: 5 becomes {"ok":5}.
  text.insert(0, R"({"ok":)");
  text.push_back('}');
  return std::move(text);
}

}  // namespace

bool is_own_page(std::string_view uri) { return uri.starts_with(kPagePrefix); }

std::string page_uri(const WindowConfig& window) {
  std::string_view content = window.content;
  if (content.starts_with('/')) content.remove_prefix(1);
  return std::string(kPagePrefix) + std::string(content);
}

velto::Result<Invocation> read_invocation(std::string_view uri, std::string_view message_json) {
  auto call = read_page_call(uri, message_json);
  if (!call) return velto::fail(std::move(call.error()));
  return std::move(call->invocation);
}

velto::Result<PageCall> read_page_call(std::string_view uri, std::string_view message_json) {
  if (!is_own_page(uri)) {
    velto::log::warn(kTarget, "bridge: a command from outside the application's page was refused");
    return velto::fail(std::string("Commands are answered only for the application's own page"));
  }
  auto body = message_object(message_json);
  auto name = body ? velto::json_string(*body, "name") : std::nullopt;
  if (!name) return velto::fail(std::string("invalid command message: expected {name, args}"));
  PageCall call;
  call.invocation.name = std::move(*name);
  if (auto it = body->find("args"); it != body->end()) call.invocation.args = std::move(*it);
  auto json = body->find("json");
  // Only a boolean true asks for JSON text; {"json": 1} or a missing key gets the envelope.
  call.json_text = json != body->end() && json->is_boolean() && json->get<bool>();
  return call;
}

velto::Result<std::string> read_open_request(std::string_view uri, std::string_view message_json,
                                             std::span<const std::string> scope) {
  if (!is_own_page(uri)) return velto::fail(std::string("Addresses are opened only for the application's own page"));
  auto body = message_object(message_json);
  auto url = body ? velto::json_string(*body, "url") : std::nullopt;
  if (!url) return velto::fail(std::string("invalid open message: expected {url}"));
  if (!opener_allows(scope, *url)) return velto::fail("Not allowed to open the address " + *url);
  return std::move(*url);
}

std::string open_failed_text(std::string_view url, std::string_view cause) {
  return "Could not open " + std::string(url) + ": " + std::string(cause);
}

std::string answer_envelope(const Dispatcher& dispatcher, const Invocation& invocation, AppHandle& app) {
  auto answer = dispatcher.answer(invocation, app);
  velto::log::debug(kTarget, "bridge: {} {}", invocation.name, answer ? "answered" : "refused");
  return envelope_of(std::move(answer));
}

namespace {

// kJsonTextMark and the text as the page's string carries it; none when the text holds NUL,
// where that string (made from a C string) would end. Invalid UTF-8, which only a command
// can make, is replaced as the envelope's writer replaces it.
std::optional<std::string> marked_text(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  // Declared outside the block because text may end up pointing into it until the append below.
  std::string replaced;
  if (!velto::is_valid_utf8(text)) {
    // Writing the text as JSON replaces the bad bytes; parsing it back removes the quotes and
    // escapes again.
    auto held = velto::parse_json(velto::json_text(velto::Json(std::string(text))));
    if (!held || !held->is_string()) return std::nullopt;
    replaced = std::move(held->get_ref<std::string&>());
    text = replaced;
  }
  std::string out;
  out.reserve(kJsonTextMark.size() + text.size());
  out.append(kJsonTextMark).append(text);
  return out;
}

}  // namespace

std::string page_answer(const Dispatcher& dispatcher, const PageCall& call, AppHandle& app) {
  if (!call.json_text) return answer_envelope(dispatcher, call.invocation, app);
  auto reply = dispatcher.reply(call.invocation, app);
  velto::log::debug(kTarget, "bridge: {} {}", call.invocation.name, reply ? "answered" : "refused");
  if (reply && reply->is_text) {
    // marked_text only reads the body, so when it gives none the reply is still whole for the
    // envelope below.
    if (auto marked = marked_text(reply->body)) return std::move(*marked);
  }
  return envelope_of(answer_of(std::move(reply)));
}

BridgeWorkers::BridgeWorkers(std::size_t count) {
  assert(count > 0);
  workers_.reserve(count);
  // A thread may start work at once; the mutex, condition and queue it uses are declared before
  // workers_ and so already exist.
  for (std::size_t i = 0; i < count; ++i) workers_.emplace_back([this](std::stop_token stop) { work(stop); });
}

bool BridgeWorkers::post(Task task) {
  {
    std::lock_guard lock(mutex_);
    // Checked under the lock that request_stop sets it under, so no task can enter the queue after
    // it was emptied.
    if (stopping_) return false;
    queue_.push_back(std::move(task));
  }
  ready_.notify_one();
  return true;
}

void BridgeWorkers::request_stop() {
  std::deque<Task> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(queue_);
  }
  // The wait in work was given this token, so the request wakes an idle worker; a running task
  // sees it through its argument.
  for (auto& w : workers_) w.request_stop();
  // Destroyed here, outside the lock: a task's captures may do work when they go.
}

void BridgeWorkers::stop() {
  request_stop();
  // A joined thread is no longer joinable, which lets the destructor call stop again after an
  // explicit stop.
  for (auto& w : workers_)
    if (w.joinable()) w.join();
}

void BridgeWorkers::work(std::stop_token stop) {
  for (;;) {
    Task task;
    {
      std::unique_lock lock(mutex_);
      // False means a stop was requested and the queue is empty, so the worker ends.
      if (!ready_.wait(lock, stop, [&] { return !queue_.empty(); })) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // Run without the lock, so other workers can take tasks and post does not wait for this one.
    task(stop);
  }
}

}  // namespace velto_app::page_bridge
