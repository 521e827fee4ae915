// The strict reader of capability inputs: a record read from a JSON object or from an array
// of its field values, refusing unknown and duplicate keys with the texts that agents read.
// Internal to the kernel; pure functions.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velto/json.h"
#include "velto/json_describe.h"
#include "velto/result.h"

namespace velto_kernel::input {

using ::velto::Json;

enum class Presence { Required, Optional, Defaulted };

// One field of a record: its main key, an alias, and how to read and keep its value.
struct Field {
  std::string_view name;
  std::string_view alias;  // empty when none
  Presence presence;
  // Reads the value into the record; the reader's message on failure.
  std::function<velto::Status(const Json&)> read;
};

struct RecordShape {
  std::string_view type_name;                  // "ListActionsInput"
  std::vector<std::string_view> accepted;      // as the unknown-field refusal lists them
  std::vector<Field> fields;                   // in the record's field order
};

// Reads value into the record behind shape's fields; the reader's message on failure.
velto::Status read_record(const Json& value, const RecordShape& shape);

// How a JSON value is named in the reader's messages ("integer `5`", "map", ...); a float
// is written in plain decimal ("floating point `1.0`").
inline std::string describe(const Json& value) { return velto::describe(value, velto::FloatText::plain); }

velto::Result<std::string> read_string(const Json& value);
velto::Result<std::optional<std::string>> read_optional_string(const Json& value);
velto::Result<std::int64_t> read_i64(const Json& value);

}  // namespace velto_kernel::input
