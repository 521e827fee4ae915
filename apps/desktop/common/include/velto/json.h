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

// Parses text; the error is the parser's message.
Result<Json> parse_json(std::string_view text);

// Sets obj[key] to the text when present and not empty; otherwise leaves obj as it is.
void insert_string(Json& obj, std::string_view key, const std::optional<std::string>& value);

// The value as J, null when absent.
template <class J = Json, class T>
J json_or_null(const std::optional<T>& value) {
  return value ? J(*value) : J(nullptr);
}

}  // namespace velto
