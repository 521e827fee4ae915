// Small pieces the tool families share: argument and handle text and the setting read.
// Header-only; no state.
#pragma once

#include <optional>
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

// A setting's stored value; nothing when the key is absent or NULL. Error: SQLite's text.
using velto_kernel::read_setting;

}  // namespace velto_mcp::tools
