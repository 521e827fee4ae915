#include "tools/message_tools.h"

#include <algorithm>

#include "local_state/agent_reads.h"
#include "rows.h"
#include "store.h"

namespace velto_mcp {

namespace {

local_state::MessageWindow message_window(const Json& args) {
  return {.include_feeds = flag_arg(args, "includeFeeds"), .platform = text_arg(args, "platform")};
}

}  // namespace

ToolOutcome tool_search(const Json& args) {
  auto db = open_db();
  if (!db) return velto::fail(db.error());
  auto query = required_text(args, "query");
  if (!query) return velto::fail(query.error());
  // The query is a LIKE pattern on purpose: "%" and "_" work as wildcards.
  auto st = local_state::messages_matching(*db, *query, limit_arg(args, "limit", 50));
  if (!st) return velto::fail(st.error());
  return json_rows(*st, msg_row);
}

ToolOutcome tool_list_recent_messages(const Json& args) {
  auto db = open_db();
  if (!db) return velto::fail(db.error());
  auto st = local_state::recent_messages(*db, message_window(args), text_arg(args, "since"),
                                         limit_arg(args, "limit", 50));
  if (!st) return velto::fail(st.error());
  return json_rows(*st, msg_row);
}

ToolOutcome tool_get_new_messages(const Json& args) {
  auto db = open_db();
  if (!db) return velto::fail(db.error());
  const auto cursor = int_arg(args, "cursor");
  const int64_t limit = std::clamp<int64_t>(int_arg_or(args, "limit", 100), 1, 1000);
  auto st = local_state::messages_after(*db, message_window(args), cursor, limit);
  if (!st) return velto::fail(st.error());

  int64_t newest = cursor.value_or(0);
  auto messages = json_rows(*st, [&](const velto::Stmt& row) -> velto::Result<Json> {
    auto rowid = row.get_int64(17);
    if (!rowid) return velto::fail(rowid.error());
    newest = std::max(newest, *rowid);
    return msg_row(row);
  });
  if (!messages) return velto::fail(messages.error());
  // The latest window is read newest first; every answer is oldest first.
  if (!cursor) std::reverse(messages->begin(), messages->end());
  const bool has_more = cursor && static_cast<int64_t>(messages->size()) == limit;
  return Json{{"cursor", newest}, {"hasMore", has_more}, {"messages", std::move(*messages)}};
}

}  // namespace velto_mcp
