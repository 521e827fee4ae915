/*
 * Runs the app over lines of JSON instead of a window: answer_line turns one command line into an
 * answer envelope, while events, restart and exit go out through write_line.
 */
#include "headless.h"

#include <cstdlib>

#include "dispatch.h"

namespace velto_app {

void HeadlessApp::write_line(const std::string& line) {
  // Held over text, newline and flush, so lines from different threads never mix.
  std::lock_guard g(mutex_);
  std::fputs(line.c_str(), out_);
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
  // _Exit flushes no streams and runs no exit handlers, so buffered output must go out first.
  std::fflush(nullptr);
  std::_Exit(code);
}

std::string answer_line(const Dispatcher& dispatcher, AppHandle& app, std::string_view line) {
  auto parsed = velto::parse_json(line);
  if (!parsed || !parsed->is_object() || !parsed->contains("cmd") || !(*parsed)["cmd"].is_string())
    return error_envelope("harness: expected {\"cmd\": name, \"args\": {...}}");
  Invocation inv;
  inv.name = (*parsed)["cmd"].get<std::string>();
  if (auto it = parsed->find("args"); it != parsed->end()) inv.args = *it;
  if (auto it = parsed->find("bytes"); it != parsed->end() && it->is_boolean()) inv.bytes_payload = it->get<bool>();
  return envelope(dispatcher.answer(inv, app));
}

}  // namespace velto_app
