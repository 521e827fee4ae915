#include "tools/extension_requests.h"

#include <optional>
#include <string>

#include "outbox.h"

namespace velto_mcp {

namespace {

// The one value of a one-column query, NULL and no row alike giving nullopt.
template <class... A>
std::optional<std::string> single_text(velto::Db& db, std::string_view sql, const A&... args) {
  auto st = db.prepare(sql);
  if (!st) return std::nullopt;
  st->bind_all(args...);
  auto row = st->step();
  if (!row || !*row) return std::nullopt;
  auto v = st->get_opt_text(0);
  return v ? *v : std::nullopt;
}

}  // namespace

void queue_slack_mark_read(velto::Db& db, std::string_view platform, std::string_view conversation_id) {
  auto profile = single_text(db,
                             "SELECT cs.chrome_profile_id FROM connection_sources cs JOIN connections c ON c.id = "
                             "cs.connection_id WHERE c.platform = ?1 AND c.status = 'active' ORDER BY cs.is_primary "
                             "DESC LIMIT 1",
                             platform);
  if (!profile || *profile == "local") return;
  // Nothing is queued for an extension that is not running, so the look-ups wait for it.
  if (!require_live_extension(*profile, "slack")) return;
  auto workspace = single_text(db,
                               "SELECT k.workspace_hint FROM conversations v JOIN connections k ON k.id = "
                               "v.connection_id WHERE v.platform = ?1 AND v.conversation_id = ?2",
                               platform, conversation_id);
  auto newest = single_text(db,
                            "SELECT message_id FROM messages WHERE platform = ?1 AND conversation_id = ?2 ORDER BY "
                            "timestamp DESC LIMIT 1",
                            platform, conversation_id);
  if (!newest) return;
  Json command{{"type", "mark_read"},
               {"platform", platform},
               {"conversationId", conversation_id},
               {"ts", *newest},
               {"workspaceHint", workspace ? Json(*workspace) : Json(nullptr)}};
  (void)enqueue_extension_command(*profile, std::move(command));
}

}  // namespace velto_mcp
