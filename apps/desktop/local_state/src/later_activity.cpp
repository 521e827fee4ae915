/*
 * Reads saved Slack items and activity events from the local database and shapes them as JSON. The
 * read functions return rows whose cells are still unchecked; the list functions call them, check
 * the cells and add the fields that only the page gets. The two lists treat a bad cell
 * differently: saved items lose that row, while activity fails as a whole. Rows are filled by
 * column position, so each SELECT and its row function must change together. Two single lookups,
 * for a workspace hint and for one stored event, stand apart from this path.
 */
#include "local_state/later_activity.h"

#include <algorithm>
#include <string>

#include "local_state/row_reading.h"

namespace local_state {

using velto::fail;
using velto::Json;
using velto::Result;

namespace {

// The agent's fields lead, so a bad cell names the same column index for every reader.
constexpr std::string_view kSelectLater =
    "SELECT l.conversation_id, l.ts, l.state, l.todo_state, l.date_due, l.date_completed, l.is_archived, "
    "l.workspace_hint, COALESCE(l.channel_name, c.name), COALESCE(l.text, m.text), "
    "COALESCE(l.sender_name, m.sender_name), l.date_snoozed_until, c.conversation_type, "
    "COALESCE(l.sender_id, m.sender_id), m.timestamp FROM slack_later l "
    "LEFT JOIN conversations c ON c.platform = 'slack' AND c.conversation_id = l.conversation_id "
    "LEFT JOIN messages m ON m.platform = 'slack' AND m.conversation_id = l.conversation_id "
    "AND m.message_id = l.ts";

// The event's own channel name and text win, and the joined tables only fill nulls. The joins are
// LEFT so that an event stays listed when its conversation or message is not stored. The closing 1
// = 1 lets activity_view_condition add an AND clause or nothing at all.
constexpr std::string_view kSelectActivity =
    "SELECT a.id, a.workspace_hint, a.event_type, a.feed_ts, a.is_unread, a.unread_count, a.conversation_id, "
    "a.message_id, a.thread_ts, a.actor_id, a.actor_name, COALESCE(a.channel_name, c.name), "
    "COALESCE(a.text, m.text), a.reaction_name, a.workspace_id, a.account_id, c.conversation_type "
    "FROM slack_activity a "
    "LEFT JOIN conversations c ON c.platform = 'slack' AND c.conversation_id = a.conversation_id "
    "LEFT JOIN messages m ON m.platform = 'slack' AND m.conversation_id = a.conversation_id "
    "AND m.message_id = a.message_id WHERE 1 = 1";

// Which saved items a Later tab shows, as a WHERE clause over slack_later `l`.
std::string_view later_tab_condition(const std::optional<std::string>& tab) {
  // A null state counts as in progress, provided the item is not archived.
  if (tab == "in_progress") return " WHERE l.is_archived = 0 AND COALESCE(l.state, 'in_progress') = 'in_progress'";
  // The archive flag is not looked at here, so an item both completed and archived shows under
  // either tab.
  if (tab == "completed") return " WHERE l.state = 'completed'";
  if (tab == "archived") return " WHERE (l.is_archived = 1 OR l.state = 'archived')";
  // No tab, or one not named above, filters nothing and shows every saved item.
  return "";
}

// Which events an Activity view shows, as " AND …" over slack_activity `a`.
std::string_view activity_view_condition(const std::optional<std::string>& view) {
  if (view == "dms") return " AND a.event_type = 'dm'";
  if (view == "threads") return " AND a.event_type IN ('thread_v2', 'thread_reply')";
  if (view == "mentions") {
    return " AND a.event_type IN ('at_user', 'at_user_group', 'at_channel', 'at_everyone', 'keyword', "
           "'list_record_assigned', 'list_user_mentioned', 'list_todo_notification', 'unjoined_channel_mention')";
  }
  // As with the tabs, an absent or unknown view leaves the list unfiltered.
  return "";
}

// Cells go into the struct by position, so the columns of kSelectLater and the members of
// ListedLaterItem must keep one order. A bad cell does not fail the row here; that is left to
// later_json, which lets each reader decide what to do about it.
Result<ListedLaterItem> later_item(const velto::Stmt& st) {
  return ListedLaterItem{text_cell(st, 0),      text_cell(st, 1),      opt_text_cell(st, 2),  opt_text_cell(st, 3),
                         int64_cell(st, 4),     int64_cell(st, 5),     flag_cell(st, 6),      opt_text_cell(st, 7),
                         opt_text_cell(st, 8),  opt_text_cell(st, 9),  opt_text_cell(st, 10), int64_cell(st, 11),
                         opt_text_cell(st, 12), opt_text_cell(st, 13), opt_text_cell(st, 14)};
}

// Relies on the column order of kSelectActivity, 0 to 16. A column added in the middle shifts all
// later indexes, so a new one is easiest to put at the end.
Result<ListedActivityItem> activity_item(const velto::Stmt& st) {
  return ListedActivityItem{text_cell(st, 0),      text_cell(st, 1),      text_cell(st, 2),      text_cell(st, 3),
                            flag_cell(st, 4),      int64_cell(st, 5),     text_cell(st, 6),      text_cell(st, 7),
                            opt_text_cell(st, 8),  opt_text_cell(st, 9),  opt_text_cell(st, 10), opt_text_cell(st, 11),
                            opt_text_cell(st, 12), opt_text_cell(st, 13), opt_text_cell(st, 14), opt_text_cell(st, 15),
                            opt_text_cell(st, 16)};
}

// The page's object of an item, or its first bad cell in the page's field order.
Result<Json> later_json(const ListedLaterItem& i) {
  // The argument order decides which error is reported when several cells are bad. It differs from
  // the column order: with both is_archived (column 6) and date_snoozed_until (column 11) bad, the
  // snooze cell is named.
  if (auto e = first_cell_error(i.conversation_id, i.ts, i.state, i.todo_state, i.date_due, i.date_completed,
                                i.date_snoozed_until, i.is_archived, i.workspace_hint, i.channel_name,
                                i.conversation_type, i.text, i.sender_name, i.sender_id, i.message_ts);
      !e.empty()) {
    return fail(e);
  }
  Json out = later_item_fields(i);
  // These go on top of the shared fields, so a caller of later_item_fields alone does not get
  // them.
  out["dateSnoozedUntil"] = cell_json(i.date_snoozed_until);
  out["conversationType"] = cell_json(i.conversation_type);
  out["senderId"] = cell_json(i.sender_id);
  out["messageTs"] = cell_json(i.message_ts);
  return out;
}

Result<Json> activity_json(const ListedActivityItem& a) {
  // Here too the order is the page's own: workspace_id and account_id, columns 14 and 15, are
  // checked ahead of the event type in column 2.
  if (auto e = first_cell_error(a.id, a.workspace_hint, a.workspace_id, a.account_id, a.event_type, a.feed_ts,
                                a.is_unread, a.unread_count, a.conversation_id, a.message_id, a.thread_ts,
                                a.actor_id, a.actor_name, a.channel_name, a.text, a.reaction_name,
                                a.conversation_type);
      !e.empty()) {
    return fail(e);
  }
  Json out = activity_item_fields(a);
  out["workspaceId"] = cell_json(a.workspace_id);
  out["accountId"] = cell_json(a.account_id);
  out["conversationType"] = cell_json(a.conversation_type);
  return out;
}

}  // namespace

// Reports no cell errors, having no way to return one, so later_json runs its check before calling
// this. The platform is a constant because the table holds Slack items only.
Json later_item_fields(const ListedLaterItem& i) {
  return Json{{"platform", "slack"},
              {"conversationId", cell_json(i.conversation_id)},
              {"ts", cell_json(i.ts)},
              {"state", cell_json(i.state)},
              {"todoState", cell_json(i.todo_state)},
              {"dateDue", cell_json(i.date_due)},
              {"dateCompleted", cell_json(i.date_completed)},
              {"isArchived", cell_json(i.is_archived)},
              {"workspaceHint", cell_json(i.workspace_hint)},
              {"channelName", cell_json(i.channel_name)},
              {"text", cell_json(i.text)},
              {"senderName", cell_json(i.sender_name)}};
}

// Like later_item_fields, it expects the caller to have checked the cells. Note that event_type
// goes out under the key "type".
Json activity_item_fields(const ListedActivityItem& a) {
  return Json{{"platform", "slack"},
              {"id", cell_json(a.id)},
              {"workspaceHint", cell_json(a.workspace_hint)},
              {"type", cell_json(a.event_type)},
              {"feedTs", cell_json(a.feed_ts)},
              {"isUnread", cell_json(a.is_unread)},
              {"unreadCount", cell_json(a.unread_count)},
              {"conversationId", cell_json(a.conversation_id)},
              {"messageId", cell_json(a.message_id)},
              {"threadTs", cell_json(a.thread_ts)},
              {"actorId", cell_json(a.actor_id)},
              {"actorName", cell_json(a.actor_name)},
              {"channelName", cell_json(a.channel_name)},
              {"text", cell_json(a.text)},
              {"reactionName", cell_json(a.reaction_name)}};
}

// The contexts carry the error prefixes for each stage, so callers can share the query and still
// word their failures differently.
Result<std::vector<ListedLaterItem>> read_later_items(velto::Db& db, const std::optional<std::string>& tab,
                                                      const ReadContexts& contexts) {
  // Items with a due date come first, soonest at the top, because the comparison yields 1 for them
  // and 0 for the rest. Due values 200, 0 and 100 list as 100, 200, 0. Undated items tie on 0 and
  // fall back to the latest update; null due dates sort after them. The tab only picks among fixed
  // clauses, so its text never enters the SQL.
  const std::string sql = std::string(kSelectLater) + std::string(later_tab_condition(tab)) +
                          " ORDER BY (l.date_due > 0) DESC, l.date_due ASC, l.updated_at DESC";
  auto st = db.prepare(sql);
  if (!st) return fail(std::string(contexts.prepare) + st.error());
  return collect_rows<std::vector<ListedLaterItem>>(*st, contexts.query, contexts.collect, later_item);
}

Result<std::vector<Json>> list_later_items(velto::Db& db, const std::optional<std::string>& tab) {
  auto items = read_later_items(db, tab, {"prepare list_later: ", "query list_later: ", "query list_later: "});
  if (!items) return fail(items.error());
  std::vector<Json> out;
  // An unreadable row is left out; the rest still reach the page.
  for (const ListedLaterItem& item : *items) {
    if (auto j = later_json(item)) out.push_back(std::move(*j));
  }
  return out;
}

Result<std::vector<ListedActivityItem>> read_slack_activity(velto::Db& db, const std::optional<std::string>& view,
                                                            int64_t limit, const ReadContexts& contexts) {
  const std::string sql =
      std::string(kSelectActivity) + std::string(activity_view_condition(view)) + " ORDER BY a.feed_ts DESC LIMIT ?1";
  auto st = db.prepare(sql);
  if (!st) return fail(std::string(contexts.prepare) + st.error());
  // Asking for 0 or -5 gives 1 row and 1000 gives 500. The lower bound matters because SQLite
  // takes a negative LIMIT as no limit.
  st->bind(1, std::clamp<int64_t>(limit, 1, 500));
  return collect_rows<std::vector<ListedActivityItem>>(*st, contexts.query, contexts.collect, activity_item);
}

Result<std::vector<Json>> list_slack_activity(velto::Db& db, const std::optional<std::string>& view, int64_t limit) {
  constexpr std::string_view kCollect = "collect list activity: ";
  auto items = read_slack_activity(db, view, limit, {"prepare list activity: ", "query list activity: ", kCollect});
  if (!items) return fail(items.error());
  std::vector<Json> out;
  for (const ListedActivityItem& item : *items) {
    // One unreadable event fails the whole list, unlike list_later_items. The error carries the
    // same prefix as a failure while collecting the rows.
    auto j = activity_json(item);
    if (!j) return fail(std::string(kCollect) + j.error());
    out.push_back(std::move(*j));
  }
  return out;
}

// A failed statement and a conversation without a hint both come back as nullopt, so a caller
// cannot tell them apart.
std::optional<std::string> workspace_hint_for(velto::Db& db, std::string_view platform,
                                              std::string_view conversation_id) {
  if (platform != "slack") return std::nullopt;
  // A hint on a saved item is preferred to that of the conversation's connection. The first
  // subquery must skip nulls itself, since LIMIT 1 could otherwise settle on a row without a hint
  // while another has one. The outer SELECT has no FROM, so it yields one row even when neither is
  // found, holding null.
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

// An unknown id gives an empty optional rather than an error. Only the event's own columns are
// read, with no names or text filled in from other tables.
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
  // All columns share one error text, tested once after the last, so a partly filled item never
  // leaves this function.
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
