#include "tools/workspace_tools.h"

#include <algorithm>
#include <span>
#include <string>

#include "store.h"
#include "tools/tool_support.h"

namespace velto_mcp {
namespace {

using nlohmann::json;

std::string later_condition(const std::optional<std::string>& tab) {
  if (tab == "in_progress") return " WHERE l.is_archived = 0 AND COALESCE(l.state, 'in_progress') = 'in_progress'";
  if (tab == "completed") return " WHERE l.state = 'completed'";
  if (tab == "archived") return " WHERE (l.is_archived = 1 OR l.state = 'archived')";
  return "";
}

std::string activity_condition(const std::optional<std::string>& view) {
  if (view == "dms") return " AND a.event_type = 'dm'";
  if (view == "threads") return " AND a.event_type IN ('thread_v2', 'thread_reply')";
  if (view == "mentions") {
    return " AND a.event_type IN ('at_user', 'at_user_group', 'at_channel', 'at_everyone', 'keyword', "
           "'list_record_assigned', 'list_user_mentioned', 'list_todo_notification', 'unjoined_channel_mention')";
  }
  return "";
}

using enum tools::ColumnKind;

constexpr tools::Field kLaterFields[] = {
    {"conversationId", kText}, {"ts", kText},
    {"state", kOptText},       {"todoState", kOptText},
    {"dateDue", kInt64},       {"dateCompleted", kInt64},
    {"isArchived", kFlag},     {"workspaceHint", kOptText},
    {"channelName", kOptText}, {"text", kOptText},
    {"senderName", kOptText},
};

constexpr tools::Field kActivityFields[] = {
    {"id", kText},          {"workspaceHint", kText},   {"type", kText},           {"feedTs", kText},
    {"isUnread", kFlag},    {"unreadCount", kInt64},    {"conversationId", kText}, {"messageId", kText},
    {"threadTs", kOptText}, {"actorId", kOptText},      {"actorName", kOptText},   {"channelName", kOptText},
    {"text", kOptText},     {"reactionName", kOptText},
};

// The Slack item of one row: its fields, marked as Slack's.
json slack_item(RowReader& r, std::span<const tools::Field> fields) {
  json item = tools::read_fields(r, fields);
  item["platform"] = "slack";
  return item;
}

}  // namespace

ToolOutcome tool_list_later(const json& args) {
  const std::string sql =
      "SELECT l.conversation_id, l.ts, l.state, l.todo_state, l.date_due, l.date_completed, l.is_archived, "
      "l.workspace_hint, COALESCE(l.channel_name, c.name), COALESCE(l.text, m.text), "
      "COALESCE(l.sender_name, m.sender_name) FROM slack_later l "
      "LEFT JOIN conversations c ON c.platform = 'slack' AND c.conversation_id = l.conversation_id "
      "LEFT JOIN messages m ON m.platform = 'slack' AND m.conversation_id = l.conversation_id "
      "AND m.message_id = l.ts" +
      later_condition(text_arg(args, "tab")) +
      " ORDER BY (l.date_due > 0) DESC, l.date_due ASC, l.updated_at DESC";

  auto db = open_db();
  if (!db) return velto::fail(db.error());
  auto st = db->prepare(sql);
  if (!st) return velto::fail("prepare list_later: " + st.error());
  auto rows = collect_rows(*st, [](RowReader& r) { return slack_item(r, kLaterFields); },
                           {"query list_later: ", "collect list_later: "});
  if (!rows) return rows;
  return json{{"later", std::move(*rows)}};
}

ToolOutcome tool_list_activity(const json& args) {
  const auto view = text_arg(args, "view");
  const int64_t limit = std::clamp<int64_t>(int_arg(args, "limit").value_or(100), 1, 500);
  const std::string sql =
      "SELECT a.id, a.workspace_hint, a.event_type, a.feed_ts, a.is_unread, a.unread_count, a.conversation_id, "
      "a.message_id, a.thread_ts, a.actor_id, a.actor_name, COALESCE(a.channel_name, c.name), "
      "COALESCE(a.text, m.text), a.reaction_name FROM slack_activity a "
      "LEFT JOIN conversations c ON c.platform = 'slack' AND c.conversation_id = a.conversation_id "
      "LEFT JOIN messages m ON m.platform = 'slack' AND m.conversation_id = a.conversation_id "
      "AND m.message_id = a.message_id WHERE 1 = 1" +
      activity_condition(view) + " ORDER BY a.feed_ts DESC LIMIT ?1";

  auto db = open_db();
  if (!db) return velto::fail(db.error());
  auto st = db->prepare(sql);
  if (!st) return velto::fail("prepare list_activity: " + st.error());
  st->bind(1, limit);
  auto rows = collect_rows(*st, [](RowReader& r) { return slack_item(r, kActivityFields); },
                           {"query list_activity: ", "collect list_activity: "});
  if (!rows) return rows;
  return json{{"activity", std::move(*rows)}, {"view", view.value_or("all")}};
}

}  // namespace velto_mcp
