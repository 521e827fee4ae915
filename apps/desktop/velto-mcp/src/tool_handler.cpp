/*
 * Reads tool arguments leniently: a missing or mistyped member gives an empty result, and the
 * caller decides whether that means a default or a refusal. Only required_text turns the gap into
 * an error.
 */
#include "tool_handler.h"

#include "velto/json.h"

namespace velto_mcp {

const Json* find_arg(const Json& args, std::string_view key) { return velto::json_member(args, key); }

std::optional<std::string> text_arg(const Json& args, std::string_view key) { return velto::json_string(args, key); }

std::optional<int64_t> int_arg(const Json& args, std::string_view key) {
  const Json* v = find_arg(args, key);
  if (!v) return std::nullopt;
  // The reader keeps integers it can as signed, larger ones as unsigned, the rest as floats.
  if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<int64_t>();
  if (v->is_number_unsigned()) {
    auto u = v->get<uint64_t>();
    // 9223372036854775807 still passes; 9223372036854775808 gives nullopt, where a bare cast would
    // turn it negative.
    if (u <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(u);
  }
  return std::nullopt;
}

int64_t int_arg_or(const Json& args, std::string_view key, int64_t fallback) {
  return int_arg(args, key).value_or(fallback);
}

int64_t limit_arg(const Json& args, std::string_view key, int64_t fallback) {
  // The fallback goes through the same clamp as a given value, so the result is never below 0.
  int64_t v = int_arg_or(args, key, fallback);
  return v < 0 ? 0 : v;
}

bool flag_arg(const Json& args, std::string_view key) {
  const Json* v = find_arg(args, key);
  return v && v->is_boolean() && v->get<bool>();
}

std::string missing_arg(std::string_view what) { return "missing required arg: " + std::string(what); }

velto::Result<std::string> required_text(const Json& args, std::string_view key, std::string_view what) {
  if (auto v = text_arg(args, key)) return *v;
  return velto::fail(missing_arg(what));
}

}  // namespace velto_mcp
