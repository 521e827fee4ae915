/*
 * Runs the application without a window, as JSON lines. `answer_line` turns one input line into an
 * invocation and returns the dispatcher's envelope, while events, restarts and exits go out
 * through `write_line`.
 */
#include "shell/headless.h"

#include <cstdlib>

#include "local_state/bridge_document.h"
#include "shell/dispatch.h"
#include "shell/page_bridge.h"

namespace velto_app {

void HeadlessApp::write_line(const std::string& line) {
  // Held over text, newline and flush, so lines from different threads never interleave.
  std::lock_guard g(mutex_);
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fputc('\n', out_);
  std::fflush(out_);
}

void HeadlessApp::emit(std::string_view event, const velto::Json& payload) {
  velto::Json line{{"event", event}, {"payload", payload}};
  write_line(velto::json_text(line));
}

void HeadlessApp::restart() { write_line(R"({"restart":true})"); }

void HeadlessApp::exit(int code) {
  write_line(velto::json_text(velto::Json{{"exit", code}}));
  // `_Exit` skips the usual flushing of stdio buffers, so all open streams are flushed first.
  std::fflush(nullptr);
  std::_Exit(code);
}

std::string answer_line(const Dispatcher& dispatcher, AppHandle& app, std::string_view line) {
  auto parsed = velto::parse_json(line);
  auto name = parsed ? local_state::json_string(*parsed, "cmd") : std::nullopt;
  if (!name) return error_envelope("harness: expected {\"cmd\": name, \"args\": {...}}");
  Invocation inv;
  inv.name = std::move(*name);
  if (auto it = parsed->find("args"); it != parsed->end()) inv.args = *it;
  // A "bytes" value that is not a boolean is ignored and leaves the default.
  if (auto it = parsed->find("bytes"); it != parsed->end() && it->is_boolean()) inv.bytes_payload = it->get<bool>();
  return page_bridge::answer_envelope(dispatcher, inv, app);
}

}  // namespace velto_app
