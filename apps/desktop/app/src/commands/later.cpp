#include "commands/later.h"

#include "local_state/later_activity.h"
#include "native_messaging/action_routing.h"
#include "native_messaging/outbox.h"

namespace commands {

using velto::fail;
using velto::Json;
using velto::OrderedJson;
using velto::Result;

namespace {

// The local copy changes at once, whatever becomes of the write-through; its failure is
// not the user's concern, the next Later list from Slack puts the row right.
constexpr std::string_view kSaveItem =
    "INSERT INTO slack_later (platform, conversation_id, ts, state, todo_state, workspace_hint, channel_name, "
    "text, sender_name, sender_id, updated_at) VALUES ('slack', ?1, ?2, 'in_progress', 'saved', "
    "(SELECT cn.workspace_hint FROM conversations c JOIN connections cn ON cn.id = c.connection_id "
    "WHERE c.platform = 'slack' AND c.conversation_id = ?1 LIMIT 1), "
    "(SELECT name FROM conversations WHERE platform = 'slack' AND conversation_id = ?1), "
    "(SELECT text FROM messages WHERE platform = 'slack' AND conversation_id = ?1 AND message_id = ?2), "
    "(SELECT sender_name FROM messages WHERE platform = 'slack' AND conversation_id = ?1 AND message_id = ?2), "
    "(SELECT sender_id FROM messages WHERE platform = 'slack' AND conversation_id = ?1 AND message_id = ?2), "
    "datetime('now')) "
    "ON CONFLICT(platform, conversation_id, ts) DO UPDATE SET state = 'in_progress', todo_state = 'saved', "
    "updated_at = datetime('now')";

constexpr std::string_view kCompleteItem =
    "UPDATE slack_later SET state = 'completed', todo_state = 'completed', "
    "date_completed = CAST(strftime('%s','now') AS INTEGER), updated_at = datetime('now') "
    "WHERE platform = 'slack' AND conversation_id = ?1 AND ts = ?2";

Result<OrderedJson> later_change(velto_app::AppState& state, const std::string& type, std::string_view item_sql,
                                 const std::string& conversation_id, const std::string& ts) {
  auto db = state.db.lock();
  if (!db) return fail(velto_app::lock_error(db.error()));
  auto action = local_state::add_action(
      **db, local_state::NewAction{.created_by = "user",
                                   .type = type,
                                   .source_platform = "slack",
                                   .source_conversation_id = conversation_id,
                                   .source_message_id = ts,
                                   .target_ref = conversation_id});
  if (!action) return fail(action.error());
  (void)(*db)->execute(item_sql, conversation_id, ts);
  auto done = execute_later_action(**db, action->id, type, conversation_id, ts);
  if (!done) return fail(done.error());
  return local_state::to_json(*done);
}

}  // namespace

Result<local_state::Action> execute_later_action(velto::Db& db, const std::string& id, const std::string& type,
                                                 const std::string& channel, const std::string& ts) {
  auto queued = [&]() -> Result<std::string> {
    auto profile = velto_app::native_messaging::extension_profile_for_action(db, "slack", std::nullopt, channel);
    if (!profile) return fail(profile.error());
    const Json command = {{"actionId", id},
                          {"conversationId", channel},
                          {"op", type == "later_done" ? "done" : "add"},
                          {"platform", "slack"},
                          {"ts", ts},
                          {"type", "later_write"},
                          {"workspaceHint", velto::json_or_null(local_state::workspace_hint_for(db, "slack", channel))}};
    return velto_app::native_messaging::queue_extension_command(*profile, command);
  }();
  if (!queued) return local_state::update_action_status(db, id, "failed", std::nullopt, queued.error());
  return local_state::update_action_status(db, id, "executing", std::nullopt, std::nullopt);
}

Result<OrderedJson> save_to_later(velto_app::AppState& state, const std::string& conversation_id,
                                  const std::string& ts) {
  return later_change(state, "later_add", kSaveItem, conversation_id, ts);
}

Result<OrderedJson> mark_later_done(velto_app::AppState& state, const std::string& conversation_id,
                                    const std::string& ts) {
  return later_change(state, "later_done", kCompleteItem, conversation_id, ts);
}

}  // namespace commands
