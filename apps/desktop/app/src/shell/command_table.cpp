#include "shell/command_table.h"

#include "commands/drafting.h"
#include "commands/inbox.h"
#include "commands/ledger.h"
#include "commands/suggestions.h"
#include "connectors/contacts_commands.h"
#include "connectors/intelligence.h"
#include "connectors/notification_commands.h"
#include "paths.h"
#include "shell/settings_commands.h"

namespace velto_app {

// Rows in name order within each family. A row's parameters are in the function's order:
// that order decides which key an argument error names.
std::vector<Command> command_table() {
  using namespace args;
  std::vector<Command> t;

  // Base directory and settings.
  t.push_back(command("get_data_paths", [] { return get_data_paths(); }));
  t.push_back(command("get_setting", settings_commands::get_setting, app_state(), text("key")));
  t.push_back(command("set_setting", settings_commands::set_setting, app_state(), text("key"), text("value")));

  // Conversation snapshot.
  t.push_back(command("load_conversations", [] { return commands::load_conversations(); }));

  // Action ledger.
  t.push_back(command("add_action", commands::add_action, app_state(), opt_text("createdBy"), text("actionType"),
                      opt_text("sourcePlatform"), opt_text("sourceConversationId"), opt_text("sourceMessageId"),
                      opt_text("fromConnectionId"), opt_text("targetKind"), opt_text("targetRef"),
                      opt_text("payload")));
  t.push_back(command("cancel_action", commands::cancel_action, app_state(), text("id")));
  t.push_back(command("list_actions", commands::list_actions, app_state(), opt_text("status"), opt_integer("limit")));
  t.push_back(command("update_action_payload", commands::update_action_payload, app_state(), text("id"),
                      text("payload")));

  // Drafting and triage by the intelligence program.
  t.push_back(command(
      "draft_reply",
      [](SidecarState& state, AppState& app_state, const std::string& data, const std::string& platform,
         const std::string& conversation_id, const std::optional<std::string>& context,
         const std::optional<std::string>& instruction, const std::optional<std::string>& tone,
         const std::optional<std::string>& signature, const std::optional<std::string>& stream_id) {
        return commands::draft_reply(state, app_state, data, platform, conversation_id, context, instruction, tone,
                                     signature, stream_id);
      },
      sidecar_state(), app_state("appState"), text("data"), text("platform"), text("conversationId"),
      opt_text("context"), opt_text("instruction"), opt_text("tone"), opt_text("signature"), opt_text("streamId")));
  t.push_back(command("intelligence_status", [] { return intelligence::intelligence_status(); }));
  t.push_back(command(
      "triage_conversations",
      [](SidecarState& state, const std::string& data, const std::optional<std::string>& context) {
        return commands::triage_conversations(state, data, context);
      },
      sidecar_state(), text("data"), opt_text("context")));

  // Suggestion queue.
  t.push_back(command("add_suggestion", commands::add_suggestion, app_state(), text("suggestionType"),
                      opt_text("subjectKind"), opt_text("subjectRef"), opt_text("proposedJson"),
                      opt_text("rationale"), opt_number("confidence"), opt_text("source")));
  t.push_back(command("list_suggestions", commands::list_suggestions, app_state(), opt_text("status")));
  t.push_back(command("resolve_suggestion", commands::resolve_suggestion, app_state(), text("id"), text("outcome")));
  // Contacts.
  t.push_back(command("add_social_profile", contacts::add_social_profile_command, integer("recordId"),
                      uinteger("sourceIndex"), text("service"), text("username"), opt_text("url")));
  t.push_back(command("contacts_status", contacts::contacts_status, app_state()));
  t.push_back(command("disable_contacts", contacts::disable_contacts, app_state()));
  t.push_back(command("enable_contacts", contacts::enable_contacts, app_state()));
  t.push_back(command("resolve_contacts", [] { return contacts::resolve_contacts(); }));
  t.push_back(command("search_contacts", contacts::search_contacts_command, text("query"), opt_uinteger("limit")));

  // Notifications.
  t.push_back(command("list_notifications", connectors::list_notifications, app_state(), opt_small_uint("limit"),
                      opt_text("bundle"), opt_text("source"), opt_boolean("includeMuted")));
  t.push_back(command("mark_notification_handled", connectors::mark_notification_handled, app_state(), text("id")));
  t.push_back(command("notification_stream_status", connectors::notification_stream_status, app_state()));
  t.push_back(command("set_notifications_enabled", connectors::set_notifications_enabled, app_state(), app_handle(),
                      boolean("enabled")));

  return t;
}

}  // namespace velto_app
