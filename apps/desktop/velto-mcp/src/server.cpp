#include "server.h"

#include <string>

#include "catalogue.h"
#include "dispatch.h"
#include "velto/json.h"
#include "velto/text.h"

namespace velto_mcp {

namespace {

constexpr std::string_view kDefaultProtocol = "2024-11-05";

Json error_answer(const Json& id, int code, const std::string& message) {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", Json{{"code", code}, {"message", message}}}};
}

// Finds the text of the top-level "id" member when it is a number, as the client wrote it:
// an integer beyond 64 bits reads as a double and would otherwise go back rounded.
struct RawIdReader : nlohmann::json_sax<Json> {
  size_t depth = 0;
  bool at_id = false;
  std::optional<std::string> raw;

  bool value() { return (at_id = false, true); }
  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t& text) override {
    if (at_id) raw = text;
    return value();
  }
  bool string(string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool start_object(std::size_t) override { return (at_id = false, ++depth, true); }
  bool key(string_t& k) override { return (at_id = depth == 1 && k == "id", true); }
  bool end_object() override { return (--depth, value()); }
  bool start_array(std::size_t) override { return (at_id = false, ++depth, true); }
  bool end_array() override { return (--depth, value()); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

// Stands in for an id whose digits are put back into the answer's text as they came.
constexpr std::string_view kRawIdMark = "\\u0001velto-raw-id\\u0001";

std::optional<std::string> raw_integer_id(std::string_view line, const Json& message) {
  auto it = message.is_object() ? message.find("id") : message.end();
  if (it == message.end() || !it->is_number_float()) return std::nullopt;
  RawIdReader reader;
  if (!Json::sax_parse(line, &reader) || !reader.raw) return std::nullopt;
  if (reader.raw->find_first_of(".eE") != std::string::npos) return std::nullopt;  // a true fraction stays as read
  return reader.raw;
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
  return error_answer(*id, -32601, "Method not found: " + method);
}

void serve(std::istream& in, const LineWriter& write, std::ostream& diagnostics) {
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
    auto raw_id = raw_integer_id(text, *message);
    if (raw_id) (*message)["id"] = std::string(1, '\x01') + "velto-raw-id\x01";
    auto reply = answer(*message);
    if (!reply) continue;
    std::string out = velto::json_text(*reply);
    if (raw_id) {
      if (auto at = out.find(kRawIdMark); at != std::string::npos) out.replace(at - 1, kRawIdMark.size() + 2, *raw_id);
    }
    if (!write(out + '\n')) return;
  }
}

}  // namespace velto_mcp
