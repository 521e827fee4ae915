// Prints the capability manifest for the schema check: with --manifest, the specs as the
// desktop answers them; otherwise the specs and the outputs of real runs against a fresh
// store, so the checker can hold every output to its published schema.
#include <cstdio>
#include <iostream>
#include <string>

#include "local_state/open.h"
#include "velto_kernel/capability.h"
#include "velto_testing/testing.h"

namespace vk = velto_kernel;
using velto::Json;

namespace {

int fail_with(const std::string& text) {
  std::cerr << "schema_dump: " << text << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  auto registry = vk::CapabilityRegistry::velto();
  if (argc > 1 && std::string(argv[1]) == "--manifest") {
    std::cout << registry.specs_json().dump(2) << "\n";
    return 0;
  }

  velto_testing::TestHome home;
  auto db = local_state::open_store(home.db_path());
  if (!db) return fail_with(db.error());
  auto seed = db->exec(
      "INSERT INTO conversations (platform, conversation_id, name) VALUES ('slack', 'C1', 'General');"
      "INSERT INTO settings (key, value) VALUES ('agent_autosend_enabled', 'true');");
  if (!seed) return fail_with(seed.error());

  vk::CapabilityContext ctx{*db, "quarn", true};
  const std::pair<const char*, const char*> runs[] = {
      {"propose_action", R"({"targetRef": "C1", "payload": "hi"})"},
      {"propose_action", R"({"type": "event", "sourcePlatform": "calendar", "payload": "{\"summary\":\"x\"}"})"},
      {"send_message", R"({"platform": "slack", "conversationId": "C1", "text": "on my way"})"},
      {"mark_conversation", R"({"platform": "slack", "conversationId": "C1", "status": "snoozed", "snoozedUntil": "2030-01-01T09:00:00Z"})"},
      {"mark_conversation", R"({"platform": "slack", "conversationId": "C1", "status": "done"})"},
      {"list_actions", R"({})"},
      {"list_actions", R"({"limit": 0})"},
  };
  Json samples = Json::array();
  for (const auto& [name, input] : runs) {
    auto out = registry.execute(name, ctx, Json::parse(input));
    if (!out) return fail_with(std::string(name) + ": " + out.error().text());
    samples.push_back(Json{{"capability", name}, {"input", Json::parse(input)}, {"output", *out}});
  }
  Json doc{{"specs", Json(registry.specs_json())}, {"mcpTools", registry.mcp_tools()}, {"samples", samples}};
  std::cout << doc.dump() << "\n";
  return 0;
}
