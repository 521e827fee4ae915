#include "server.h"

#include <string>

#include "catalogue.h"
#include "dispatch.h"
#include "velto/json.h"
#include "velto/json_skim.h"
#include "velto/text.h"

namespace velto_mcp {

namespace {

constexpr std::string_view kDefaultProtocol = "2024-11-05";

Json error_answer(const Json& id, int code, const std::string& message) {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", Json{{"code", code}, {"message", message}}}};
}

// The text of the top-level "id" member as the client wrote it, when it is an integer
// beyond 64 bits: it reads as a double and would otherwise go back rounded. The last of
// duplicate members is the one the parser kept.
std::optional<std::string> raw_integer_id(std::string_view text, const Json& message) {
  auto it = message.is_object() ? message.find("id") : message.end();
  if (it == message.end() || !it->is_number_float()) return std::nullopt;
  std::optional<std::string> raw;
  for (const auto& member : velto::json_members(velto::json_value_range(text)))
    if (member.key == "id") raw = std::string(member.value);
  if (!raw || raw->find_first_of(".eE") != std::string::npos) return std::nullopt;  // a true fraction stays as read
  return raw;
}

// The answer's compact text with its "id" member written as `raw_id`. Members are spliced
// one by one, so no text inside the answer can stand in for the id.
std::string answer_text(const Json& reply, const std::optional<std::string>& raw_id) {
  if (!raw_id || !reply.is_object() || !reply.contains("id")) return velto::json_text(reply);
  std::string out = "{";
  for (auto it = reply.begin(); it != reply.end(); ++it) {
    if (it != reply.begin()) out += ',';
    velto::append_json_string(out, it.key());
    out += ':';
    out += it.key() == "id" ? *raw_id : velto::json_text(it.value());
  }
  out += '}';
  return out;
}

}  // namespace

Json success(const Json* id, Json result) {
  return Json{{"jsonrpc", "2.0"}, {"id", id ? *id : Json(nullptr)}, {"result", std::move(result)}};
}

std::optional<Json> answer(const Json& message, velto::Clock& clock) {
  std::string method;
  const Json* id = nullptr;
  Json params = Json::object();
  if (message.is_object()) {
    if (auto it = message.find("method"); it != message.end() && it->is_string()) method = it->get<std::string>();
    if (auto it = message.find("id"); it != message.end()) id = &*it;
    if (auto it = message.find("params"); it != message.end()) params = *it;
  }

  if (method == "initialize") {
    std::string version(kDefaultProtocol);
    if (params.is_object()) {
      if (auto it = params.find("protocolVersion"); it != params.end() && it->is_string()) {
        version = it->get<std::string>();
      }
    }
    return success(id, Json{{"protocolVersion", version},
                            {"capabilities", Json{{"tools", Json::object()}}},
                            {"serverInfo", Json{{"name", "velto-mcp"}, {"version", "0.1.0"}}}});
  }
  if (method == "initialized" || method == "notifications/initialized" || method == "notifications/cancelled") {
    return std::nullopt;
  }
  if (method == "ping") return success(id, Json::object());
  if (method == "tools/list") return success(id, Json{{"tools", tools_list()}});
  if (method == "tools/call") return handle_tools_call(id, params, clock);
  if (!id) return std::nullopt;
  return error_answer(*id, -32601, "Method not found: " + method);
}

void serve(std::istream& in, const LineWriter& write, std::ostream& diagnostics, velto::Clock& clock) {
  std::string line;
  while (std::getline(in, line)) {
    // A line that cannot be read as JSON still gets an answer, so no client waits for it.
    velto::Result<Json> message = velto::is_valid_utf8(line) ? velto::Result<Json>(velto::Json())
                                                              : velto::fail("invalid UTF-8 in the line");
    std::string_view text;
    if (message) {
      text = velto::trim(line);
      if (text.empty()) continue;
      message = velto::parse_json(text);
    }
    if (!message) {
      diagnostics << "velto-mcp: parse error: " << message.error() << '\n' << std::flush;
      if (!write(velto::json_text(error_answer(nullptr, -32700, "Parse error")) + '\n')) return;
      continue;
    }
    auto reply = answer(*message, clock);
    if (!reply) continue;
    if (!write(answer_text(*reply, raw_integer_id(text, *message)) + '\n')) return;
  }
}

void serve(std::istream& in, const LineWriter& write, std::ostream& diagnostics) {
  velto::Clock clock;
  serve(in, write, diagnostics, clock);
}

}  // namespace velto_mcp
