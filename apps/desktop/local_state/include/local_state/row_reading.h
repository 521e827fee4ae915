// Reading result rows into records: every column read moves into its field and the first
// failure is kept, so a record reads in one straight list; the rows of a query collected
// with its error contexts, or as many as can be read; the first row of a step; the JSON
// form of an optional value (null when absent); one statement run with its arguments; the
// reads that tolerate a column of another type, a row read into JSON members from a table
// of columns, and the cells of records that several readers share. Header-only; no state.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "velto/db.h"
#include "velto/json.h"
#include "velto/result.h"

namespace local_state {

template <class T>
void take_column(velto::Result<T>&& read, T& field, std::string& first_error) {
  if (!read) {
    if (first_error.empty()) first_error = read.error();
    return;
  }
  field = std::move(*read);
}

// Every row of a bound statement, each read by read(const Stmt&) -> Result<element> and
// added at the end of a fresh container. A failure to start is the query's (query_ctx);
// any later one, an unreadable row included, the collection's (collect_ctx).
template <class Out, class Read>
velto::Result<Out> collect_rows(velto::Stmt& st, std::string_view query_ctx, std::string_view collect_ctx, Read read) {
  Out out;
  for (bool first = true;; first = false) {
    auto more = st.step();
    if (!more) return velto::fail(std::string(first ? query_ctx : collect_ctx) + more.error());
    if (!*more) return out;
    auto row = read(st);
    if (!row) return velto::fail(std::string(collect_ctx) + row.error());
    out.insert(out.end(), std::move(*row));
  }
}

// The rows of a bound statement that read(const Stmt&) -> Result<element> can read, each
// added at the end of a fresh container: an unreadable row is left out, and a step that
// fails ends the rows (those read before it stay). For best-effort summaries.
template <class Out, class Read>
Out readable_rows(velto::Stmt& st, Read read) {
  Out out;
  for (;;) {
    auto more = st.step();
    if (!more || !*more) return out;
    if (auto row = read(st)) out.insert(out.end(), std::move(*row));
  }
}

// The text of the first column.
inline velto::Result<std::string> first_text(const velto::Stmt& st) { return st.get_text(0); }

using velto::json_or_null;

// Steps a bound statement once and reads its first row with read (a Result<std::optional<T>>
// of the statement); none without a row. Errors are SQLite's text.
template <class Read>
std::invoke_result_t<Read&, const velto::Stmt&> step_first_row(velto::Stmt& st, Read read) {
  using Out = std::invoke_result_t<Read&, const velto::Stmt&>;
  auto row = st.step();
  if (!row) return velto::fail(row.error());
  if (!*row) return typename Out::value_type{};
  return read(st);
}

// Prepares sql, binds args to ?1, ?2, … in order and reads its first row as step_first_row
// does. Errors are SQLite's text.
template <class Read, class... A>
std::invoke_result_t<Read&, const velto::Stmt&> first_row(velto::Db& db, std::string_view sql, Read read,
                                                          const A&... args) {
  auto st = db.prepare(sql);
  if (!st) return velto::fail(st.error());
  st->bind_all(args...);
  return step_first_row(*st, read);
}

// A first column that is text or NULL (strict: another type is the column's error).
inline velto::Result<std::optional<std::string>> first_opt_text(const velto::Stmt& st) { return st.get_opt_text(0); }
// A first column that is text (strict: NULL or another type is the column's error), as a
// value found.
inline velto::Result<std::optional<std::string>> first_required_text(const velto::Stmt& st) {
  auto v = st.get_text(0);
  if (!v) return velto::fail(v.error());
  return std::optional<std::string>{std::move(*v)};
}

// Prepares sql, binds args to ?1, ?2, … in order and runs it: the rows it changed, or
// context and SQLite's text.
template <class... A>
velto::Result<int64_t> run_bound(velto::Db& db, std::string_view sql, std::string_view context, const A&... args) {
  auto n = db.execute(sql, args...);
  if (!n) return velto::fail(std::string(context) + n.error());
  return n;
}

// A stored integer as a truth value, strictly by its type: any non-zero value is true.
inline velto::Result<bool> get_flag(const velto::Stmt& st, int i) {
  auto v = st.get_int64(i);
  if (!v) return velto::fail(v.error());
  return *v != 0;
}

// An integer column where any other stored type, NULL included, counts as 0.
inline int64_t int64_or_zero(const velto::Stmt& st, int i) { return st.get_int64(i).value_or(0); }

// A text column where NULL reads as the empty text; any other stored type fails.
inline velto::Result<std::string> get_text_or_empty(const velto::Stmt& st, int i) {
  auto v = st.get_opt_text(i);
  if (!v) return velto::fail(v.error());
  return std::move(*v).value_or("");
}

// The text of a column as JSON; NULL or any other stored type gives null.
inline velto::Json text_or_null(const velto::Stmt& st, int i) {
  return json_or_null(st.get_opt_text(i).value_or(std::nullopt));
}

// The parsed JSON of a text column; NULL, another stored type, empty or malformed text
// (trailing garbage too, or nesting beyond kMaxJsonDepth) gives null and is never an error.
inline velto::Json stored_json(const velto::Stmt& st, int i) {
  auto text = st.get_opt_text(i);
  if (!text || !*text) return nullptr;
  auto parsed = velto::parse_json(**text);
  return parsed ? std::move(*parsed) : velto::Json(nullptr);
}

// How one column reads into a JSON member, strictly by its stored type: text and integer
// fail on NULL, their optional forms give null for it, and a flag is an integer read as
// true when non-zero.
enum class ColumnKind { text, opt_text, int64, opt_int64, opt_real, flag };

struct JsonColumn {
  const char* key;
  ColumnKind kind;
};

// The JSON form of column i read as `kind`, or the read's failure.
inline velto::Result<velto::Json> json_column(const velto::Stmt& st, int i, ColumnKind kind) {
  auto as_json = [](auto read) -> velto::Result<velto::Json> {
    if (!read) return velto::fail(read.error());
    using Value = std::decay_t<decltype(*read)>;
    if constexpr (requires { typename Value::value_type; } && !std::is_same_v<Value, std::string>)
      return json_or_null(*read);
    else
      return velto::Json(std::move(*read));
  };
  switch (kind) {
    case ColumnKind::text: return as_json(st.get_text(i));
    case ColumnKind::opt_text: return as_json(st.get_opt_text(i));
    case ColumnKind::int64: return as_json(st.get_int64(i));
    case ColumnKind::opt_int64: return as_json(st.get_opt_int64(i));
    case ColumnKind::opt_real: return as_json(st.get_opt_real(i));
    case ColumnKind::flag: return as_json(get_flag(st, i));
  }
  return velto::fail(std::string("unknown column kind"));
}

// Columns 0, 1, … of the row as members of `out`, one per entry of `columns` in order; the
// first column that cannot be read is the error (members before it are set).
inline velto::Status read_json_columns(const velto::Stmt& st, std::span<const JsonColumn> columns, velto::Json& out) {
  int i = 0;
  for (const auto& [key, kind] : columns) {
    auto value = json_column(st, i++, kind);
    if (!value) return velto::fail(value.error());
    out[key] = std::move(*value);
  }
  return {};
}

// The contexts a listing's failures carry: the prepare's, the first step's and every later
// step's (a row that cannot be read takes the last one where the reader fails on it).
struct ReadContexts {
  std::string_view prepare, query, collect;
};

// One column of a record read by several readers: the value as SQLite converts the stored
// one (for a text of another stored type, the empty value) and the strict read's failure
// when the stored type is not the column's. Each reader decides what a bad cell costs.
template <class T>
struct Cell {
  T value{};
  std::string error;
  bool operator==(const Cell&) const = default;
};

inline Cell<std::string> text_cell(const velto::Stmt& st, int i) {
  auto v = st.get_text(i);
  if (!v) return {{}, v.error()};
  return {std::move(*v), {}};
}
inline Cell<std::optional<std::string>> opt_text_cell(const velto::Stmt& st, int i) {
  auto v = st.get_opt_text(i);
  if (!v) return {{}, v.error()};
  return {std::move(*v), {}};
}
inline Cell<int64_t> int64_cell(const velto::Stmt& st, int i) {
  auto v = st.get_int64(i);
  return {st.int64(i), v ? std::string() : v.error()};
}
inline Cell<bool> flag_cell(const velto::Stmt& st, int i) {
  auto v = int64_cell(st, i);
  return {v.value != 0, std::move(v.error)};
}
inline Cell<std::optional<int64_t>> opt_int64_cell(const velto::Stmt& st, int i) {
  auto v = st.get_opt_int64(i);
  if (!v) return {{}, v.error()};
  return {*v, {}};
}
inline Cell<std::optional<double>> opt_real_cell(const velto::Stmt& st, int i) {
  auto v = st.get_opt_real(i);
  if (!v) return {{}, v.error()};
  return {*v, {}};
}

// The first failure among the cells, in the order given; empty when all read.
template <class... C>
std::string first_cell_error(const C&... cells) {
  std::string out;
  ((out.empty() ? (void)(out = cells.error) : (void)0), ...);
  return out;
}

// The cell's value as JSON: an absent value is null.
template <class T>
velto::Json cell_json(const Cell<T>& cell) {
  if constexpr (requires { cell.value.has_value(); })
    return json_or_null(cell.value);
  else
    return velto::Json(cell.value);
}

}  // namespace local_state
