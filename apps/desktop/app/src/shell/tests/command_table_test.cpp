// The one command table against the page's protocol: every command with its argument keys
// in declared order, their kinds and optionality, and its injected state, compared both
// ways; no name twice (a second row would be shadowed by the first without a word); and
// through the harness, a command's first required key is the one an empty body names.
#include "shell/command_table.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "velto/json.h"
#include "velto_testing/harness.h"
#include "velto_testing/testing.h"

namespace {

using velto_app::ParamInfo;

// Rows are compared as text: args_of has to rebuild args character for character, so its entries
// stand in declared order with one space between them, while injected is split into a set and may
// be in any order. An empty string means the command has no arguments of that sort.
struct Row {
  std::string name;
  // "key:kind" for each JSON argument in declared order, "?" after an optional one; kinds
  // are text, int, uint, u32 (small unsigned), num, bool, list (of text), json.
  std::string args;
  // "key:State" for each injected argument: AppState, SidecarState, WhatsAppState, app.
  std::string injected;
};

// No test depends on the order of the rows. A new command needs its row here and a higher count in
// the first test; a renamed key, a changed kind or a key made optional needs its row edited, or
// the parameter comparison fails. In an entry such as limit:int? the mark at the end makes the key
// optional, which also takes it out of the empty-body test.
const std::vector<Row> kRows = {
    {"add_action", "createdBy:text? actionType:text sourcePlatform:text? sourceConversationId:text? sourceMessageId:text? fromConnectionId:text? targetKind:text? targetRef:text? payload:text?", "state:AppState"},
    {"add_connection", "platform:text method:text? label:text? category:text? workspaceHint:text? profileId:text?", "state:AppState"},
    {"add_endpoint", "name:text platform:text conversationId:text? accountId:text? kind:text? capabilities:text?", "state:AppState"},
    {"add_social_profile", "recordId:int sourceIndex:uint service:text username:text url:text?", ""},
    {"add_suggestion", "suggestionType:text subjectKind:text? subjectRef:text? proposedJson:text? rationale:text? confidence:num? source:text?", "state:AppState"},
    {"apply_contact_seed", "", "state:AppState"},
    {"approve_action", "id:text approve:bool", "state:AppState wa:WhatsAppState"},
    {"calendar_rsvp", "eventId:text status:text", "app:app"},
    {"cancel_action", "id:text", "state:AppState"},
    {"capability_manifest", "", ""},
    {"connect_calendar", "address:text", "state:AppState app:app"},
    {"connect_email", "address:text", "state:AppState app:app"},
    {"connect_imessage", "", "state:AppState"},
    {"contacts_status", "", "state:AppState"},
    {"db_get_messages", "platform:text conversationId:text limit:int?", "state:AppState"},
    {"db_get_person", "personId:text", "state:AppState"},
    {"db_list_activity", "view:text? limit:int?", "state:AppState"},
    {"db_list_conversations", "platform:text? limit:int?", "state:AppState"},
    {"db_list_later", "tab:text?", "state:AppState"},
    {"db_list_people", "limit:int? filter:text?", "state:AppState"},
    {"db_person_for_conversation", "platform:text conversationId:text", "state:AppState"},
    {"db_person_messages", "personId:text limit:int?", "state:AppState"},
    {"disable_contacts", "", "state:AppState"},
    {"disconnect_calendar", "address:text", "state:AppState"},
    {"disconnect_email", "address:text", "state:AppState"},
    {"disconnect_imessage", "", "state:AppState"},
    {"draft_reply", "data:text platform:text conversationId:text context:text? instruction:text? tone:text? signature:text? streamId:text?", "state:SidecarState appState:AppState"},
    {"enable_contacts", "", "state:AppState"},
    {"export_debug_bundle", "", "state:AppState"},
    {"forget_extension_instance", "profileId:text", "state:AppState"},
    {"full_disk_access_status", "", ""},
    {"get_conversation_statuses", "", "state:AppState"},
    {"get_data_paths", "", ""},
    {"get_setting", "key:text", "state:AppState"},
    {"gog_auth_list", "", ""},
    {"gog_authorize", "address:text services:text", "app:app"},
    {"gog_calendar_list", "", ""},
    {"gog_status", "", ""},
    {"intelligence_status", "", ""},
    {"link_contact", "platform:text participantId:text participantName:text? participantUsername:text? recordId:int sourceIndex:int writeBack:bool?", "state:AppState"},
    {"list_actions", "status:text? limit:int?", "state:AppState"},
    {"list_connections", "", "state:AppState"},
    {"list_endpoints", "", "state:AppState"},
    {"list_events", "fromMs:int? toMs:int? limit:int?", ""},
    {"list_extension_instances", "", ""},
    {"list_merge_suggestions", "", "state:AppState"},
    {"list_notifications", "limit:u32? bundle:text? source:text? includeMuted:bool?", "state:AppState"},
    {"list_source_labels", "", "state:AppState"},
    {"list_suggestions", "status:text?", "state:AppState"},
    {"load_conversations", "", ""},
    {"mark_later_done", "conversationId:text ts:text", "state:AppState"},
    {"mark_notification_handled", "id:text", "state:AppState"},
    {"merge_people", "fromId:text intoId:text", "state:AppState"},
    {"native_messaging_status", "", ""},
    {"notification_stream_status", "", "state:AppState"},
    {"open_chrome_extensions", "", ""},
    {"open_extension_folder", "", ""},
    {"open_fda_settings", "", ""},
    {"ping_extension", "profileId:text", ""},
    {"preview_contact_seed", "", "state:AppState"},
    {"purge_excluded_conversation", "platform:text conversationId:text", "state:AppState"},
    {"push_connection_plan", "profileId:text", "state:AppState"},
    {"read_file", "path:text", ""},
    {"recent_activity", "limit:uint?", ""},
    {"reload_extension", "profileId:text", ""},
    {"remove_browser_and_connections", "profileId:text", "state:AppState"},
    {"remove_connection", "id:text", "state:AppState"},
    {"request_activity_fetch", "", "state:AppState"},
    {"request_conversation_fetch", "platform:text conversationId:text", "state:AppState"},
    {"request_extension_fetch", "profileId:text platforms:list", ""},
    {"request_later_fetch", "workspaceHint:text?", "state:AppState"},
    {"reset_store", "", "state:AppState"},
    {"resolve_contacts", "", ""},
    {"resolve_suggestion", "id:text outcome:text", "state:AppState"},
    {"restart_app", "", "app:app"},
    {"save_to_later", "conversationId:text ts:text", "state:AppState"},
    {"search_contacts", "query:text limit:uint?", ""},
    {"set_channel_pref", "platform:text conversationId:text pref:text?", "state:AppState"},
    {"set_conversation_status", "platform:text conversationId:text status:text", "state:AppState"},
    {"set_notifications_enabled", "enabled:bool", "state:AppState app:app"},
    {"set_person_designation", "personId:text designation:text?", "state:AppState"},
    {"set_primary_source", "connectionId:text chromeProfileId:text", "state:AppState"},
    {"set_setting", "key:text value:text", "state:AppState"},
    {"set_source_label", "profileId:text label:text", "state:AppState"},
    {"setup_native_messaging", "extensionId:text", ""},
    {"suggest_person_matches", "name:text platform:text? handle:text? context:text?", ""},
    {"suggest_person_merges", "", "state:AppState"},
    {"sync_calendar", "address:text?", ""},
    {"sync_email", "address:text?", ""},
    {"sync_imessage", "days:u32? limit:u32? messagesPerChat:u32?", ""},
    {"target_pending_connection", "connectionId:text profileId:text", "state:AppState"},
    {"triage_conversations", "data:text context:text?", "state:SidecarState"},
    {"update_action_payload", "id:text payload:text", "state:AppState"},
    {"update_connection", "id:text update:json", "state:AppState"},
    {"update_endpoint", "id:text name:text? capabilities:text? enabled:bool?", "state:AppState"},
    {"whatsapp_connect", "", "wa:WhatsAppState state:AppState"},
    {"whatsapp_disconnect", "", "wa:WhatsAppState"},
    {"whatsapp_fetch_history", "conversationId:text count:u32?", "wa:WhatsAppState"},
    {"whatsapp_relink", "", "wa:WhatsAppState"},
    {"whatsapp_status", "", "wa:WhatsAppState"},
    {"whatsapp_unlink", "", "wa:WhatsAppState state:AppState"},
};

// Leads from the short kind in a row to the kind text that ParamInfo carries. args_of searches it
// by value and takes the last match, so two short kinds must not share one text. A new kind of
// JSON argument needs an entry here before a row can name it.
const std::map<std::string, std::string, std::less<>> kKinds = {
    {"text", "text"},   {"int", "integer"}, {"uint", "unsigned"},     {"u32", "small unsigned"},
    {"num", "number"},  {"bool", "boolean"}, {"list", "list of text"}, {"json", "JSON value"},
};

// Splits on runs of whitespace, so an empty string gives no words at all and a command without
// injected state compares as an empty set.
std::vector<std::string> words(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// The recorded parameters in the row notation: JSON arguments in order, injected ones sorted.
std::string args_of(const std::vector<ParamInfo>& params) {
  // The text follows the order of params, so swapping two declared arguments changes the result
  // even when their keys and kinds stay the same.
  std::string out;
  for (const auto& p : params) {
    // Injected parameters are left to injected_of; included here they would break the match, since
    // the rows list them apart.
    if (p.injected) continue;
    // A kind missing from kKinds stays "?", which no row uses as a kind, so an unmapped kind fails
    // the comparison instead of passing unseen.
    std::string kind = "?";
    for (const auto& [k, v] : kKinds)
      if (v == p.kind) kind = k;
    // An optional key limit of kind integer adds limit:int?, and a space goes before each entry
    // but the first: the two arguments of db_list_activity give "view:text? limit:int?".
    out += (out.empty() ? "" : " ") + std::string(p.key) + ":" + kind + (p.optional ? "?" : "");
  }
  return out;
}
// Unlike args_of it takes the kind text as it is, so the rows spell injected kinds just as the
// table does, AppState or app. The set drops the declared order: state and wa compare equal
// whichever comes first.
std::set<std::string> injected_of(const std::vector<ParamInfo>& params) {
  std::set<std::string> out;
  for (const auto& p : params)
    if (p.injected) out.insert(std::string(p.key) + ":" + std::string(p.kind));
  return out;
}

// Checks the names in one direction: what the table registers must be listed. A listed name that
// is not registered gets past the loop here and is caught by the parameter test below.
TEST(CommandTable, EveryRowIsAKnownNameAndNoNameIsTwice) {
  std::set<std::string> names;
  // insert answers false in second for a name already held, so a repeated row is reported by its
  // name and not just by a lower count.
  for (const auto& r : kRows) EXPECT_TRUE(names.insert(r.name).second) << "listed twice: " << r.name;
  // Without a fixed count, a command removed from both kRows and the table would go unnoticed,
  // because the two would still agree.
  ASSERT_EQ(names.size(), 101u);
  auto table = velto_app::command_table();
  std::set<std::string> seen;
  for (const auto& row : table) {
    std::string name(row.name);
    EXPECT_TRUE(names.contains(name)) << "not a command of the page: " << name;
    EXPECT_TRUE(seen.insert(name).second) << "registered twice: " << name;
  }
  // The dispatcher is built from the table of a second call and must hold as many commands as the
  // first table has rows, so a row lost while it is built would show here.
  velto_app::Dispatcher dispatcher(velto_app::command_table());
  EXPECT_EQ(dispatcher.size(), table.size());
  // The shell's own commands are there.
  for (const char* name : {"get_setting", "set_setting", "get_data_paths"}) EXPECT_TRUE(dispatcher.has(name)) << name;
}

// Both ways: every listed command is registered with exactly its parameters, and every
// registered command is listed.
TEST(CommandTable, RegisteredParametersAreTheListedOnes) {
  // The pointers lead into table, so table must stay alive and unchanged for as long as they are
  // used.
  std::map<std::string, const velto_app::Command*> registered;
  auto table = velto_app::command_table();
  // emplace keeps the first entry when a name comes twice, so the later row is not looked at here;
  // the test above reports the duplicate itself.
  for (const auto& c : table) registered.emplace(std::string(c.name), &c);
  std::set<std::string> listed;
  for (const auto& r : kRows) {
    listed.insert(r.name);
    auto it = registered.find(r.name);
    // A missing command is reported without ending the test, and the continue keeps the end
    // iterator from being dereferenced below; the remaining rows are still compared.
    if (it == registered.end()) {
      ADD_FAILURE() << "not registered: " << r.name;
      continue;
    }
    EXPECT_EQ(args_of(it->second->params), r.args) << r.name;
    // The words are held in a variable because begin and end of the set below must come from the
    // same vector; two calls of words would give iterators into two different ones.
    auto want = words(r.injected);
    EXPECT_EQ(injected_of(it->second->params), std::set<std::string>(want.begin(), want.end())) << r.name;
  }
  // The other direction: listed took each row's name before its registration was checked, so a
  // name found in registered alone is a command the rows do not know.
  for (const auto& [name, c] : registered) EXPECT_TRUE(listed.contains(name)) << "registered but not listed: " << name;
}

// An empty body: each command with a required key answers the missing-key error of its first
// required key, before any function runs.
TEST(CommandTable, AnEmptyBodyNamesTheFirstRequiredKey) {
  velto_testing::TestHome home;
  std::vector<std::string> lines;
  std::vector<std::pair<std::string, std::string>> want;  // command, error text
  // lines and want grow together, one entry each for a command with a required key, so answer i
  // belongs to want[i]. A command whose keys are all optional, or that has none, adds nothing,
  // since an empty body gives it no missing key to name.
  for (const auto& r : kRows) {
    for (const auto& w : words(r.args)) {
      if (w.ends_with("?")) continue;
      // For add_action the first word, createdBy:text?, is skipped as optional, and
      // actionType:text then gives the key actionType, which the expected error names twice.
      const std::string key = w.substr(0, w.find(':'));
      lines.push_back(velto::Json{{"cmd", r.name}, {"args", velto::Json::object()}}.dump());
      want.emplace_back(r.name, "invalid args `" + key + "` for command `" + r.name + "`: command " + r.name +
                                    " missing required key " + key);
      // Later required keys are not tried: for approve_action the answer has to name id, not
      // approve.
      break;
    }
  }
  // All the lines go to one harness process, and its answers are matched to them by position.
  auto run = velto_testing::run_command_harness(VELTO_COMMAND_HARNESS, lines, home.velto_home());
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // Fatal, because the loop below indexes answers by the positions of want and would read past the
  // end if a line had gone unanswered.
  ASSERT_EQ(run.answers.size(), want.size()) << run.err;
  for (size_t i = 0; i < want.size(); ++i)
    EXPECT_EQ(run.answers[i], (velto::Json{{"error", want[i].second}})) << want[i].first;
}

TEST(CommandTable, CapabilityManifestListsTheFourCapabilitiesInNameOrder) {
  velto_testing::TestHome home;
  auto run = velto_testing::run_command_harness(VELTO_COMMAND_HARNESS, {R"({"cmd":"capability_manifest","args":{}})"},
                                                home.velto_home());
  // Fatal as well, since the first answer is read straight after.
  ASSERT_EQ(run.answers.size(), 1u) << run.err;
  const auto& specs = run.answers[0]["ok"];
  // An error answer has no array under ok, so this ends the test and prints the whole answer.
  ASSERT_TRUE(specs.is_array()) << run.answers[0];
  std::vector<std::string> names;
  for (const auto& s : specs) {
    // The name is added before the keys are checked, so that names.back() in the failure message
    // is the capability at hand.
    names.push_back(s["name"].get<std::string>());
    for (const char* key : {"title", "description", "inputSchema", "outputSchema", "policy"})
      EXPECT_TRUE(s.contains(key)) << names.back() << " lacks " << key;
  }
  // Vectors compare element by element, so a capability added, dropped or moved fails here, and
  // this list has to change together with the manifest.
  EXPECT_EQ(names, (std::vector<std::string>{"list_actions", "mark_conversation", "propose_action", "send_message"}));
}

}  // namespace
