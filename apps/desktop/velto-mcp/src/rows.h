// The two shapes in which every tool hands out stored conversations and messages, the
// column lists they are read from, the reader of JSON text columns, and the row reader and
// row collector every tool reads its queries with. Pure functions over result rows; they
// open and write nothing. Any tool may reuse them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "local_state/conversations.h"
#include "tool_handler.h"
#include "velto/db.h"
#include "velto/json.h"

namespace velto_mcp {

// The 17 columns of `messages` that every message query selects, in msg_row's order.
using local_state::kMessageColumns;

// kMessageColumns with each name prefixed ("m." gives "m.platform, m.conversation_id, …").
std::string prefixed_message_columns(std::string_view prefix = "m.");

// The parsed JSON of a text column; NULL, empty or malformed text (trailing garbage too)
// gives null and is never an error.
Json parse_json_col(const std::optional<std::string>& text);

// The message object from columns 0..16 of kMessageColumns; later columns are not read.
velto::Result<Json> msg_row(const velto::Stmt& row);

// The conversation object from the 12 columns of the conversation query: platform,
// conversation_id, name, last_activity_at, unread_count, last_message_text, status,
// last_is_from_me, has_messages, within_reply_window, participants_json, unsubscribe_json.
velto::Result<Json> conv_row(const velto::Stmt& row);

// Whether a conversation needs a reply, from its status and its newest message.
bool needs_reply(std::string_view status, std::optional<int64_t> last_is_from_me, int64_t has_messages,
                 std::optional<int64_t> within_reply_window);

// Reads the columns of one row strictly by their stored type, keeping the first failure, so
// a row reads as one straight list; a failed read gives the empty value of its kind.
class RowReader {
 public:
  explicit RowReader(const velto::Stmt& row) : row_(row) {}

  std::string text(int i) { return keep(row_.get_text(i)).value_or(std::string()); }
  std::optional<std::string> opt_text(int i) { return keep(row_.get_opt_text(i)).value_or(std::nullopt); }
  int64_t int64(int i) { return keep(row_.get_int64(i)).value_or(0); }
  std::optional<int64_t> opt_int64(int i) { return keep(row_.get_opt_int64(i)).value_or(std::nullopt); }
  std::optional<double> opt_real(int i) { return keep(row_.get_opt_real(i)).value_or(std::nullopt); }
  // A stored integer read as a truth value: any non-zero value is true.
  bool flag(int i) { return int64(i) != 0; }

  const std::string& error() const { return error_; }
  bool ok() const { return error_.empty(); }
  // The value read from this row, or the first failure.
  velto::Result<Json> finish(Json value) const {
    if (!ok()) return velto::fail(error_);
    return value;
  }

 private:
  template <class T>
  std::optional<T> keep(velto::Result<T>&& r) {
    if (r) return std::move(*r);
    if (error_.empty()) error_ = r.error();
    return std::nullopt;
  }

  const velto::Stmt& row_;
  std::string error_;
};

// Error prefixes of one query: the failure to start it and the failure while reading rows.
struct QueryPrefixes {
  std::string_view query;
  std::string_view collect;
};

// Steps a bound statement to its end, mapping each row into one array element, with either
// map(const Stmt&) -> Result<Json> or map(RowReader&) -> Json. The first failure is the
// result, never a partial list: a failure of the first step carries prefixes.query, any
// later one (a failed row included) prefixes.collect.
template <class Map>
velto::Result<Json> collect_rows(velto::Stmt& stmt, Map&& map, QueryPrefixes prefixes = {}) {
  Json out = Json::array();
  for (bool first = true;; first = false) {
    auto more = stmt.step();
    if (!more) return velto::fail(std::string(first ? prefixes.query : prefixes.collect) + more.error());
    if (!*more) return out;
    velto::Result<Json> item;
    if constexpr (std::is_invocable_v<Map&, RowReader&>) {
      RowReader row(stmt);
      Json value = map(row);
      item = row.finish(std::move(value));
    } else {
      item = map(stmt);
    }
    if (!item) return velto::fail(std::string(prefixes.collect) + item.error());
    out.push_back(std::move(*item));
  }
}

}  // namespace velto_mcp
