// The one command table: every row a name the page knows, spelled exactly, and no name
// twice (a second row would be shadowed by the first without a word).
#include "shell/command_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// Every command the page and its views may invoke; rows join the table as their
// subsystems land, and each must be one of these.
const std::set<std::string> kCommandNames = {
    "add_action", "add_connection", "add_endpoint", "add_social_profile", "add_suggestion",
    "apply_contact_seed", "approve_action", "calendar_rsvp", "cancel_action", "capability_manifest",
    "connect_calendar", "connect_email", "connect_imessage", "contacts_status", "db_get_messages",
    "db_get_person", "db_list_activity", "db_list_conversations", "db_list_later", "db_list_people",
    "db_person_for_conversation", "db_person_messages", "disable_contacts", "disconnect_calendar",
    "disconnect_email", "disconnect_imessage", "draft_reply", "enable_contacts", "export_debug_bundle",
    "forget_extension_instance", "full_disk_access_status", "get_conversation_statuses", "get_data_paths",
    "get_setting", "gog_auth_list", "gog_authorize", "gog_calendar_list", "gog_status", "intelligence_status",
    "link_contact", "list_actions", "list_connections", "list_endpoints", "list_events",
    "list_extension_instances", "list_merge_suggestions", "list_notifications", "list_source_labels",
    "list_suggestions", "load_conversations", "mark_later_done", "mark_notification_handled", "merge_people",
    "native_messaging_status", "notification_stream_status", "open_chrome_extensions",
    "open_extension_folder", "open_fda_settings", "ping_extension", "preview_contact_seed",
    "purge_excluded_conversation", "push_connection_plan", "read_file", "recent_activity", "reload_extension",
    "remove_browser_and_connections", "remove_connection", "request_activity_fetch",
    "request_conversation_fetch", "request_extension_fetch", "request_later_fetch", "reset_store",
    "resolve_contacts", "resolve_suggestion", "restart_app", "save_to_later", "search_contacts",
    "set_channel_pref", "set_conversation_status", "set_notifications_enabled", "set_person_designation",
    "set_primary_source", "set_setting", "set_source_label", "setup_native_messaging",
    "suggest_person_matches", "suggest_person_merges", "sync_calendar", "sync_email", "sync_imessage",
    "target_pending_connection", "triage_conversations", "update_action_payload", "update_connection",
    "update_endpoint", "whatsapp_connect", "whatsapp_disconnect", "whatsapp_fetch_history", "whatsapp_relink",
    "whatsapp_status", "whatsapp_unlink",
};

TEST(CommandTable, EveryRowIsAKnownNameAndNoNameIsTwice) {
  ASSERT_EQ(kCommandNames.size(), 101u);
  auto table = velto_app::command_table();
  std::set<std::string> seen;
  for (const auto& row : table) {
    std::string name(row.name);
    EXPECT_TRUE(kCommandNames.contains(name)) << "not a command of the page: " << name;
    EXPECT_TRUE(seen.insert(name).second) << "registered twice: " << name;
  }
  velto_app::Dispatcher dispatcher(velto_app::command_table());
  EXPECT_EQ(dispatcher.size(), table.size());
  // The shell's own commands are there.
  for (const char* name : {"get_setting", "set_setting", "get_data_paths"}) EXPECT_TRUE(dispatcher.has(name)) << name;
}

}  // namespace
