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

using K = tools::ColumnKind;

constexpr tools::Field kLaterFields[] = {
    {"conversationId", K::text}, {"ts", K::text},
    {"state", K::opt_text},       {"todoState", K::opt_text},
    {"dateDue", K::int64},       {"dateCompleted", K::int64},
    {"isArchived", K::flag},     {"workspaceHint", K::opt_text},
    {"channelName", K::opt_text}, {"text", K::opt_text},
    {"senderName", K::opt_text},
};

constexpr tools::Field kActivityFields[] = {
    {"id", K::text},          {"workspaceHint", K::text},   {"type", K::text},           {"feedTs", K::text},
    {"isUnread", K::flag},    {"unreadCount", K::int64},    {"conversationId", K::text}, {"messageId", K::text},
    {"threadTs", K::opt_text}, {"actorId", K::opt_text},      {"actorName", K::opt_text},   {"channelName", K::opt_text},
    {"text", K::opt_text},     {"reactionName", K::opt_text},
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
