#include "rows.h"

namespace velto_mcp {

std::string prefixed_message_columns(std::string_view prefix) {
  std::string out;
  std::string_view rest = kMessageColumns;
  while (!rest.empty()) {
    size_t cut = rest.find(", ");
    if (!out.empty()) out += ", ";
    out += prefix;
    out += rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 2);
  }
  return out;
}

Json parse_json_col(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  Json v = Json::parse(*text, nullptr, false);
  return v.is_discarded() ? Json(nullptr) : v;
}

velto::Result<Json> msg_row(const velto::Stmt& row) {
  RowReader r(row);
  Json m = Json::object();
  m["platform"] = r.text(0);
  m["conversationId"] = r.text(1);
  m["messageId"] = r.text(2);
  m["senderId"] = velto::json_or_null(r.opt_text(3));
  m["senderName"] = velto::json_or_null(r.opt_text(4));
  m["text"] = velto::json_or_null(r.opt_text(5));
  m["timestamp"] = velto::json_or_null(r.opt_text(6));
  m["type"] = velto::json_or_null(r.opt_text(7));
  auto reply_to = r.opt_text(8);
  m["replyTo"] = reply_to ? Json{{"messageId", *reply_to}} : Json(nullptr);
  auto from_me = r.opt_int64(9);
  m["isFromMe"] = from_me ? Json(*from_me != 0) : Json(nullptr);
  m["editedAt"] = velto::json_or_null(r.opt_text(10));
  m["deletedAt"] = velto::json_or_null(r.opt_text(11));
  m["deliveryStatus"] = velto::json_or_null(r.opt_text(12));
  m["attachments"] = parse_json_col(r.opt_text(13));
  m["reactions"] = parse_json_col(r.opt_text(14));
  m["mentions"] = parse_json_col(r.opt_text(15));
  m["platformMeta"] = parse_json_col(r.opt_text(16));
  return r.finish(std::move(m));
}

bool needs_reply(std::string_view status, std::optional<int64_t> last_is_from_me, int64_t has_messages,
                 std::optional<int64_t> within_reply_window) {
  if (status == "done" || status == "read" || status == "snoozed" || status == "excluded") return false;
  if (has_messages == 0) return false;
  if (!within_reply_window || *within_reply_window == 0) return false;
  if (last_is_from_me && *last_is_from_me == 1) return false;
  return true;
}

velto::Result<Json> conv_row(const velto::Stmt& row) {
  RowReader r(row);
  Json c = Json::object();
  c["platform"] = r.text(0);
  c["conversationId"] = r.text(1);
  c["name"] = velto::json_or_null(r.opt_text(2));
  c["lastActivityAt"] = velto::json_or_null(r.opt_text(3));
  c["unreadCount"] = r.int64(4);
  c["lastMessageText"] = velto::json_or_null(r.opt_text(5));
  std::string status = r.opt_text(6).value_or("inbox");
  auto last_is_from_me = r.opt_int64(7);
  auto has_messages = r.int64(8);
  auto within = r.opt_int64(9);
  c["needsReply"] = needs_reply(status, last_is_from_me, has_messages, within);
  c["status"] = std::move(status);
  c["participants"] = parse_json_col(r.opt_text(10));
  c["unsubscribe"] = parse_json_col(r.opt_text(11));
  return r.finish(std::move(c));
}

}  // namespace velto_mcp
