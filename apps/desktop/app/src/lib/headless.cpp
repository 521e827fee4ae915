#include "headless.h"

#include <cstdlib>

#include "dispatch.h"

namespace velto_app {

void HeadlessApp::write_line(const std::string& line) {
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
  std::fflush(nullptr);
  std::_Exit(code);
}

std::string answer_line(const Dispatcher& dispatcher, AppHandle& app, std::string_view line) {
  auto fail_line = [](std::string text) { return velto::json_text(velto::Json{{"error", std::move(text)}}); };
  auto parsed = velto::parse_json(line);
  if (!parsed || !parsed->is_object() || !parsed->contains("cmd") || !(*parsed)["cmd"].is_string())
    return fail_line("harness: expected {\"cmd\": name, \"args\": {...}}");
  Invocation inv;
  inv.name = (*parsed)["cmd"].get<std::string>();
  if (auto it = parsed->find("args"); it != parsed->end()) inv.args = *it;
  if (auto it = parsed->find("bytes"); it != parsed->end() && it->is_boolean()) inv.bytes_payload = it->get<bool>();
  auto answer = dispatcher.answer(inv, app);
  if (!answer) return fail_line(std::move(answer.error()));
  return "{\"ok\":" + *answer + "}";
}

}  // namespace velto_app
