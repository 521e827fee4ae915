/*
 * Shapes the store's conversation, message and person records into the JSON objects that tools
 * hand out. Text columns holding JSON go through one lenient reader, so a malformed column costs
 * its own key and not the row. Only the conversation shape checks its cells here and can fail; the
 * message and person shapes return plain JSON and have no way to report a bad cell.
 */
#include "rows.h"

namespace velto_mcp {

using local_state::cell_json;
using velto::json_or_null;

Json parse_json_col(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  auto parsed = velto::parse_json(*text);
  return parsed ? std::move(*parsed) : Json(nullptr);
}

Json msg_row(const local_state::Message& m) {
  // The store's fields, with the reply and the JSON columns as an agent reads them.
  Json out = local_state::message_fields(m);
  out["replyTo"] = m.reply_to_id ? Json{{"messageId", *m.reply_to_id}} : Json(nullptr);
  out["attachments"] = parse_json_col(m.attachments_json);
  out["reactions"] = parse_json_col(m.reactions_json);
  out["mentions"] = parse_json_col(m.mentions_json);
  out["platformMeta"] = parse_json_col(m.platform_meta_json);
  return out;
}

// The two unknowns fall on opposite sides: a null reply window counts as closed, a null sender as
// somebody else. So "inbox", null, 1, 1 gives true, while "inbox", 1, 1, 1 gives false.
bool needs_reply(std::string_view status, std::optional<int64_t> last_is_from_me, int64_t has_messages,
                 std::optional<int64_t> within_reply_window) {
  if (status == "done" || status == "read" || status == "snoozed" || status == "excluded") return false;
  if (has_messages == 0) return false;
  if (!within_reply_window || *within_reply_window == 0) return false;
  if (last_is_from_me && *last_is_from_me == 1) return false;
  return true;
}

velto::Result<Json> conv_row(const local_state::InboxConversation& c) {
  const std::string status = c.status.value.value_or("inbox");
  // The object is built before the cells are checked and dropped if one failed, so the "inbox"
  // default above cannot hide a bad status. A cell read here but left out of the trailing list
  // would fail unnoticed.
  return checked_object(
      Json{{"platform", cell_json(c.platform)},
           {"conversationId", cell_json(c.conversation_id)},
           {"name", cell_json(c.name)},
           {"lastActivityAt", cell_json(c.last_activity_at)},
           {"unreadCount", cell_json(c.unread_count)},
           {"lastMessageText", cell_json(c.last_message_text)},
           {"needsReply",
            needs_reply(status, c.last_is_from_me.value, c.has_messages.value, c.within_reply_window.value)},
           {"status", status},
           {"participants", parse_json_col(c.participants_json.value)},
           {"unsubscribe", parse_json_col(c.unsubscribe_json.value)}},
      c.platform, c.conversation_id, c.name, c.last_activity_at, c.unread_count, c.last_message_text, c.status,
      c.last_is_from_me, c.has_messages, c.within_reply_window, c.participants_json, c.unsubscribe_json);
}

Json person_fields(const local_state::PersonCard& p) {
  return Json{{"personId", cell_json(p.id)},
              {"displayName", cell_json(p.display_name)},
              {"designation", cell_json(p.designation)},
              {"notes", cell_json(p.notes)},
              {"contact",
               Json{{"recordId", cell_json(p.contact_record_id)}, {"sourceIndex", cell_json(p.contact_source_index)}}}};
}

}  // namespace velto_mcp
