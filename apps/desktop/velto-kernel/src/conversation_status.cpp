/*
 * Writes and removes the stored triage state of a conversation, one row per platform and
 * conversation id; the status text is passed on unchecked.
 */
#include "velto_kernel/conversation_status.h"

namespace velto_kernel {

::velto::Status write_conversation_status(::velto::Db& db, std::string_view platform,
                                          std::string_view conversation_id, std::string_view status,
                                          const std::optional<std::string>& snoozed_until) {
  // The conflict clause needs a unique index on the two key columns. An absent snoozed_until
  // overwrites an earlier time with NULL.
  auto r = db.execute(
      "INSERT INTO conversation_status (platform, conversation_id, status, snoozed_until, updated_at) VALUES "
      "(?1, ?2, ?3, ?4, datetime('now')) ON CONFLICT(platform, conversation_id) DO UPDATE SET status = ?3, "
      "snoozed_until = ?4, updated_at = datetime('now')",
      platform, conversation_id, status, snoozed_until);
  if (!r) return ::velto::fail(r.error());
  return {};
}

::velto::Status clear_conversation_status(::velto::Db& db, std::string_view platform,
                                          std::string_view conversation_id) {
  // An excluded conversation keeps its row, and that still counts as success, as does having no
  // row.
  auto r = db.execute(
      "DELETE FROM conversation_status WHERE platform = ?1 AND conversation_id = ?2 AND status <> 'excluded'",
      platform, conversation_id);
  if (!r) return ::velto::fail(r.error());
  return {};
}

}  // namespace velto_kernel
