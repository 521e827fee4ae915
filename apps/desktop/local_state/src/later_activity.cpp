#include "local_state/later_activity.h"

#include <algorithm>
#include <span>

#include "local_state/row_reading.h"

namespace local_state {

using velto::fail;
using velto::Json;
using velto::Result;

namespace {

constexpr std::string_view kSelectLater =
    "SELECT l.conversation_id, l.ts, l.state, l.todo_state, l.date_due, l.date_completed, l.date_snoozed_until, "
    "l.is_archived, l.workspace_hint, COALESCE(l.channel_name, c.name) AS channel_name, c.conversation_type, "
    "COALESCE(l.text, m.text) AS message_text, COALESCE(l.sender_name, m.sender_name) AS sender_name, "
    "COALESCE(l.sender_id, m.sender_id) AS sender_id, m.timestamp AS message_ts FROM slack_later l "
    "LEFT JOIN conversations c ON c.platform = 'slack' AND c.conversation_id = l.conversation_id "
    "LEFT JOIN messages m ON m.platform = 'slack' AND m.conversation_id = l.conversation_id AND m.message_id = l.ts";

constexpr std::string_view kSelectActivity =
    "SELECT a.id, a.workspace_hint, a.workspace_id, a.account_id, a.event_type, a.feed_ts, a.is_unread, "
    "a.unread_count, a.conversation_id, a.message_id, a.thread_ts, a.actor_id, a.actor_name, "
    "COALESCE(a.channel_name, c.name), COALESCE(a.text, m.text), a.reaction_name, c.conversation_type "
    "FROM slack_activity a LEFT JOIN conversations c ON c.platform='slack' AND c.conversation_id=a.conversation_id "
    "LEFT JOIN messages m ON m.platform='slack' AND m.conversation_id=a.conversation_id AND m.message_id=a.message_id "
    "WHERE 1=1";

using K = ColumnKind;

// The columns of kSelectLater, in order.
constexpr JsonColumn kLaterColumns[] = {
    {"conversationId", K::text},    {"ts", K::text},                   {"state", K::opt_text},
    {"todoState", K::opt_text},     {"dateDue", K::int64},             {"dateCompleted", K::int64},
    {"dateSnoozedUntil", K::int64}, {"isArchived", K::flag},           {"workspaceHint", K::opt_text},
    {"channelName", K::opt_text},   {"conversationType", K::opt_text}, {"text", K::opt_text},
    {"senderName", K::opt_text},    {"senderId", K::opt_text},         {"messageTs", K::opt_text},
};

// The columns of kSelectActivity, in order.
constexpr JsonColumn kActivityColumns[] = {
    {"id", K::text},               {"workspaceHint", K::text},        {"workspaceId", K::opt_text},
    {"accountId", K::opt_text},    {"type", K::text},                 {"feedTs", K::text},
    {"isUnread", K::flag},         {"unreadCount", K::int64},         {"conversationId", K::text},
    {"messageId", K::text},        {"threadTs", K::opt_text},         {"actorId", K::opt_text},
    {"actorName", K::opt_text},    {"channelName", K::opt_text},      {"text", K::opt_text},
    {"reactionName", K::opt_text}, {"conversationType", K::opt_text},
};

Result<Json> slack_item(const velto::Stmt& st, std::span<const JsonColumn> columns) {
  Json j = Json::object();
  j["platform"] = "slack";
  if (auto read = read_json_columns(st, columns, j); !read) return fail(read.error());
  return j;
}

Result<Json> later_item(const velto::Stmt& st) { return slack_item(st, kLaterColumns); }
Result<Json> activity_item(const velto::Stmt& st) { return slack_item(st, kActivityColumns); }

}  // namespace

std::string_view later_tab_condition(const std::optional<std::string>& tab) {
  if (tab == "in_progress") return " WHERE l.is_archived = 0 AND COALESCE(l.state, 'in_progress') = 'in_progress'";
  if (tab == "completed") return " WHERE l.state = 'completed'";
  if (tab == "archived") return " WHERE (l.is_archived = 1 OR l.state = 'archived')";
  return "";
}

std::string_view activity_view_condition(const std::optional<std::string>& view) {
  if (view == "dms") return " AND a.event_type = 'dm'";
  if (view == "threads") return " AND a.event_type IN ('thread_v2', 'thread_reply')";
  if (view == "mentions") {
    return " AND a.event_type IN ('at_user', 'at_user_group', 'at_channel', 'at_everyone', 'keyword', "
           "'list_record_assigned', 'list_user_mentioned', 'list_todo_notification', 'unjoined_channel_mention')";
  }
  return "";
}

Result<std::vector<Json>> list_later_items(velto::Db& db, const std::optional<std::string>& tab) {
  const std::string sql = std::string(kSelectLater) + std::string(later_tab_condition(tab)) +
                          " ORDER BY (l.date_due > 0) DESC, l.date_due ASC, l.updated_at DESC";
  auto st = db.prepare(sql);
  if (!st) return fail("prepare list_later: " + st.error());
  std::vector<Json> out;
  for (;;) {
    auto more = st->step();
    if (!more) return fail("query list_later: " + more.error());
    if (!*more) return out;
    // An unreadable row is left out; the rest still reach the page.
    if (auto item = later_item(*st)) out.push_back(std::move(*item));
  }
}

Result<std::vector<Json>> list_slack_activity(velto::Db& db, const std::optional<std::string>& view, int64_t limit) {
  const std::string sql =
      std::string(kSelectActivity) + std::string(activity_view_condition(view)) + " ORDER BY a.feed_ts DESC LIMIT ?1";
  auto st = db.prepare(sql);
  if (!st) return fail("prepare list activity: " + st.error());
  st->bind(1, std::clamp<int64_t>(limit, 1, 500));
  return collect_rows<std::vector<Json>>(*st, "query list activity: ", "collect list activity: ", activity_item);
}

std::optional<std::string> workspace_hint_for(velto::Db& db, std::string_view platform,
                                              std::string_view conversation_id) {
  if (platform != "slack") return std::nullopt;
  auto st = db.prepare(
      "SELECT COALESCE("
      "(SELECT workspace_hint FROM slack_later WHERE platform = 'slack' AND conversation_id = ?1 "
      "AND workspace_hint IS NOT NULL LIMIT 1), "
      "(SELECT cn.workspace_hint FROM conversations c JOIN connections cn ON cn.id = c.connection_id "
      "WHERE c.platform = 'slack' AND c.conversation_id = ?1 LIMIT 1))");
  if (!st) return std::nullopt;
  st->bind(1, conversation_id);
  auto row = st->step();
  if (!row || !*row) return std::nullopt;
  auto hint = st->get_opt_text(0);
  if (!hint) return std::nullopt;
  return *hint;
}

}  // namespace local_state

namespace local_state {

Result<std::optional<StoredActivity>> stored_activity_item(velto::Db& db, std::string_view id) {
  auto st = db.prepare(
      "SELECT workspace_hint, event_type, conversation_id, message_id, thread_ts, actor_id FROM slack_activity "
      "WHERE id = ?1");
  if (!st) return fail(st.error());
  st->bind(1, id);
  auto row = st->step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<StoredActivity>{};
  StoredActivity item;
  std::string err;
  take_column(st->get_text(0), item.workspace_hint, err);
  take_column(st->get_text(1), item.event_type, err);
  take_column(st->get_text(2), item.conversation_id, err);
  take_column(st->get_text(3), item.message_id, err);
  take_column(st->get_opt_text(4), item.thread_ts, err);
  take_column(st->get_opt_text(5), item.actor_id, err);
  if (!err.empty()) return fail(err);
  return std::optional<StoredActivity>{std::move(item)};
}

}  // namespace local_state
