/*
 * Builds the table that ties each command's name to the function behind it and to descriptors for
 * that function's parameters. Some descriptors, such as store() and app_state(), stand for the
 * program's own state; others, such as text("key"), name a value that the caller sends and give
 * its type. Most rows pass the function directly, while a lambda is used where the row fixes the
 * signature or supplies an argument itself. The names and keys are what callers depend on, so
 * renaming a C++ function leaves them untouched, but changing a string does not.
 */
#include "shell/command_table.h"

#include "commands/approval.h"
#include "commands/connections.h"
#include "commands/drafting.h"
#include "commands/inbox.h"
#include "commands/inbox_commands.h"
#include "commands/later.h"
#include "commands/ledger.h"
#include "commands/people.h"
#include "commands/queries.h"
#include "commands/suggestions.h"
#include "connectors/calendar_commands.h"
#include "connectors/contacts_commands.h"
#include "connectors/email_commands.h"
#include "connectors/imessage_commands.h"
#include "connectors/intelligence.h"
#include "connectors/notification_commands.h"
#include "connectors/whatsapp_commands.h"
#include "native_messaging/extension_requests.h"
#include "native_messaging/install.h"
#include "native_messaging/plans.h"
#include "native_messaging/profiles.h"
#include "paths.h"
#include "shell/debug_bundle.h"
#include "shell/ingest_pass.h"
#include "shell/maintenance.h"
#include "core/settings_commands.h"
#include "velto_kernel/capability.h"

namespace velto_app {

// Rows in name order within each family. A row's parameters are in the function's order:
// that order decides which key an argument error names.
std::vector<Command> command_table() {
  using namespace args;
  // The short descriptor names come from args, opened for this function only.
  std::vector<Command> t;

  // Base directory and settings.
  t.push_back(command("get_data_paths", [] { return get_data_paths(); }));
  // store() fills the first parameter and "key" the second, so the caller sends one value, the
  // key.
  t.push_back(command("get_setting", settings_commands::get_setting, store(), text("key")));
  // Both values are text, so exchanging the two descriptors would still compile and would swap the
  // setting's name with its content.
  t.push_back(command("set_setting", settings_commands::set_setting, store(), text("key"), text("value")));

  // Maintenance and the debug bundle.
  t.push_back(command("export_debug_bundle", export_debug_bundle, app_state()));
  t.push_back(command("read_file", read_file, text("path")));
  // Takes the whole application state, where the settings rows above manage with the store.
  t.push_back(command("reset_store", reset_store, app_state()));
  t.push_back(command("restart_app", restart_app, app_handle()));

  // The kernel's capability descriptions.
  t.push_back(command("capability_manifest", [] { return velto_kernel::CapabilityRegistry::velto().specs_json(); }));

  // Conversation snapshot.
  t.push_back(command("load_conversations", [] { return commands::load_conversations(); }));

  // Inbox triage, list queries and Slack Later.
  t.push_back(command("db_get_messages", commands::db_get_messages, store(), text("platform"),
                      text("conversationId"), opt_integer("limit")));
  // An optional value that is left out reaches the function as an empty optional, so a call with
  // neither view nor limit is valid and the function decides what that means.
  t.push_back(command("db_list_activity", commands::db_list_activity, store(), opt_text("view"),
                      opt_integer("limit")));
  t.push_back(command("db_list_conversations", commands::db_list_conversations, store(), opt_text("platform"),
                      opt_integer("limit")));
  t.push_back(command("db_list_later", commands::db_list_later, store(), opt_text("tab")));
  t.push_back(command("get_conversation_statuses", commands::get_conversation_statuses, store()));
  // A saved message is named by conversation and ts together. As text, ts keeps its digits
  // exactly, which a JSON number read as a double might not.
  t.push_back(command("mark_later_done", commands::mark_later_done, store(), text("conversationId"), text("ts")));
  t.push_back(command("purge_excluded_conversation", commands::purge_excluded_conversation, store(),
                      text("platform"), text("conversationId")));
  // Unlike the rows around it, this one is given no store, so the function has to reach its data
  // by itself. Its limit is also unsigned, where the db_ lists take a signed one.
  t.push_back(command("recent_activity", commands::recent_activity, opt_uinteger("limit")));
  t.push_back(command("save_to_later", commands::save_to_later, store(), text("conversationId"), text("ts")));
  // The preference may be left out while platform and conversation may not;
  // set_conversation_status below requires its status.
  t.push_back(command("set_channel_pref", commands::set_channel_pref, store(), text("platform"),
                      text("conversationId"), opt_text("pref")));
  t.push_back(command("set_conversation_status", commands::set_conversation_status, store(), text("platform"),
                      text("conversationId"), text("status")));

  // Action ledger.
  t.push_back(command("add_action", commands::add_action, store(), opt_text("createdBy"), text("actionType"),
                      opt_text("sourcePlatform"), opt_text("sourceConversationId"), opt_text("sourceMessageId"),
                      opt_text("fromConnectionId"), opt_text("targetKind"), opt_text("targetRef"),
                      opt_text("payload")));
  t.push_back(command("cancel_action", commands::cancel_action, store(), text("id")));
  t.push_back(command("list_actions", commands::list_actions, store(), opt_text("status"), opt_integer("limit")));
  // The payload is required here, although add_action accepts an action without one.
  t.push_back(command("update_action_payload", commands::update_action_payload, store(), text("id"),
                      text("payload")));

  // Action approval: the user's decision, carried out through the platform's transport.
  t.push_back(command("approve_action", commands::approve_action, app_state(), whatsapp_state(), text("id"),
                      boolean("approve")));

  // Drafting and triage by the intelligence program.
  t.push_back(command(
      "draft_reply",
      [](SidecarState& state, AppState& app_state, const std::string& data, const std::string& platform,
         const std::string& conversation_id, const std::optional<std::string>& context,
         const std::optional<std::string>& instruction, const std::optional<std::string>& tone,
         const std::optional<std::string>& signature, const std::optional<std::string>& stream_id) {
        // The lambda's ten parameters match the ten descriptors below one for one. Several
        // neighbours are plain strings, such as platform and conversation_id, so a slip in the
        // order would not be caught by the compiler; change the lambda, this call and the
        // descriptors together.
        return commands::draft_reply(state, app_state, data, platform, conversation_id, context, instruction, tone,
                                     signature, stream_id);
      },
      sidecar_state(), app_state("appState"), text("data"), text("platform"), text("conversationId"),
      opt_text("context"), opt_text("instruction"), opt_text("tone"), opt_text("signature"), opt_text("streamId")));
  // A lambda without parameters needs no descriptors. Any default arguments of the function are
  // applied at the call inside it, which passing the function's name alone could not do.
  t.push_back(command("intelligence_status", [] { return connectors::intelligence::intelligence_status(); }));
  t.push_back(command(
      "triage_conversations",
      [](SidecarState& state, const std::string& data, const std::optional<std::string>& context) {
        // Here data is required and context optional, and the caller sends both; the sidecar state
        // comes from the program.
        return commands::triage_conversations(state, data, context);
      },
      sidecar_state(), text("data"), opt_text("context")));

  // People: curation, reads, card proposals, merge proposals and seeding from Contacts.
  t.push_back(command("apply_contact_seed", commands::apply_contact_seed, app_state()));
  t.push_back(command("db_get_person", commands::db_get_person, store(), text("personId")));
  t.push_back(command("db_list_people", commands::db_list_people, store(), opt_integer("limit"),
                      opt_text("filter")));
  // The conversation is given by platform and id together, as in the triage rows, and not by its
  // id alone.
  t.push_back(command("db_person_for_conversation", commands::db_person_for_conversation, store(),
                      text("platform"), text("conversationId")));
  t.push_back(command("db_person_messages", commands::db_person_messages, store(), text("personId"),
                      opt_integer("limit")));
  // sourceIndex is a signed integer here but unsigned in add_social_profile: a descriptor follows
  // its own function's parameter, even where two rows share a key.
  t.push_back(command("link_contact", commands::link_contact, app_state(), text("platform"), text("participantId"),
                      opt_text("participantName"), opt_text("participantUsername"), integer("recordId"),
                      integer("sourceIndex"), opt_boolean("writeBack")));
  t.push_back(command("list_merge_suggestions", commands::list_merge_suggestions, store()));
  // The order carries the direction: fromId comes before intoId. Both are text, so exchanging them
  // would compile and merge the other way round.
  t.push_back(command("merge_people", commands::merge_people, store(), text("fromId"), text("intoId")));
  // Neither this row nor apply_contact_seed takes a value from the caller, so a call to apply
  // cannot say which preview it is meant to follow.
  t.push_back(command("preview_contact_seed", commands::preview_contact_seed, app_state()));
  t.push_back(command("set_person_designation", commands::set_person_designation, store(), text("personId"),
                      opt_text("designation")));
  t.push_back(command(
      "suggest_person_matches",
      [](const std::string& name, const std::optional<std::string>& platform,
         const std::optional<std::string>& handle, const std::optional<std::string>& context) {
        // Only the name is required. Platform, handle and context may each be left out on their
        // own, and arrive as empty optionals.
        return commands::suggest_person_matches(name, platform, handle, context);
      },
      text("name"), opt_text("platform"), opt_text("handle"), opt_text("context")));
  t.push_back(command("suggest_person_merges", commands::suggest_person_merges, store()));

  // Connections, browser-profile labels and endpoints.
  t.push_back(command("add_connection", commands::add_connection, store(), text("platform"), opt_text("method"),
                      opt_text("label"), opt_text("category"), opt_text("workspaceHint"), opt_text("profileId")));
  t.push_back(command("add_endpoint", commands::add_endpoint, store(), text("name"), text("platform"),
                      opt_text("conversationId"), opt_text("accountId"), opt_text("kind"), opt_text("capabilities")));
  t.push_back(command("list_connections", commands::list_connections, store()));
  t.push_back(command("list_endpoints", commands::list_endpoints, store()));
  t.push_back(command("list_source_labels", commands::list_source_labels, store()));
  t.push_back(command("remove_connection", commands::remove_connection, store(), text("id")));
  // The browser profile's key is chromeProfileId here, while the source-label and bridge rows use
  // profileId. The caller must send the spelling of the row it calls.
  t.push_back(command("set_primary_source", commands::set_primary_source, store(), text("connectionId"),
                      text("chromeProfileId")));
  t.push_back(command("set_source_label", commands::set_source_label, store(), text("profileId"),
                      text("label")));
  // The update arrives as one JSON value, so its fields have no descriptors here and checking them
  // is left to the function. The row also takes the application state, where the other connection
  // rows take the store.
  t.push_back(command("update_connection", commands::update_connection, app_state(), text("id"),
                      json_value("update")));
  // Only the id is required. Because enabled is optional, the function can tell false from a value
  // that was not sent.
  t.push_back(command("update_endpoint", commands::update_endpoint, store(), text("id"), opt_text("name"),
                      opt_text("capabilities"), opt_boolean("enabled")));

  // Suggestion queue.
  t.push_back(command("add_suggestion", commands::add_suggestion, store(), text("suggestionType"),
                      opt_text("subjectKind"), opt_text("subjectRef"), opt_text("proposedJson"),
                      opt_text("rationale"), opt_number("confidence"), opt_text("source")));
  t.push_back(command("list_suggestions", commands::list_suggestions, store(), opt_text("status")));
  t.push_back(command("resolve_suggestion", commands::resolve_suggestion, store(), text("id"), text("outcome")));
  // Contacts.
  t.push_back(command("add_social_profile", connectors::contacts::add_social_profile_command, integer("recordId"),
                      uinteger("sourceIndex"), text("service"), text("username"), opt_text("url")));
  t.push_back(command("contacts_status", connectors::contacts::contacts_status, app_state()));
  // Disabling needs the store alone, while enabling takes the application state; the iMessage pair
  // below is split in the same way.
  t.push_back(command("disable_contacts", connectors::contacts::disable_contacts, store()));
  t.push_back(command("enable_contacts", connectors::contacts::enable_contacts, app_state()));
  t.push_back(command("resolve_contacts", [] { return connectors::contacts::resolve_contacts(); }));
  // The function's name ends in _command but the command's does not: callers use the string, so
  // the two need not agree.
  t.push_back(command("search_contacts", connectors::contacts::search_contacts_command, text("query"), opt_uinteger("limit")));

  // Mail through gog.
  t.push_back(command(
      "connect_email",
      [](AppState& state, AppHandle& app, const std::string& address) {
        // The row supplies ingest_and_emit itself, since a caller's arguments cannot carry a
        // function. The caller sends only the address.
        return connectors::connect_email(state, app, address, ingest_and_emit);
      },
      app_state(), app_handle(), text("address")));
  t.push_back(command("disconnect_email", connectors::disconnect_email, app_state(), text("address")));
  t.push_back(command("gog_auth_list", [] { return connectors::gog_auth_list(); }));
  // The services travel as one text value, not as a list like the platforms of
  // request_extension_fetch.
  t.push_back(command("gog_authorize", connectors::gog_authorize, app_handle(), text("address"), text("services")));
  t.push_back(command("gog_status", [] { return connectors::gog_status(); }));
  // The address may be left out here, whereas connecting and disconnecting require one;
  // sync_calendar below follows the same pattern.
  t.push_back(command("sync_email", connectors::sync_email, opt_text("address")));

  // Calendar through gog.
  t.push_back(command("calendar_rsvp", connectors::calendar_rsvp, app_handle(), text("eventId"), text("status")));
  // Bound directly, without a lambda, because this function is handed no ingest step as
  // connect_email is.
  t.push_back(command("connect_calendar", connectors::connect_calendar, app_state(), app_handle(), text("address")));
  t.push_back(command("disconnect_calendar", connectors::disconnect_calendar, app_state(), text("address")));
  t.push_back(command("gog_calendar_list", [] { return connectors::gog_calendar_list(); }));
  // Either end of the range may be left out without the other, so a call with only fromMs is
  // valid.
  t.push_back(command("list_events", connectors::list_events, opt_integer("fromMs"), opt_integer("toMs"),
                      opt_integer("limit")));
  t.push_back(command("sync_calendar", connectors::sync_calendar, opt_text("address")));
  // iMessage.
  t.push_back(command("connect_imessage", connectors::imessage::connect_imessage, app_state()));
  t.push_back(command("disconnect_imessage", connectors::imessage::disconnect_imessage, store()));
  t.push_back(command("full_disk_access_status", [] { return connectors::imessage::full_disk_access_status(); }));
  t.push_back(command("open_fda_settings", [] { return connectors::imessage::open_fda_settings(); }));
  // The three numbers share one type, so their order alone tells days from limit and
  // messagesPerChat.
  t.push_back(command("sync_imessage", connectors::imessage::sync_imessage, opt_small_uint("days"), opt_small_uint("limit"),
                      opt_small_uint("messagesPerChat")));

  // WhatsApp through its sidecar.
  t.push_back(command("whatsapp_connect", connectors::whatsapp::whatsapp_connect, whatsapp_state(), app_state()));
  t.push_back(command("whatsapp_disconnect", connectors::whatsapp::whatsapp_disconnect, whatsapp_state()));
  // State does not have to come first: whatsapp_state() stands last because the function takes it
  // last.
  t.push_back(command("whatsapp_fetch_history", connectors::whatsapp::whatsapp_fetch_history, text("conversationId"),
                      opt_small_uint("count"), whatsapp_state()));
  t.push_back(command("whatsapp_relink", connectors::whatsapp::whatsapp_relink, whatsapp_state()));
  t.push_back(command("whatsapp_status", connectors::whatsapp::whatsapp_status, whatsapp_state()));
  // WhatsApp's state precedes the application's here and in whatsapp_connect, the reverse of
  // approve_action; each row copies the order of its own function.
  t.push_back(command("whatsapp_unlink", connectors::whatsapp::whatsapp_unlink, whatsapp_state(), app_state()));

  // Notifications.
  t.push_back(command("list_notifications", connectors::list_notifications, store(), opt_small_uint("limit"),
                      opt_text("bundle"), opt_text("source"), opt_boolean("includeMuted")));
  t.push_back(command("mark_notification_handled", connectors::mark_notification_handled, store(), text("id")));
  t.push_back(command("notification_stream_status", connectors::notification_stream_status, app_state()));
  // The switch is a required boolean, so a call without it is an error and does not count as
  // false.
  t.push_back(command("set_notifications_enabled", connectors::set_notifications_enabled, app_state(), app_handle(),
                      boolean("enabled")));

  // Connection plans of the browser profiles.
  t.push_back(command("push_connection_plan", native_messaging::push_connection_plan, app_state(), text("profileId")));
  // The connection comes before the profile it is aimed at. Both are text, so the compiler would
  // not notice an exchange.
  t.push_back(command("target_pending_connection", native_messaging::target_pending_connection, app_state(),
                      text("connectionId"), text("profileId")));
  // Browser bridge: the host's installation, browser profiles and requests to the extension.
  t.push_back(command("forget_extension_instance", native_messaging::forget_extension_instance, app_state(),
                      text("profileId")));
  t.push_back(command("list_extension_instances", [] { return native_messaging::list_extension_instances(); }));
  t.push_back(command("native_messaging_status", [] { return native_messaging::native_messaging_status(); }));
  t.push_back(command("open_chrome_extensions", [] { return native_messaging::open_chrome_extensions(); }));
  t.push_back(command("open_extension_folder", [] { return native_messaging::open_extension_folder(); }));
  // Only the profile id is passed, with no state from the program, unlike the activity,
  // conversation and later fetches below.
  t.push_back(command("ping_extension", native_messaging::ping_extension, text("profileId")));
  t.push_back(command("reload_extension", native_messaging::reload_extension, text("profileId")));
  t.push_back(command(
      "remove_browser_and_connections",
      [](AppState& state, const std::string& profile_id) {
        // The plan push is handed over as a function and not called here, so it runs only if and
        // when the removal calls it. The caller sends just the profile id.
        return native_messaging::remove_browser_and_connections(state, profile_id,
                                                                 native_messaging::push_plan_to_all_instances);
      },
      app_state(), text("profileId")));
  t.push_back(command("request_activity_fetch", native_messaging::request_activity_fetch, app_state()));
  t.push_back(command("request_conversation_fetch", native_messaging::request_conversation_fetch, app_state(),
                      text("platform"), text("conversationId")));
  // The platforms come as a list of texts, so one request can name several for the same profile.
  t.push_back(command("request_extension_fetch", native_messaging::request_extension_fetch, text("profileId"),
                      text_list("platforms")));
  t.push_back(command("request_later_fetch", native_messaging::request_later_fetch, app_state(),
                      opt_text("workspaceHint")));
  t.push_back(command("setup_native_messaging", native_messaging::setup_native_messaging, text("extensionId")));

  // Each call builds a new table and hands it to the caller. Nothing here compares names, so a new
  // row needs one that is not yet in use.
  return t;
}

}  // namespace velto_app
