// The page's read-only lists: one conversation's messages, the stored conversations, the
// Slack activity feed, the Later items, and the newest entries of the activity log. The
// store queries hold the AppState lock until their array is built; the log's reader takes
// no lock and does not coordinate with the log's writer (a partial line is skipped).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/app_state.h"
#include "velto/json.h"
#include "velto/result.h"

namespace commands {

inline constexpr int64_t kDefaultMessageLimit = 500;
inline constexpr int64_t kDefaultConversationLimit = 200;
inline constexpr int64_t kDefaultActivityLimit = 100;
inline constexpr uint64_t kDefaultRecentActivityLimit = 40;

// The newest `limit` messages (500 when absent, none when negative), oldest first.
velto::Result<velto::Json> db_get_messages(velto::Db& db, const std::string& platform,
                                           const std::string& conversation_id, const std::optional<int64_t>& limit);

// Most recently active first, of one platform or all, at most `limit` (200 when absent).
velto::Result<velto::Json> db_list_conversations(velto::Db& db, const std::optional<std::string>& platform,
                                                 const std::optional<int64_t>& limit);

// The Slack activity of one view (every item for none or an unknown one), newest first;
// the store holds the limit (100 when absent) to 1 through 500.
velto::Result<velto::Json> db_list_activity(velto::Db& db, const std::optional<std::string>& view,
                                            const std::optional<int64_t>& limit);

// The Later items of one tab; none or an unknown tab lists every item.
velto::Result<velto::Json> db_list_later(velto::Db& db, const std::optional<std::string>& tab);

// The last `limit` (40 when absent, at most the 400 the log keeps) lines of activity.jsonl
// as JSON values, newest first; lines that are not JSON are left out, and a missing or
// unreadable log, or one that is no regular file of the base folder, gives [].
velto::Json recent_activity(const std::optional<uint64_t>& limit);

}  // namespace commands
