/*
 * Pins the tool catalogue that clients see: its names, order, schemas and exact wording. The local
 * descriptors are checked first on their own, then as the head of the full list, whose last four
 * entries must equal what the kernel's registry produces. The same name table is also compared
 * with the dispatch routes in both directions, so adding, renaming or moving a local tool means
 * changing the table here too.
 */
#include <gtest/gtest.h>

#include <set>

#include "catalogue.h"
#include "dispatch.h"
#include "velto/json.h"
#include "velto_kernel/capability.h"

namespace {

using velto::Json;
using velto_mcp::local_tool_descriptors;
using velto_mcp::tools_list;

// The order matters: entries are compared with the catalogue by position, not as a set.
const std::vector<std::string> kLocalNames = {
    "list_conversations", "list_events", "ignore_conversation", "purge_conversation", "set_channel_pref",
    "get_channel_prefs", "list_activity", "expand_activity_item", "list_later", "save_to_later",
    "mark_later_done", "get_messages", "refetch", "pull_conversation", "pull_dm_with_person", "search",
    "list_recent_messages", "get_new_messages", "list_people", "get_profile", "list_endpoints",
    "list_sender_accounts", "list_suggestions", "add_suggestion", "resolve_suggestion",
    "ingest_conversations", "ingest_messages", "follow_instagram", "approve_action"};
// The kernel's entries in the order they must close the full list.
const std::vector<std::string> kKernelNames = {"list_actions", "mark_conversation", "propose_action", "send_message"};

const Json& local(const std::string& name) {
  // Static, so the descriptors are built once and the references handed out stay valid after the
  // call returns.
  static const Json all = local_tool_descriptors();
  for (const auto& t : all) {
    if (t["name"] == name) return t;
  }
  // A mistyped name fails the running test through the exception, as there is no entry to return a
  // reference to.
  throw std::runtime_error("no entry " + name);
}

TEST(CatalogueTest, HoldsEveryLocalEntryInOrderWithThreeMembers) {
  Json all = local_tool_descriptors();
  // Must stop here on a mismatch, because the loop uses the catalogue's index on the name table.
  ASSERT_EQ(all.size(), kLocalNames.size());
  for (size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(kLocalNames[i]);
    EXPECT_EQ(all[i]["name"], kLocalNames[i]);
    // The three are name, description and inputSchema; an extra member in any entry fails here.
    EXPECT_EQ(all[i].size(), 3u);
    const Json& schema = all[i]["inputSchema"];
    EXPECT_EQ(schema["type"], "object");
    EXPECT_TRUE(schema["properties"].is_object());
    // "required" may be absent but not empty, and each name in it must be a declared property.
    if (schema.contains("required")) {
      EXPECT_FALSE(schema["required"].empty());
      for (const auto& r : schema["required"]) EXPECT_TRUE(schema["properties"].contains(r.get<std::string>()));
    }
  }
}

TEST(CatalogueTest, EntriesReadLetterForLetter) {
  // Compares the whole serialized entry, so a change of wording, type or member shows up. The
  // expected text has its keys in alphabetical order.
  EXPECT_EQ(velto::json_text(local("search")),
            R"j({"description":"Substring search across all message text, most recent first.","inputSchema":{"properties":{"limit":{"description":"Max hits (default 50)","type":"integer"},"query":{"type":"string"}},"required":["query"],"type":"object"},"name":"search"})j");
  EXPECT_EQ(velto::json_text(local("get_channel_prefs")["inputSchema"]), R"j({"properties":{},"type":"object"})j");
  EXPECT_EQ(velto::json_text(local("list_endpoints")["inputSchema"]), R"j({"properties":{},"type":"object"})j");

  // The twelve tools without required arguments have no "required" member at all.
  std::set<std::string> without = {"list_conversations", "list_events", "get_channel_prefs", "list_activity",
                                   "list_later", "list_recent_messages", "get_new_messages", "list_people",
                                   "get_profile", "list_endpoints", "list_sender_accounts", "list_suggestions"};
  for (const auto& name : kLocalNames) {
    // Checks both directions: "search" is not in the set and must have the member, "list_later" is
    // in it and must not.
    EXPECT_EQ(local(name)["inputSchema"].contains("required"), !without.contains(name)) << name;
  }

  const Json& msg_items = local("ingest_messages")["inputSchema"]["properties"]["messages"]["items"];
  // A list of plain strings builds a JSON array, and arrays compare in order, so swapping two
  // required names fails.
  EXPECT_EQ(msg_items["required"], Json({"platform", "conversationId", "messageId"}));
  // "raw" has a description but no "type", which leaves the payload free to be any JSON value.
  EXPECT_EQ(velto::json_text(msg_items["properties"]["raw"]),
            R"j({"description":"Full original platform payload (stored separately for re-normalization)"})j");
  EXPECT_EQ(velto::json_text(msg_items["properties"]["replyTo"]),
            R"j({"description":"Quoted/replied message { messageId, senderId?, textPreview? }","type":"object"})j");
  // These arrays declare no "items", so the schema puts no constraint on their elements.
  for (const char* arr : {"attachments", "reactions", "mentions"}) EXPECT_FALSE(msg_items["properties"][arr].contains("items"));
  const Json& conv_items = local("ingest_conversations")["inputSchema"]["properties"]["conversations"]["items"];
  EXPECT_EQ(conv_items["required"], Json({"platform", "conversationId"}));
  EXPECT_EQ(conv_items["properties"].size(), 15u);
  EXPECT_EQ(conv_items["properties"]["participants"]["description"],
            "Participant objects (id, name, role, joinedAt, isSelf, …)");

  // Single characters, not ASCII stand-ins, and written as themselves.
  EXPECT_NE(local("list_events")["description"].get<std::string>().find("now \u2192 +7 days"), std::string::npos);
  EXPECT_EQ(local("save_to_later")["inputSchema"]["properties"]["conversationId"]["description"],
            "Slack channel id (C\u2026/D\u2026/G\u2026)");
  EXPECT_EQ(local("approve_action")["inputSchema"]["properties"]["id"]["description"], "Action id (act_\u2026)");
  // Searches the serialized text, not the parsed value, so an escaped dash would fail here even
  // though it parses to the same character.
  EXPECT_NE(velto::json_text(local("set_channel_pref")).find("matters \u2014 e.g."), std::string::npos);
  EXPECT_EQ(local("list_events")["inputSchema"]["properties"]["fromMs"]["description"],
            "Start of window, epoch millis UTC (default 0 = no lower bound)");
}

TEST(CatalogueTest, ListsEveryLocalToolThenTheKernelsFour) {
  Json tools = tools_list();
  std::vector<std::string> names;
  for (const auto& t : tools) names.push_back(t["name"]);
  // Guards the iterator arithmetic below, which steps back four places from the end.
  ASSERT_GE(names.size(), kKernelNames.size());
  std::vector<std::string> last(names.end() - 4, names.end());
  EXPECT_EQ(last, kKernelNames);
  // Whole descriptors are compared, not just names, so the kernel's descriptions and schemas must
  // come through unchanged.
  EXPECT_EQ(velto::json_text(Json(std::vector<Json>(tools.end() - 4, tools.end()))),
            velto::json_text(velto_kernel::CapabilityRegistry::velto().mcp_tools()));

  // Every local entry is served, in catalogue order, and every route has an entry.
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.end() - 4), kLocalNames);
  // The first loop catches a listed tool that cannot be called, the second a callable tool that is
  // not listed.
  for (const auto& name : kLocalNames) EXPECT_TRUE(velto_mcp::has_route(name)) << name;
  for (const auto& r : velto_mcp::tool_routes()) {
    EXPECT_NE(std::find(kLocalNames.begin(), kLocalNames.end(), r.name), kLocalNames.end()) << r.name;
  }
  // 29 local names and the kernel's 4.
  EXPECT_EQ(names.size(), 33u);
}

}  // namespace
