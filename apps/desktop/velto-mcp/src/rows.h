// The two shapes in which every tool hands out stored conversations and messages, the
// column lists they are read from and the reader of JSON text columns. Pure functions over
// one result row; they open and write nothing. Any tool may reuse them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "velto-mcp/src/tool_handler.h"
#include "velto/db.h"

namespace velto_mcp {

// The 17 columns of `messages` that every message query selects, in msg_row's order.
inline constexpr std::string_view kMessageColumns =
    "platform, conversation_id, message_id, sender_id, sender_name, text, timestamp, type, reply_to_id, "
    "is_from_me, edited_at, deleted_at, delivery_status, attachments_json, reactions_json, mentions_json, "
    "platform_meta_json";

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

// Steps a bound statement to its end, mapping each row with `map` into an array; the
// first failure (step or map) is the result.
template <class Map>
velto::Result<Json> collect_rows(velto::Stmt& stmt, Map&& map) {
  Json out = Json::array();
  for (;;) {
    auto more = stmt.step();
    if (!more) return velto::fail(more.error());
    if (!*more) return out;
    auto item = map(stmt);
    if (!item) return velto::fail(item.error());
    out.push_back(std::move(*item));
  }
}

}  // namespace velto_mcp
