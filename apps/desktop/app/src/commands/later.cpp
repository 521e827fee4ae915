/*
 * Runs both Later commands through one routine; they differ only in the action type and the store
 * function handed to it. The ledger row is written first because its id travels in the browser
 * command as "actionId" and is also the key under which the outcome is stored. A routing or
 * queueing error does not fail the command: it ends up in the status of the action that is
 * returned. Only a failing ledger write is answered as an error.
 */
#include "commands/later.h"

#include "local_state/later_activity.h"
#include "local_state/slack_ingest.h"
#include "native_messaging/action_routing.h"
#include "native_messaging/outbox.h"

namespace commands {

using velto::fail;
using velto::Json;
using velto::OrderedJson;
using velto::Result;

namespace {

using LocalChange = velto::Status (*)(velto::Db&, std::string_view, std::string_view);

// The type and change_item must be passed as a matching pair. The type alone decides the "op" sent
// to the browser and change_item alone decides the local change, so a mismatch would compile and
// leave the two sides different.
Result<OrderedJson> later_change(velto::Db& db, const std::string& type, LocalChange change_item,
                                 const std::string& conversation_id, const std::string& ts) {
  auto action = local_state::add_action(db, local_state::NewAction{.created_by = "user",
                                                                   .type = type,
                                                                   .source_platform = "slack",
                                                                   .source_conversation_id = conversation_id,
                                                                   .source_message_id = ts,
                                                                   .target_ref = conversation_id});
  if (!action) return fail(action.error());
  // The local copy changes at once, whatever becomes of the write-through; its failure is
  // not the user's concern, the next Later list from Slack puts the row right.
  (void)change_item(db, conversation_id, ts);
  auto done = execute_later_action(db, action->id, type, conversation_id, ts);
  if (!done) return fail(done.error());
  return local_state::to_json(*done);
}

}  // namespace

Result<local_state::Action> execute_later_action(velto::Db& db, const std::string& id, const std::string& type,
                                                 const std::string& channel, const std::string& ts) {
  // Wrapping the steps in a lambda folds both points of failure, finding a profile and queueing,
  // into one Result, so the outcome is stored in one place below. The string of a successful
  // queueing is not used.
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
  using local_state::ActionStatus;
  // The queueing error is kept as the action's error text, and the caller still gets a normal
  // answer holding the failed action.
  if (!queued) return local_state::update_action_status(db, id, ActionStatus::Failed, std::nullopt, queued.error());
  // Queued is not yet done: the status becomes "executing" because at this point the command has
  // only been handed over.
  return local_state::update_action_status(db, id, ActionStatus::Executing, std::nullopt, std::nullopt);
}

Result<OrderedJson> save_to_later(velto::Db& db, const std::string& conversation_id, const std::string& ts) {
  return later_change(db, "later_add", local_state::save_later_item, conversation_id, ts);
}

Result<OrderedJson> mark_later_done(velto::Db& db, const std::string& conversation_id, const std::string& ts) {
  // Here the type is "later_done", so the queued command carries "op" "done"; the "later_add" of
  // save_to_later gives "add".
  return later_change(db, "later_done", local_state::complete_later_item, conversation_id, ts);
}

}  // namespace commands
