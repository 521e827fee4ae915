#include "rows.h"

namespace velto_mcp {

Json parse_json_col(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  auto parsed = velto::parse_json(*text);
  return parsed ? std::move(*parsed) : Json(nullptr);
}

velto::Result<Json> msg_row(const velto::Stmt& row) {
  std::string err;
  auto opt_text = [&](int i) { return column(row.get_opt_text(i), err); };
  Json m = Json::object();
  m["platform"] = column(row.get_text(0), err);
  m["conversationId"] = column(row.get_text(1), err);
  m["messageId"] = column(row.get_text(2), err);
  m["senderId"] = velto::json_or_null(opt_text(3));
  m["senderName"] = velto::json_or_null(opt_text(4));
  m["text"] = velto::json_or_null(opt_text(5));
  m["timestamp"] = velto::json_or_null(opt_text(6));
  m["type"] = velto::json_or_null(opt_text(7));
  auto reply_to = opt_text(8);
  m["replyTo"] = reply_to ? Json{{"messageId", *reply_to}} : Json(nullptr);
  auto from_me = column(row.get_opt_int64(9), err);
  m["isFromMe"] = from_me ? Json(*from_me != 0) : Json(nullptr);
  m["editedAt"] = velto::json_or_null(opt_text(10));
  m["deletedAt"] = velto::json_or_null(opt_text(11));
  m["deliveryStatus"] = velto::json_or_null(opt_text(12));
  m["attachments"] = parse_json_col(opt_text(13));
  m["reactions"] = parse_json_col(opt_text(14));
  m["mentions"] = parse_json_col(opt_text(15));
  m["platformMeta"] = parse_json_col(opt_text(16));
  if (!err.empty()) return velto::fail(err);
  return m;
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
  std::string err;
  auto opt_text = [&](int i) { return column(row.get_opt_text(i), err); };
  Json c = Json::object();
  c["platform"] = column(row.get_text(0), err);
  c["conversationId"] = column(row.get_text(1), err);
  c["name"] = velto::json_or_null(opt_text(2));
  c["lastActivityAt"] = velto::json_or_null(opt_text(3));
  c["unreadCount"] = column(row.get_int64(4), err);
  c["lastMessageText"] = velto::json_or_null(opt_text(5));
  std::string status = opt_text(6).value_or("inbox");
  auto last_is_from_me = column(row.get_opt_int64(7), err);
  auto has_messages = column(row.get_int64(8), err);
  auto within = column(row.get_opt_int64(9), err);
  c["needsReply"] = needs_reply(status, last_is_from_me, has_messages, within);
  c["status"] = std::move(status);
  c["participants"] = parse_json_col(opt_text(10));
  c["unsubscribe"] = parse_json_col(opt_text(11));
  if (!err.empty()) return velto::fail(err);
  return c;
}

}  // namespace velto_mcp
