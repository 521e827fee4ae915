// JSON text the way the whole system writes it: compact, UTF-8 unescaped, invalid UTF-8
// replaced rather than thrown. nlohmann::json keeps object keys sorted (values built in
// memory); nlohmann::ordered_json keeps field order (records written straight to text).
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "velto/result.h"

namespace velto {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

template <class J>
std::string json_text(const J& value) {
  return value.dump(-1, ' ', false, J::error_handler_t::replace);
}

// Appends s as a JSON string, exactly as json_text writes Json(s): '"', '\\' and control
// characters escaped, every other byte as it is; invalid UTF-8 is replaced as json_text
// replaces it. Runs of bytes that need no escape are copied whole.
void append_json_string(std::string& out, std::string_view s);
// The same for valid UTF-8; false, with nothing appended, when s is not valid UTF-8.
bool append_valid_json_string(std::string& out, std::string_view s);
// The same as text of its own, reserved at its size plus `room` bytes that the caller means
// to add (a frame around it), so that adding them does not copy it.
std::string json_string_text(std::string_view s, size_t room = 0);

// Deepest nesting of arrays and objects that outside input may have. Deeper values are
// refused before the parser sees them: copying, writing and destroying a tree recurse.
inline constexpr size_t kMaxJsonDepth = 512;

// Parses text; the error is the parser's message. A lone UTF-16 surrogate escape (as
// JavaScript writes half of a broken emoji) reads as U+FFFD rather than failing the whole
// value; text nested deeper than kMaxJsonDepth fails with "JSON nested deeper than 512 levels".
Result<Json> parse_json(std::string_view text);
// A stored JSON text as an array; anything else (unparsable, another type) as [].
Json json_array_or_empty(std::string_view text);
// The error parse_json(text) gives, found without building the value; none when it
// accepts the text.
std::optional<std::string> json_parse_error(std::string_view text);

// The member, or none when absent or when obj is no object.
const Json* json_member(const Json& obj, std::string_view key);
// The same, as mutable as the object (a reader that takes its values out).
Json* json_member(Json& obj, std::string_view key);
// A string member, or none when absent or of another type.
std::optional<std::string> json_string(const Json& obj, std::string_view key);

// Sets obj[key] to the text when present and not empty; otherwise leaves obj as it is.
void insert_string(Json& obj, std::string_view key, const std::optional<std::string>& value);

// The value as J, null when absent.
template <class J = Json, class T>
J json_or_null(const std::optional<T>& value) {
  return value ? J(*value) : J(nullptr);
}

}  // namespace velto
