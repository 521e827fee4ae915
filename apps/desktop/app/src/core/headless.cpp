#include "core/headless.h"

#include <sys/uio.h>

#include <cerrno>
#include <cstdlib>

#include "core/dispatch.h"
#include "core/page_bridge.h"
#include "velto/json.h"

namespace velto_app {

void HeadlessApp::write_line(const std::string& line) {
  std::lock_guard g(mutex_);
  // Straight to the descriptor, the line and its end in one call: a snapshot's answer of
  // tens of megabytes is not copied through the stream's buffer.
  std::fflush(out_);
  const int fd = ::fileno(out_);
  char end = '\n';
  iovec parts[] = {{const_cast<char*>(line.data()), line.size()}, {&end, 1}};
  size_t first = 0;
  while (first < 2) {
    const ssize_t n = ::writev(fd, parts + first, static_cast<int>(2 - first));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return;  // the reader is gone: nothing is waiting for the line
    auto left = static_cast<size_t>(n);
    while (first < 2 && left >= parts[first].iov_len) left -= parts[first++].iov_len;
    if (first < 2) {  // part of one piece went: its rest next
      parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + left;
      parts[first].iov_len -= left;
    }
  }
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
  auto parsed = velto::parse_json(line);
  auto name = parsed ? velto::json_string(*parsed, "cmd") : std::nullopt;
  if (!name) return error_envelope("harness: expected {\"cmd\": name, \"args\": {...}}");
  Invocation inv;
  inv.name = std::move(*name);
  if (auto it = parsed->find("args"); it != parsed->end()) inv.args = *it;
  if (auto it = parsed->find("bytes"); it != parsed->end() && it->is_boolean()) inv.bytes_payload = it->get<bool>();
  return page_bridge::answer_envelope(dispatcher, inv, app);
}

}  // namespace velto_app
