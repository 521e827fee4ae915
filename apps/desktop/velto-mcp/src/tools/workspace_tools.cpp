#include "tools/workspace_tools.h"

#include <algorithm>
#include <string_view>
#include <string>

#include "local_state/later_activity.h"
#include "store.h"
#include "tools/tool_support.h"

namespace velto_mcp {
namespace {

using nlohmann::json;

using local_state::first_cell_error;

// An agent's saved item: the page's fields less the snooze time, conversation type, sender
// id and message time; the first bad cell among them is the error.
velto::Result<json> later_object(const local_state::ListedLaterItem& i) {
  if (auto e = first_cell_error(i.conversation_id, i.ts, i.state, i.todo_state, i.date_due, i.date_completed,
                                i.is_archived, i.workspace_hint, i.channel_name, i.text, i.sender_name);
      !e.empty()) {
    return velto::fail(e);
  }
  return local_state::later_item_fields(i);
}

// An agent's Activity event: the page's fields less the workspace id, account and
// conversation type; the first bad cell among them is the error.
velto::Result<json> activity_object(const local_state::ListedActivityItem& a) {
  if (auto e = first_cell_error(a.id, a.workspace_hint, a.event_type, a.feed_ts, a.is_unread, a.unread_count,
                                a.conversation_id, a.message_id, a.thread_ts, a.actor_id, a.actor_name,
                                a.channel_name, a.text, a.reaction_name);
      !e.empty()) {
    return velto::fail(e);
  }
  return local_state::activity_item_fields(a);
}

}  // namespace

ToolOutcome tool_list_later(const json& args) {
  auto db = open_db();
  if (!db) return velto::fail(db.error());
  constexpr std::string_view kCollect = "collect list_later: ";
  auto items = local_state::read_later_items(*db, text_arg(args, "tab"),
                                             {"prepare list_later: ", "query list_later: ", kCollect});
  if (!items) return velto::fail(items.error());
  auto rows = shaped(*items, later_object, kCollect);
  if (!rows) return rows;
  return json{{"later", std::move(*rows)}};
}

ToolOutcome tool_list_activity(const json& args) {
  const auto view = text_arg(args, "view");
  const int64_t limit = std::clamp<int64_t>(int_arg(args, "limit").value_or(100), 1, 500);
  auto db = open_db();
  if (!db) return velto::fail(db.error());
  constexpr std::string_view kCollect = "collect list_activity: ";
  auto items =
      local_state::read_slack_activity(*db, view, limit, {"prepare list_activity: ", "query list_activity: ", kCollect});
  if (!items) return velto::fail(items.error());
  auto rows = shaped(*items, activity_object, kCollect);
  if (!rows) return rows;
  return json{{"activity", std::move(*rows)}, {"view", view.value_or("all")}};
}

}  // namespace velto_mcp
