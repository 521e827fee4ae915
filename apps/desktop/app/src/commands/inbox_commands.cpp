/*
 * Turns the page's triage requests into calls on the kernel and the local store, and their results
 * into JSON. A status change is parsed first, then stored, and only then may a Slack mark-read
 * command be queued, so a status that is refused or fails to store never reaches the browser. The
 * other three commands are single store calls whose errors are handed on with their text
 * unchanged. Nothing is kept here between calls; the connection passed in is the only shared
 * state.
 */
#include "commands/inbox_commands.h"

#include "local_state/conversation_lookups.h"
#include "local_state/conversations.h"
#include "local_state/later_activity.h"
#include "local_state/purge.h"
#include "native_messaging/action_routing.h"
#include "native_messaging/outbox.h"
#include "velto_kernel/conversation.h"

namespace commands {

using velto::fail;
using velto::Json;
using velto::Result;

namespace {

// Slack's own read state follows the desktop's, up to the newest stored message. Best
// effort: without a browser for Slack or a stored message there is nothing to mark.
void mark_slack_read(velto::Db& db, const std::string& conversation_id) {
  // The function returns nothing, so a failed lookup simply ends it: by now the status is stored
  // and stays as it is.
  auto profile = velto_app::native_messaging::extension_profile_for_action(db, "slack", std::nullopt, conversation_id);
  if (!profile) return;
  const auto hint = local_state::workspace_hint_for(db, "slack", conversation_id);
  auto newest = local_state::newest_message_id(db, "slack", conversation_id);
  // Two things are checked: the read itself may fail, and a read that succeeds may find no
  // message. That is also why "ts" below is dereferenced twice.
  if (!newest || !*newest) return;
  (void)velto_app::native_messaging::queue_extension_command(
      *profile, Json{{"conversationId", conversation_id},
                     {"platform", "slack"},
                     {"ts", **newest},
                     {"type", "mark_read"},
                     {"workspaceHint", velto::json_or_null(hint)}});
}

}  // namespace

velto::Status set_conversation_status(velto::Db& db, const std::string& platform, const std::string& conversation_id,
                                      const std::string& status) {
  auto parsed = velto_kernel::ConversationStatus::parse(status);
  if (!parsed) return fail(parsed.error().text());
  auto marked = velto_kernel::mark_conversation(
      db, velto_kernel::MarkConversationInput{.platform = platform,
                                              .conversation_id = conversation_id,
                                              .status = *parsed,
                                              .snoozed_until = std::nullopt});
  if (!marked) return fail(marked.error().text());
  using S = velto_kernel::ConversationStatus;
  // Decided on the parsed value and only after the store has accepted it. For example "done" on
  // Slack queues the command, while "snoozed" on Slack or "done" on another platform ends here.
  if (platform == "slack" && (parsed->value == S::Read || parsed->value == S::Done))
    mark_slack_read(db, conversation_id);
  return {};
}

// The result starts as an array, so a store without such statuses answers [] and not null.
Result<velto::OrderedJson> get_conversation_statuses(velto::Db& db) {
  auto statuses = local_state::get_conversation_statuses(db);
  if (!statuses) return fail(statuses.error());
  // The record keeps its field order, as the page's status record is written.
  velto::OrderedJson out = velto::OrderedJson::array();
  for (const auto& s : *statuses)
    out.push_back(velto::OrderedJson{{"platform", s.platform},
                                     {"conversationId", s.conversation_id},
                                     {"status", s.status},
                                     {"snoozedUntil", velto::json_or_null<velto::OrderedJson>(s.snoozed_until)}});
  return out;
}

velto::Status set_channel_pref(velto::Db& db, const std::string& platform, const std::string& conversation_id,
                               const std::optional<std::string>& pref) {
  return local_state::set_channel_pref(db, platform, conversation_id, pref);
}

Result<velto::OrderedJson> purge_excluded_conversation(velto::Db& db, const std::string& platform,
                                                       const std::string& conversation_id) {
  // A refusal by the store arrives as an error like any other, so the counts are turned into JSON
  // only after a purge that went through.
  auto counts = local_state::purge_excluded_conversation(db, platform, conversation_id);
  if (!counts) return fail(counts.error());
  return local_state::to_json(*counts);
}

}  // namespace commands
