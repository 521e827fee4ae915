// Small pieces the tool families share: argument and handle text, rows read into JSON
// objects from a field list, and the setting read. Header-only; no state.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "rows.h"
#include "tool_handler.h"
#include "velto/db.h"
#include "velto/json.h"
#include "velto/text.h"
#include "velto_kernel/settings.h"

namespace velto_mcp::tools {

using velto_mcp::find_arg;

// The text without every leading (or trailing) occurrence of c.
inline std::string_view strip_leading(std::string_view s, char c) {
  while (!s.empty() && s.front() == c) s.remove_prefix(1);
  return s;
}
inline std::string_view strip_trailing(std::string_view s, char c) {
  while (!s.empty() && s.back() == c) s.remove_suffix(1);
  return s;
}
// The text up to the first c, or all of it.
inline std::string_view cut_at(std::string_view s, char c) {
  return s.substr(0, s.find(c));
}

// A pasted handle without surrounding white space, leading "@" and trailing "/".
inline std::string_view bare_handle(std::string_view s) {
  return strip_trailing(strip_leading(velto::trim(s), '@'), '/');
}

// One column of a row as a member of its JSON object: the store's column tables.
using ColumnKind = local_state::ColumnKind;
using Field = local_state::JsonColumn;

// The object of one row whose column i is the member fields[i], or the first column that
// cannot be read.
inline velto::Result<nlohmann::json> read_fields(const velto::Stmt& row, std::span<const Field> fields) {
  nlohmann::json out = nlohmann::json::object();
  if (auto r = local_state::read_json_columns(row, fields, out); !r) return velto::fail(r.error());
  return out;
}

// The rows of a statement, each the object of read_fields.
inline velto::Result<nlohmann::json> field_rows(velto::Result<velto::Stmt> st, std::span<const Field> fields) {
  if (!st) return velto::fail(st.error());
  return json_rows(*st, [&](const velto::Stmt& row) { return read_fields(row, fields); });
}

// A setting's stored value; nothing when the key is absent or NULL. Error: SQLite's text.
using velto_kernel::read_setting;

}  // namespace velto_mcp::tools
