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
  if (!is_own_page(uri)) {
    velto::log::warn(kTarget, "bridge: a command from outside the application's page was refused");
    return velto::fail(std::string("Commands are answered only for the application's own page"));
  }
  auto body = message_object(message_json);
  auto name = body ? velto::json_string(*body, "name") : std::nullopt;
  if (!name) return velto::fail(std::string("invalid command message: expected {name, args}"));
  Invocation inv;
  inv.name = std::move(*name);
  if (auto it = body->find("args"); it != body->end()) inv.args = *it;
  return inv;
}

velto::Result<PageCall> read_page_call(std::string_view uri, std::string_view message_json) {
  auto inv = read_invocation(uri, message_json);
  if (!inv) return velto::fail(inv.error());
  PageCall call{std::move(*inv)};
  if (auto body = message_object(message_json)) {
    auto it = body->find("json");
    call.json_text = it != body->end() && it->is_boolean() && it->get<bool>();
  }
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

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<unsigned> hex4(std::string_view s, size_t at) {
  if (at + 4 > s.size()) return std::nullopt;
  unsigned v = 0;
  for (size_t i = at; i < at + 4; ++i) {
    int d = hex_digit(s[i]);
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<unsigned>(d);
  }
  return v;
}

// Appends the text the JSON string value v stands for; false (out then unspecified) when
// v is malformed or the text would hold NUL or a lone surrogate.
bool append_string_value(std::string& out, std::string_view v) {
  if (v.size() < 2 || v.front() != '"' || v.back() != '"') return false;
  const std::string_view body = v.substr(1, v.size() - 2);
  out.reserve(out.size() + body.size());
  size_t i = 0;
  while (i < body.size()) {
    // Runs without escapes are copied whole; a quote or a control byte there is malformed.
    size_t next = i;
    for (; next < body.size(); ++next) {
      const auto c = static_cast<unsigned char>(body[next]);
      if (c == '\\') break;
      if (c == '"' || c < 0x20) return false;
    }
    out.append(body.substr(i, next - i));
    if (next == body.size()) break;
    if (next + 1 >= body.size()) return false;
    const char e = body[next + 1];
    i = next + 2;
    switch (e) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '/': out.push_back('/'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        auto hi = hex4(body, i);
        if (!hi || *hi == 0) return false;
        i += 4;
        unsigned cp = *hi;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (i + 6 > body.size() || body[i] != '\\' || body[i + 1] != 'u') return false;
          auto lo = hex4(body, i + 2);
          if (!lo || *lo < 0xDC00 || *lo > 0xDFFF) return false;
          i += 6;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (*lo - 0xDC00);
        }
        velto::append_utf8(out, cp);
        break;
      }
      default: return false;
    }
  }
  return true;
}

}  // namespace

std::string page_answer(const Dispatcher& dispatcher, const PageCall& call, AppHandle& app) {
  if (!call.json_text) return answer_envelope(dispatcher, call.invocation, app);
  auto answer = dispatcher.answer(call.invocation, app);
  velto::log::debug(kTarget, "bridge: {} {}", call.invocation.name, answer ? "answered" : "refused");
  if (answer && answer->starts_with('"')) {
    std::string text(kJsonTextMark);
    if (append_string_value(text, *answer)) return text;
  }
  return envelope_of(std::move(answer));
}

std::optional<std::string> json_string_value(std::string_view value_json) {
  std::string out;
  if (!append_string_value(out, value_json)) return std::nullopt;
  return out;
}

BridgeWorkers::BridgeWorkers(std::size_t count) {
  assert(count > 0);
  workers_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) workers_.emplace_back([this](std::stop_token stop) { work(stop); });
}

bool BridgeWorkers::post(Task task) {
  {
    std::lock_guard lock(mutex_);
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
  for (auto& w : workers_) w.request_stop();
  // Destroyed here, outside the lock: a task's captures may do work when they go.
}

void BridgeWorkers::stop() {
  request_stop();
  for (auto& w : workers_)
    if (w.joinable()) w.join();
}

void BridgeWorkers::work(std::stop_token stop) {
  for (;;) {
    Task task;
    {
      std::unique_lock lock(mutex_);
      if (!ready_.wait(lock, stop, [&] { return !queue_.empty(); })) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task(stop);
  }
}

}  // namespace velto_app::page_bridge
