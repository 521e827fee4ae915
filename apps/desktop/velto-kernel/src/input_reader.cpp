/*
 * Reads a JSON value into a record, guided by a shape that lists the fields with their names,
 * aliases, presence and readers. Objects are matched by key and arrays by position. The first
 * error ends the reading, when earlier fields may already have been read, so a caller must drop
 * the record on failure.
 */
#include "input_reader.h"

#include <limits>

#include <fmt/format.h>

namespace velto_kernel::input {

namespace {

// Two names give "`a` or `b`", three give "one of `a`, `b`, `c`".
std::string expected_keys(const std::vector<std::string_view>& names) {
  auto quoted = [](std::string_view n) { return fmt::format("`{}`", n); };
  if (names.empty()) return "there are no fields";
  if (names.size() == 1) return quoted(names[0]);
  if (names.size() == 2) return quoted(names[0]) + " or " + quoted(names[1]);
  std::string out = "one of ";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += quoted(names[i]);
  }
  return out;
}

velto::Status read_map(const Json& object, const RecordShape& shape) {
  std::vector<bool> seen(shape.fields.size(), false);
  // Keys in the object's own (ascending) order; each value is read as its key comes.
  for (const auto& [key, value] : object.items()) {
    size_t index = shape.fields.size();
    for (size_t i = 0; i < shape.fields.size(); ++i) {
      const Field& f = shape.fields[i];
      // An empty alias means none; without that test the key "" would match every field that has
      // no alias.
      if (key == f.name || (!f.alias.empty() && key == f.alias)) {
        index = i;
        break;
      }
    }
    if (index == shape.fields.size()) {
      return velto::fail(fmt::format("unknown field `{}`, expected {}", key, expected_keys(shape.accepted)));
    }
    // Catches a field given under both its name and its alias: with "payload" as alias of "text",
    // "payload" is read first and "text" is then refused. The message uses the main name.
    if (seen[index]) return velto::fail(fmt::format("duplicate field `{}`", shape.fields[index].name));
    seen[index] = true;
    if (auto st = shape.fields[index].read(value); !st) return st;
  }
  // Runs after all keys are read, so an unknown key or a bad value is reported before a missing
  // field.
  for (size_t i = 0; i < shape.fields.size(); ++i) {
    if (!seen[i] && shape.fields[i].presence == Presence::Required) {
      return velto::fail(fmt::format("missing field `{}`", shape.fields[i].name));
    }
  }
  return {};
}

// Position alone decides here, so reordering a shape's fields changes what existing arrays mean.
velto::Status read_array(const Json& array, const RecordShape& shape) {
  const size_t n = shape.fields.size();
  for (size_t i = 0; i < n; ++i) {
    if (i < array.size()) {
      if (auto st = shape.fields[i].read(array[i]); !st) return st;
    } else if (shape.fields[i].presence != Presence::Defaulted) {
      // In this form only a defaulted field may be left out.
      return velto::fail(fmt::format("invalid length {}, expected struct {} with {} elements", i,
                                     shape.type_name, n));
    }
  }
  // Checked last, so a bad element is reported before a surplus one.
  if (array.size() > n) {
    return velto::fail(fmt::format("invalid length {}, expected fewer elements in array", array.size()));
  }
  return {};
}

}  // namespace

velto::Status read_record(const Json& value, const RecordShape& shape) {
  if (value.is_object()) return read_map(value, shape);
  if (value.is_array()) return read_array(value, shape);
  return velto::fail(fmt::format("invalid type: {}, expected struct {}", describe(value), shape.type_name));
}

velto::Result<std::string> read_string(const Json& value) {
  if (!value.is_string()) return velto::fail(fmt::format("invalid type: {}, expected a string", describe(value)));
  return value.get<std::string>();
}

// Null succeeds as an empty optional; other non-strings fail as in read_string.
velto::Result<std::optional<std::string>> read_optional_string(const Json& value) {
  if (value.is_null()) return std::optional<std::string>();
  auto s = read_string(value);
  if (!s) return velto::fail(s.error());
  return std::optional<std::string>(std::move(*s));
}

velto::Result<std::int64_t> read_i64(const Json& value) {
  // is_number_integer also holds for unsigned values, so those are kept out here and range-checked
  // below: -1 returns at once, 9223372036854775808 is refused as one too large, and 5.0 is a float
  // and fails by type.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return velto::fail(fmt::format("invalid value: integer `{}`, expected i64", u));
    }
    return static_cast<std::int64_t>(u);
  }
  return velto::fail(fmt::format("invalid type: {}, expected i64", describe(value)));
}

}  // namespace velto_kernel::input
