/*
 * Turns store rows and activity log lines into the JSON arrays the page lists. The store queries
 * fill in a default limit where they take one, then pass their result through array_of, which
 * carries an error on or converts the rows. recent_activity goes another way: it reads a file and
 * has no error to return, so trouble there only shortens its array.
 */
#include "commands/queries.h"

#include <algorithm>
#include <string_view>
#include <type_traits>
#include <vector>

#include "bridge_files/bridge_files.h"
#include "local_state/conversations.h"
#include "local_state/later_activity.h"
#include "paths.h"

namespace commands {

using velto::fail;
using velto::Json;
using velto::Result;

namespace {

// Keeps the store's row order and gives [] for no rows.
template <class Rows>
Result<Json> array_of(const Result<Rows>& rows) {
  if (!rows) return fail(rows.error());
  Json out = Json::array();
  for (const auto& row : *rows) {
    // Decided at compile time for each row type: rows that are already Json are copied as they are
    // and need no to_json overload.
    if constexpr (std::is_same_v<typename Rows::value_type, Json>) out.push_back(row);
    else out.push_back(local_state::to_json(row));
  }
  return out;
}

}  // namespace

Result<Json> db_get_messages(velto::Db& db, const std::string& platform, const std::string& conversation_id,
                             const std::optional<int64_t>& limit) {
  return array_of(local_state::get_messages(db, platform, conversation_id, limit.value_or(kDefaultMessageLimit)));
}

Result<Json> db_list_conversations(velto::Db& db, const std::optional<std::string>& platform,
                                   const std::optional<int64_t>& limit) {
  return array_of(local_state::list_conversations(db, platform, limit.value_or(kDefaultConversationLimit)));
}

Result<Json> db_list_activity(velto::Db& db, const std::optional<std::string>& view,
                              const std::optional<int64_t>& limit) {
  return array_of(local_state::list_slack_activity(db, view, limit.value_or(kDefaultActivityLimit)));
}

Result<Json> db_list_later(velto::Db& db, const std::optional<std::string>& tab) {
  return array_of(local_state::list_later_items(db, tab));
}

Json recent_activity(const std::optional<uint64_t>& limit) {
  // The log keeps no more lines than that, and no more than that is read of one left longer.
  const size_t keep =
      static_cast<size_t>(std::min<uint64_t>(limit.value_or(kDefaultRecentActivityLimit), bridge_files::kActivityLines));
  // The tail comes oldest first, hence the backward walk below.
  const auto lines = bridge_files::read_log_tail(bridge_files::activity_log_path(velto_app::velto_home()), keep);
  Json out = Json::array();
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    // Skipped lines are not made up for with older ones, so the array can be shorter than the
    // limit.
    auto value = velto::parse_json(*it);
    if (value) out.push_back(std::move(*value));
  }
  return out;
}

}  // namespace commands
