// The Later view's saved Slack items and the Activity page's feed, each row enriched with
// what the store knows of its conversation and message, as records and as JSON objects for
// the page.
// Read-only free functions over a borrowed connection; the caller serialises its use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "local_state/row_reading.h"
#include "velto/db.h"
#include "velto/json.h"
#include "velto/result.h"

namespace local_state {

// One saved item with what the store knows of its conversation and message.
struct ListedLaterItem {
  Cell<std::string> conversation_id, ts;
  Cell<std::optional<std::string>> state, todo_state;
  Cell<int64_t> date_due, date_completed;
  Cell<bool> is_archived;
  // channel_name, text and sender_name: the item's own, else its conversation's name and
  // its message's.
  Cell<std::optional<std::string>> workspace_hint, channel_name, text, sender_name;
  Cell<int64_t> date_snoozed_until;
  // sender_id: the item's own, else its message's; message_ts: the message's time.
  Cell<std::optional<std::string>> conversation_type, sender_id, message_ts;
  bool operator==(const ListedLaterItem&) const = default;
};

// One tab: "in_progress", "completed", "archived"; none or any other text lists every item.
// Due items first (earliest first), then the rest; equal dues most recently updated first.
// Failures: the contexts and SQLite's text; a bad cell stays in its cell.
velto::Result<std::vector<ListedLaterItem>> read_later_items(velto::Db& db, const std::optional<std::string>& tab,
                                                             const ReadContexts& contexts);
// The fields that the page's and the agent's objects of an item share, by their keys,
// whatever the cells hold: all but the snooze time, conversation type, sender id and message
// time. Each checks the cells it shows first.
velto::Json later_item_fields(const ListedLaterItem& i);
// The same items as JSON objects for the page; a row with a bad cell is left out.
velto::Result<std::vector<velto::Json>> list_later_items(velto::Db& db, const std::optional<std::string>& tab);

// One Activity event with what the store knows of its conversation and message.
struct ListedActivityItem {
  Cell<std::string> id, workspace_hint, event_type, feed_ts;
  Cell<bool> is_unread;
  Cell<int64_t> unread_count;
  Cell<std::string> conversation_id, message_id;
  // channel_name and text: the event's own, else its conversation's name and its message's.
  Cell<std::optional<std::string>> thread_ts, actor_id, actor_name, channel_name, text, reaction_name;
  Cell<std::optional<std::string>> workspace_id, account_id, conversation_type;
  bool operator==(const ListedActivityItem&) const = default;
};

// One view: "threads", "mentions", "dms"; none or any other text lists every event. Newest
// feed time first, at most limit items with limit held to 1 through 500. Failures: the
// contexts and SQLite's text; a bad cell stays in its cell.
velto::Result<std::vector<ListedActivityItem>> read_slack_activity(velto::Db& db,
                                                                   const std::optional<std::string>& view,
                                                                   int64_t limit, const ReadContexts& contexts);
// The fields that the page's and the agent's objects of an event share, by their keys,
// whatever the cells hold: all but the workspace id, account and conversation type.
velto::Json activity_item_fields(const ListedActivityItem& a);
// The same events as JSON objects for the page; a bad cell fails the listing.
velto::Result<std::vector<velto::Json>> list_slack_activity(velto::Db& db, const std::optional<std::string>& view,
                                                            int64_t limit);

// The Slack workspace a conversation belongs to, as the extension names it: the first hint
// recorded with one of the conversation's Later items, else its connection's hint. Only
// "slack" has hints; every other platform, no row and any storage error answer nothing.
std::optional<std::string> workspace_hint_for(velto::Db& db, std::string_view platform,
                                              std::string_view conversation_id);

// One stored Activity event, as the extension needs it to expand the item.
struct StoredActivity {
  std::string workspace_hint, event_type, conversation_id, message_id;
  std::optional<std::string> thread_ts, actor_id;
};
// The event with that id; none without one. A NULL in one of the four required texts is a
// read failure (the column's type error).
velto::Result<std::optional<StoredActivity>> stored_activity_item(velto::Db& db, std::string_view id);

}  // namespace local_state
