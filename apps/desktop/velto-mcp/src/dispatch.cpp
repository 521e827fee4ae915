/*
 * Carries a tool call from its JSON-RPC parameters to a wrapped answer. A name the kernel registry
 * knows runs through the kernel on a store opened for that call; other names are looked up in a
 * fixed table of plain and waiting handlers. Both paths return the same outcome type, so a single
 * function can turn data and failures alike into the reply. The registry and the table are shared
 * by all calls and not changed by them.
 */
#include "dispatch.h"

#include <algorithm>
#include <string>
#include <vector>

#include "tools/extension_requests.h"
#include "tools/inline_tools.h"
#include "tools/message_tools.h"
#include "server.h"
#include "store.h"
#include "tools/ingest_tools.h"
#include "tools/ledger_tools.h"
#include "tools/people_tools.h"
#include "tools/sender_accounts.h"
#include "tools/workspace_tools.h"
#include "velto/json.h"
#include "velto_kernel/capability.h"

namespace velto_mcp {

namespace {

// One line per tool: the name an agent calls and its handler.
const std::vector<ToolRoute> kRoutes = {
    {"list_conversations", tool_list_conversations},
    {"list_events", tool_list_events},
    {"ignore_conversation", tool_ignore_conversation},
    {"purge_conversation", tool_purge_conversation},
    {"set_channel_pref", tool_set_channel_pref},
    {"get_channel_prefs", tool_get_channel_prefs},
    {"get_messages", tool_get_messages},
    {"list_people", tool_list_people},
    {"search", tool_search},
    {"list_recent_messages", tool_list_recent_messages},
    {"get_new_messages", tool_get_new_messages},
    {"list_activity", tool_list_activity},
    {"list_later", tool_list_later},
    {"get_profile", tool_get_profile},
    {"list_endpoints", [](const Json&) { return tool_list_endpoints(); }},
    {"list_suggestions", tool_list_suggestions},
    {"add_suggestion", tool_add_suggestion},
    {"resolve_suggestion", tool_resolve_suggestion},
    {"save_to_later", [](const Json& args) { return propose_later(args, "later_add"); }},
    {"mark_later_done", [](const Json& args) { return propose_later(args, "later_done"); }},
    {"approve_action", tool_approve_action},
    {"follow_instagram", tool_follow_instagram},
    {"ingest_conversations", tool_ingest_conversations},
    {"ingest_messages", tool_ingest_messages},
    {"refetch", tool_refetch},
    {"pull_conversation", nullptr, tool_pull_conversation},
    {"pull_dm_with_person", tool_pull_dm_with_person},
    {"expand_activity_item", tool_expand_activity_item},
    {"list_sender_accounts", tool_list_sender_accounts},
};

constexpr std::string_view kActor = "quarn";

// The store must outlive the execute call, since the context is built on it. Both a store that
// won't open and a capability error come back as plain failure text.
ToolOutcome call_kernel(const velto_kernel::CapabilityRegistry& registry, const std::string& name,
                        const Json& args) {
  auto db = open_db();
  if (!db) return velto::fail(db.error());
  velto_kernel::CapabilityContext ctx{*db, kActor};
  auto out = registry.execute(name, ctx, args);
  if (!out) return velto::fail(out.error().text());
  if (name == "mark_conversation") {
    // Slack learns of a read or done conversation too; the answer stays the kernel's.
    const auto platform = text_arg(args, "platform");
    const auto status = text_arg(args, "status");
    // An absent platform or status never equals these literals, so past this test platform holds a
    // value and can be dereferenced. A missing conversation id goes on as an empty string.
    if (platform == "slack" && (status == "read" || status == "done")) {
      queue_slack_mark_read(*db, *platform, text_arg(args, "conversationId").value_or(""));
    }
  }
  return std::move(*out);
}

}  // namespace

const velto_kernel::CapabilityRegistry& kernel_registry() {
  static const auto registry = velto_kernel::CapabilityRegistry::velto();
  return registry;
}

std::span<const ToolRoute> tool_routes() { return kRoutes; }

bool has_route(std::string_view name) {
  auto routes = tool_routes();
  return std::any_of(routes.begin(), routes.end(), [&](const ToolRoute& r) { return r.name == name; });
}

Json tool_result(const ToolOutcome& outcome) {
  std::string text;
  if (outcome) {
    try {
      text = velto::json_text(*outcome);
    } catch (const std::exception&) {
      // The error flag below follows the outcome alone, so a value that can't be written as text
      // gives an empty text with isError false.
      text.clear();
    }
  } else {
    text = outcome.error();
  }
  return Json{{"content", Json::array({Json{{"type", "text"}, {"text", std::move(text)}}})},
              {"isError", !outcome.has_value()}};
}

ToolOutcome call_tool(const Json& params, velto::Clock& clock) {
  std::string name;
  Json args = Json::object();
  if (params.is_object()) {
    if (auto it = params.find("name"); it != params.end() && it->is_string()) name = it->get<std::string>();
    // Arguments are taken whatever their type: an explicit null or an array replaces the empty
    // object, and handlers have to cope with it.
    if (auto it = params.find("arguments"); it != params.end()) args = *it;
  }

  const auto& registry = kernel_registry();
  // Asked first, so a kernel capability hides a table route of the same name.
  if (registry.contains(name)) return call_kernel(registry, name, args);

  for (const auto& route : tool_routes()) {
    // The waiting handler has to be tested first: pull_conversation has a null plain handler, and
    // calling that would crash.
    if (route.name == name) return route.waiting ? route.waiting(args, clock) : route.handler(args);
  }
  // A missing or non-string name arrives here as an empty string, unless something is registered
  // under that.
  return velto::fail("Unknown tool: " + name);
}

ToolOutcome call_tool(const Json& params) {
  velto::Clock clock;
  return call_tool(params, clock);
}

Json handle_tools_call(const Json* id, const Json& params, velto::Clock& clock) {
  return success(id, tool_result(call_tool(params, clock)));
}

}  // namespace velto_mcp
