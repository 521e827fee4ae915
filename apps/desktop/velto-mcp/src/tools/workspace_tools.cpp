#include "tools/workspace_tools.h"

#include <algorithm>
#include <span>
#include <string>

#include "local_state/agent_reads.h"
#include "store.h"
#include "tools/tool_support.h"

namespace velto_mcp {
namespace {

using nlohmann::json;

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
velto::Result<json> slack_item(const velto::Stmt& row, std::span<const tools::Field> fields) {
  auto item = tools::read_fields(row, fields);
  if (item) (*item)["platform"] = "slack";
  return item;
}

}  // namespace

ToolOutcome tool_list_later(const json& args) {
  auto db = open_db();
  if (!db) return velto::fail(db.error());
  auto st = local_state::slack_later_items(*db, text_arg(args, "tab"));
  if (!st) return velto::fail("prepare list_later: " + st.error());
  auto rows = json_rows(*st, [](const velto::Stmt& row) { return slack_item(row, kLaterFields); },
                        "query list_later: ", "collect list_later: ");
  if (!rows) return rows;
  return json{{"later", std::move(*rows)}};
}

ToolOutcome tool_list_activity(const json& args) {
  const auto view = text_arg(args, "view");
  const int64_t limit = std::clamp<int64_t>(int_arg(args, "limit").value_or(100), 1, 500);
  auto db = open_db();
  if (!db) return velto::fail(db.error());
  auto st = local_state::slack_activity_items(*db, view, limit);
  if (!st) return velto::fail("prepare list_activity: " + st.error());
  auto rows = json_rows(*st, [](const velto::Stmt& row) { return slack_item(row, kActivityFields); },
                        "query list_activity: ", "collect list_activity: ");
  if (!rows) return rows;
  return json{{"activity", std::move(*rows)}, {"view", view.value_or("all")}};
}

}  // namespace velto_mcp
