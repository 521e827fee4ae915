// The Later view's saved Slack items and the Activity page's feed, each row enriched with
// what the store knows of its conversation and message, as JSON objects for the page.
// Read-only free functions over a borrowed connection; the caller serialises its use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto/db.h"
#include "velto/json.h"
#include "velto/result.h"

namespace local_state {

// Which saved items a Later tab shows, as a WHERE clause over slack_later `l` with its
// leading space: "in_progress", "completed", "archived"; none or any other text, no clause.
std::string_view later_tab_condition(const std::optional<std::string>& tab);
// Which events an Activity view shows, as " AND …" over slack_activity `a` to follow a
// WHERE: "threads", "mentions", "dms"; none or any other text, nothing.
std::string_view activity_view_condition(const std::optional<std::string>& view);

// One tab: "in_progress", "completed", "archived"; none or any other text lists every item.
// Due items first (earliest first), then the rest; equal dues most recently updated first.
// A row that cannot be read is left out.
velto::Result<std::vector<velto::Json>> list_later_items(velto::Db& db, const std::optional<std::string>& tab);

// One view: "threads", "mentions", "dms"; none or any other text lists every event. Newest
// feed time first, at most limit items with limit held to 1 through 500.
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
