// What every tool handler returns and how every handler reads its arguments, so all tools
// treat absent, null and mistyped arguments alike. Pure functions over the argument value.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "velto/result.h"

namespace velto_mcp {

using Json = nlohmann::json;

// A handler's outcome: the value sent as the tool's data, or the error text sent as is.
using ToolOutcome = velto::Result<nlohmann::json>;

// The member of an argument object, or nothing (also when the arguments are not an object).
const Json* find_arg(const Json& args, std::string_view key);

// The member when `args` is an object holding a JSON text there; absent, null or another
// type gives nullopt. An empty text is a present value.
std::optional<std::string> text_arg(const Json& args, std::string_view key);

// The member when it is a JSON integer that fits a signed 64-bit value; anything else
// (absent, a text, a float such as 10.0 or 1e3, a larger integer) gives nullopt.
std::optional<int64_t> int_arg(const Json& args, std::string_view key);
// int_arg or the default.
int64_t int_arg_or(const Json& args, std::string_view key, int64_t fallback);
// int_arg or the default, a negative value becoming 0 (the limits).
int64_t limit_arg(const Json& args, std::string_view key, int64_t fallback);

// True only for the JSON value true.
bool flag_arg(const Json& args, std::string_view key);

// A required text argument: its value, or "missing required arg: " + what (the argument's
// name, with a hint where the tool gives one).
velto::Result<std::string> required_text(const Json& args, std::string_view key, std::string_view what);
inline velto::Result<std::string> required_text(const Json& args, std::string_view key) {
  return required_text(args, key, key);
}

// "missing required arg: " + what.
std::string missing_arg(std::string_view what);

}  // namespace velto_mcp
