// The two shapes in which every tool hands out stored conversations and messages, the
// column lists they are read from, the reader of JSON text columns, and the collection of a
// query's rows into one JSON array. Pure functions over result rows; they open and write
// nothing. Any tool may reuse them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "local_state/agent_reads.h"
#include "local_state/conversations.h"
#include "local_state/row_reading.h"
#include "tool_handler.h"
#include "velto/db.h"
#include "velto/json.h"

namespace velto_mcp {

// The 17 columns of `messages` that every message query selects, in msg_row's order.
using local_state::kMessageColumns;

// kMessageColumns with each name prefixed ("m." gives "m.platform, m.conversation_id, …").
using local_state::prefixed_message_columns;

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

// The value of one column read by its stored type through the store's take_column: a failed
// read gives the empty value and keeps the first failure in first_error.
template <class T>
T column(velto::Result<T>&& read, std::string& first_error) {
  T value{};
  local_state::take_column(std::move(read), value, first_error);
  return value;
}

// Every row of a bound statement as one JSON array, each read by read(const Stmt&) ->
// Result<Json>: the store's row collector, with its error contexts.
template <class Read>
velto::Result<Json> json_rows(velto::Stmt& stmt, Read&& read, std::string_view query_ctx = "",
                              std::string_view collect_ctx = "") {
  auto rows = local_state::collect_rows<std::vector<Json>>(stmt, query_ctx, collect_ctx, std::forward<Read>(read));
  if (!rows) return velto::fail(rows.error());
  return Json(std::move(*rows));
}

}  // namespace velto_mcp
