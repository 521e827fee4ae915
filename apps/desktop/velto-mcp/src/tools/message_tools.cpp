/*
 * Reads messages across conversations and shapes each with msg_row. The recent window and the
 * stream share the platform and feed filter of message_window; the text search takes neither. A
 * caller of the stream sends the returned cursor with its next call to get what came after it.
 */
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
  return shaped_read(local_state::messages_matching(*db, *query, limit_arg(args, "limit", 50)), msg_row);
}

ToolOutcome tool_list_recent_messages(const Json& args) {
  auto db = open_db();
  if (!db) return velto::fail(db.error());
  return shaped_read(
      local_state::recent_messages(*db, message_window(args), text_arg(args, "since"), limit_arg(args, "limit", 50)),
      msg_row);
}

ToolOutcome tool_get_new_messages(const Json& args) {
  auto db = open_db();
  if (!db) return velto::fail(db.error());
  const auto cursor = int_arg(args, "cursor");
  // A limit of 0 becomes 1 and 5000 becomes 1000. The page test below must use this clamped value.
  const int64_t limit = std::clamp<int64_t>(int_arg_or(args, "limit", 100), 1, 1000);
  auto rows = local_state::messages_after(*db, message_window(args), cursor, limit);
  if (!rows) return velto::fail(rows.error());

  // Starting from the caller's cursor means that an empty answer hands the same cursor back.
  int64_t newest = cursor.value_or(0);
  Json messages = Json::array();
  for (const local_state::NumberedMessage& row : *rows) {
    newest = std::max(newest, row.rowid);
    messages.push_back(msg_row(row.message));
  }
  // The latest window is read newest first; every answer is oldest first.
  if (!cursor) std::reverse(messages.begin(), messages.end());
  // A full page counts as more: with exactly 100 rows left and a limit of 100 this is true, and
  // the next call comes back empty.
  const bool has_more = cursor && static_cast<int64_t>(messages.size()) == limit;
  return Json{{"cursor", newest}, {"hasMore", has_more}, {"messages", std::move(messages)}};
}

}  // namespace velto_mcp
