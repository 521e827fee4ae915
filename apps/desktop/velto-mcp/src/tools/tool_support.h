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

// How one column of a row becomes a member of its JSON object.
enum class ColumnKind { kText, kOptText, kInt64, kOptInt64, kOptReal, kFlag };

// The member that column i of a row becomes, for the i-th entry of a row's field list.
struct Field {
  std::string_view key;
  ColumnKind kind;
};

// The object of one row whose column i is the member fields[i], or the first column that
// cannot be read.
inline velto::Result<nlohmann::json> read_fields(const velto::Stmt& row, std::span<const Field> fields) {
  nlohmann::json out = nlohmann::json::object();
  std::string err;
  for (int i = 0; i < static_cast<int>(fields.size()); ++i) {
    nlohmann::json& member = out[std::string(fields[i].key)];
    switch (fields[i].kind) {
      case ColumnKind::kText: member = column(row.get_text(i), err); break;
      case ColumnKind::kOptText: member = velto::json_or_null(column(row.get_opt_text(i), err)); break;
      case ColumnKind::kInt64: member = column(row.get_int64(i), err); break;
      case ColumnKind::kOptInt64: member = velto::json_or_null(column(row.get_opt_int64(i), err)); break;
      case ColumnKind::kOptReal: member = velto::json_or_null(column(row.get_opt_real(i), err)); break;
      case ColumnKind::kFlag: member = column(row.get_int64(i), err) != 0; break;
    }
  }
  if (!err.empty()) return velto::fail(err);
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
