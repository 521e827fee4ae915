#include "tools/message_tools.h"

#include <algorithm>
#include <vector>

#include "rows.h"
#include "store.h"

namespace velto_mcp {

namespace {

// Broadcast feeds only when marked important, and nothing muted; both or neither apply.
constexpr std::string_view kFeedAndMutedFilters =
    " AND (c.kind IS NULL OR c.kind <> 'feed' OR EXISTS (SELECT 1 FROM channel_prefs p WHERE p.platform = "
    "m.platform AND p.conversation_id = m.conversation_id AND p.pref = 'important'))"
    " AND NOT EXISTS (SELECT 1 FROM channel_prefs p WHERE p.platform = m.platform AND p.conversation_id = "
    "m.conversation_id AND p.pref = 'muted')";

// The joined query's text up to its ordering, and the texts bound to it in order.
struct Query {
  std::string sql;
  std::vector<std::string> texts;
};

Query joined_query(const Json& args, std::string_view extra_columns) {
  Query q;
  q.sql = "SELECT " + prefixed_message_columns() + std::string(extra_columns) +
          " FROM messages m JOIN conversations c ON c.platform = m.platform AND c.conversation_id = "
          "m.conversation_id WHERE 1=1";
  if (!flag_arg(args, "includeFeeds")) q.sql += kFeedAndMutedFilters;
  if (auto platform = text_arg(args, "platform")) {
    q.texts.push_back(*platform);
    q.sql += " AND m.platform = ?" + std::to_string(q.texts.size());
  }
  return q;
}

}  // namespace

ToolOutcome tool_search(const Json& args) {
  auto db = open_db();
  if (!db) return velto::fail(db.error());
  auto query = required_text(args, "query");
  if (!query) return velto::fail(query.error());
  // The query is a LIKE pattern on purpose: "%" and "_" work as wildcards.
  auto st = db->prepare("SELECT " + std::string(kMessageColumns) +
                        " FROM messages WHERE text LIKE ?1 ORDER BY timestamp DESC LIMIT ?2");
  if (!st) return velto::fail(st.error());
  st->bind_all("%" + *query + "%", limit_arg(args, "limit", 50));
  return collect_rows(*st, msg_row);
}

ToolOutcome tool_list_recent_messages(const Json& args) {
  auto db = open_db();
  if (!db) return velto::fail(db.error());
  Query q = joined_query(args, "");
  if (auto since = text_arg(args, "since")) {
    q.texts.push_back(*since);
    q.sql += " AND m.timestamp >= ?" + std::to_string(q.texts.size());
  }
  q.sql += " ORDER BY m.timestamp DESC LIMIT " + std::to_string(limit_arg(args, "limit", 50));
  auto st = db->prepare(q.sql);
  if (!st) return velto::fail(st.error());
  for (size_t i = 0; i < q.texts.size(); ++i) st->bind(static_cast<int>(i + 1), q.texts[i]);
  return collect_rows(*st, msg_row);
}

ToolOutcome tool_get_new_messages(const Json& args) {
  auto db = open_db();
  if (!db) return velto::fail(db.error());
  const auto cursor = int_arg(args, "cursor");
  const int64_t limit = std::clamp<int64_t>(int_arg_or(args, "limit", 100), 1, 1000);
  Query q = joined_query(args, ", m.rowid");
  const int cursor_index = static_cast<int>(q.texts.size()) + 1;
  if (cursor) q.sql += " AND m.rowid > ?" + std::to_string(cursor_index);
  q.sql += cursor ? " ORDER BY m.rowid ASC" : " ORDER BY m.rowid DESC";
  q.sql += " LIMIT " + std::to_string(limit);
  auto st = db->prepare(q.sql);
  if (!st) return velto::fail(st.error());
  for (size_t i = 0; i < q.texts.size(); ++i) st->bind(static_cast<int>(i + 1), q.texts[i]);
  if (cursor) st->bind(cursor_index, *cursor);

  int64_t newest = cursor.value_or(0);
  auto messages = collect_rows(*st, [&](const velto::Stmt& row) -> velto::Result<Json> {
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
