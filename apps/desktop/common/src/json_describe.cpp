/*
 * Words a JSON value for messages: numbers and booleans show their value in backticks, strings
 * appear as JSON text, and containers are named by kind only.
 */
#include "velto/json_describe.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include <fmt/format.h>

namespace velto {

namespace {

std::string plain_decimal(double d) {
  char buf[512];
  // Fixed notation writes out every digit; the largest double needs 309 of them, which the buffer
  // holds.
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  std::string s = res.ec == std::errc() ? std::string(buf, res.ptr) : fmt::format("{}", d);
  // Keeps a whole number recognisable as floating point: 3.0 is printed as "3" and becomes "3.0".
  // Infinity and NaN get no suffix.
  if (std::isfinite(d) && s.find('.') == std::string::npos) s += ".0";
  return s;
}

}  // namespace

std::string describe(const Json& value, FloatText floats) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`",
                         floats == FloatText::plain ? plain_decimal(value.get<double>()) : json_text(value));
    case Json::value_t::string: return "string " + json_text(value);
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "byte array";
    case Json::value_t::discarded: break;
  }
  return "value";
}

}  // namespace velto
