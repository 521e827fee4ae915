// Small pieces the tool families share: typed reads of one result row into JSON members,
// running a query to a JSON array with the family's error prefixes, and the single-query
// existence and setting reads. Header-only; no state.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "velto-mcp/src/tool_handler.h"
#include "velto/db.h"
#include "velto/json.h"
#include "velto/text.h"

namespace velto_mcp::tools {

// The member of an argument object, or nothing (also when the arguments are not an object).
inline const nlohmann::json* find_arg(const nlohmann::json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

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

// Reads columns of the current row strictly by their stored type; the first failure is kept
// and every later read gives null.
class RowReader {
 public:
  explicit RowReader(const velto::Stmt& st) : st_(st) {}

  nlohmann::json text(int i) { return take(st_.get_text(i)); }
  nlohmann::json opt_text(int i) { return take(st_.get_opt_text(i)); }
  nlohmann::json int64(int i) { return take(st_.get_int64(i)); }
  nlohmann::json opt_int64(int i) { return take(st_.get_opt_int64(i)); }
  nlohmann::json opt_real(int i) { return take(st_.get_opt_real(i)); }
  // A stored integer read as a truth value: any non-zero value is true.
  nlohmann::json flag(int i) {
    auto v = st_.get_int64(i);
    if (!v) return take(std::move(v));
    return *v != 0;
  }

  const std::string& error() const { return error_; }
  bool ok() const { return error_.empty(); }

 private:
  template <class T>
  nlohmann::json take(velto::Result<T>&& r) {
    if (!r) {
      if (error_.empty()) error_ = r.error();
      return nullptr;
    }
    return to_json(*r);
  }
  template <class T>
  static nlohmann::json to_json(const std::optional<T>& v) {
    return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
  }
  template <class T>
  static nlohmann::json to_json(const T& v) {
    return nlohmann::json(v);
  }

  const velto::Stmt& st_;
  std::string error_;
};

// Error prefixes of one query: the failure to start it and the failure while reading rows.
struct QueryPrefixes {
  std::string_view query;
  std::string_view collect;
};

// Steps a bound statement to its end and maps each row to one array element with
// map(RowReader&) -> json. A failing row fails the whole query; no partial list.
template <class Map>
ToolOutcome collect_rows(velto::Stmt& st, QueryPrefixes prefixes, Map&& map) {
  nlohmann::json rows = nlohmann::json::array();
  for (bool first = true;; first = false) {
    auto more = st.step();
    if (!more) return velto::fail(std::string(first ? prefixes.query : prefixes.collect) + more.error());
    if (!*more) break;
    RowReader row(st);
    nlohmann::json value = map(row);
    if (!row.ok()) return velto::fail(std::string(prefixes.collect) + row.error());
    rows.push_back(std::move(value));
  }
  return rows;
}

// A setting's stored value; nothing when the key is absent or NULL. Error: SQLite's text.
inline velto::Result<std::optional<std::string>> read_setting(velto::Db& db, std::string_view key) {
  auto st = db.prepare("SELECT value FROM settings WHERE key = ?1");
  if (!st) return velto::fail(st.error());
  st->bind(1, key);
  auto row = st->step();
  if (!row) return velto::fail(row.error());
  if (!*row) return std::optional<std::string>{};
  return st->get_opt_text(0);
}

}  // namespace velto_mcp::tools
