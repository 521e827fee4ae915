// Reading result rows into records: every column read moves into its field and the first
// failure is kept, so a record reads in one straight list; the rows of a query collected
// with its error contexts; the JSON form of an optional value (null when absent); one
// statement run with its arguments. Header-only; no state.
#pragma once

#include <optional>
#include <string>
#include <string_view>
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

// The text of the first column.
inline velto::Result<std::string> first_text(const velto::Stmt& st) { return st.get_text(0); }

using velto::json_or_null;

// Prepares sql, binds args to ?1, ?2, … in order and runs it: the rows it changed, or
// context and SQLite's text.
template <class... A>
velto::Result<int64_t> run_bound(velto::Db& db, std::string_view sql, std::string_view context, const A&... args) {
  auto n = db.execute(sql, args...);
  if (!n) return velto::fail(std::string(context) + n.error());
  return n;
}

}  // namespace local_state
