#include "server.h"

#include <string>

#include "catalogue.h"
#include "dispatch.h"
#include "velto/json.h"
#include "velto/text.h"

namespace velto_mcp {

namespace {

constexpr std::string_view kDefaultProtocol = "2024-11-05";

Json error_answer(const Json& id, const std::string& message) {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", Json{{"code", -32601}, {"message", message}}}};
}

}  // namespace

Json success(const Json* id, Json result) {
  return Json{{"jsonrpc", "2.0"}, {"id", id ? *id : Json(nullptr)}, {"result", std::move(result)}};
}

std::optional<Json> answer(const Json& message) {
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
  if (method == "tools/call") return handle_tools_call(id, params);
  if (!id) return std::nullopt;
  return error_answer(*id, "Method not found: " + method);
}

void serve(std::istream& in, const LineWriter& write, std::ostream& diagnostics) {
  std::string line;
  while (std::getline(in, line)) {
    if (!velto::is_valid_utf8(line)) return;
    std::string_view text = velto::trim(line);
    if (text.empty()) continue;
    auto message = velto::parse_json(text);
    if (!message) {
      diagnostics << "velto-mcp: parse error: " << message.error() << '\n' << std::flush;
      continue;
    }
    auto reply = answer(*message);
    if (!reply) continue;
    if (!write(velto::json_text(*reply) + '\n')) return;
  }
}

}  // namespace velto_mcp
