// The two shapes in which every tool hands out stored conversations and messages, the
// person's own fields that the list and the profile share, the reader of JSON text
// columns, and a list of records shaped into one JSON array. Pure functions over the
// store's records; they open and write nothing. Any tool may reuse them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "local_state/agent_reads.h"
#include "local_state/conversations.h"
#include "local_state/row_reading.h"
#include "tool_handler.h"
#include "velto/json.h"

namespace velto_mcp {

// The 17 columns of `messages` that every message query selects, in the store's order.
using local_state::kMessageColumns;

// kMessageColumns with each name prefixed ("m." gives "m.platform, m.conversation_id, …").
using local_state::prefixed_message_columns;

// The parsed JSON of a text column; NULL, empty or malformed text (trailing garbage too)
// gives null and is never an error.
Json parse_json_col(const std::optional<std::string>& text);

// The message object: its seventeen keys.
Json msg_row(const local_state::Message& m);

// The conversation object, or the first bad cell in column order.
velto::Result<Json> conv_row(const local_state::InboxConversation& c);

// Whether a conversation needs a reply, from its status and its newest message.
bool needs_reply(std::string_view status, std::optional<int64_t> last_is_from_me, int64_t has_messages,
                 std::optional<int64_t> within_reply_window);

// The object when every cell given read, else the first bad cell's failure in the order given.
template <class... C>
velto::Result<Json> checked_object(Json object, const C&... cells) {
  if (auto e = local_state::first_cell_error(cells...); !e.empty()) return velto::fail(std::move(e));
  return object;
}

// personId, displayName, designation, notes and contact (recordId, sourceIndex) of a card
// whose cells the caller has checked.
Json person_fields(const local_state::PersonCard& p);

// The records as one JSON array, each shaped by to_json (a Json, or a Result of one whose
// failure fails the whole with collect_ctx before it).
template <class Records, class Shape>
velto::Result<Json> shaped(const Records& records, Shape to_json, std::string_view collect_ctx = "") {
  Json out = Json::array();
  for (const auto& record : records) {
    if constexpr (std::is_same_v<std::invoke_result_t<Shape&, decltype(record)>, Json>) {
      out.push_back(to_json(record));
    } else {
      auto j = to_json(record);
      if (!j) return velto::fail(std::string(collect_ctx) + j.error());
      out.push_back(std::move(*j));
    }
  }
  return out;
}

// The records of a read as one JSON array, as shaped gives it; the read's failure is the error.
template <class Records, class Shape>
velto::Result<Json> shaped_read(velto::Result<Records> records, Shape to_json) {
  if (!records) return velto::fail(records.error());
  return shaped(*records, to_json);
}

}  // namespace velto_mcp
