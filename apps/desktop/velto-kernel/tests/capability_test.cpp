/*
 * Tests the capability registry from outside: the specs and tool descriptions it publishes, and
 * the results and refusals of running capabilities by name. The Registry tests need no database
 * and compare names, policies, schemas and the manifest with fixed values. The RegistryExecute
 * tests run against a store and also check what is left in its tables. Many checks use fixed
 * positions in the sorted name order, so adding a capability shifts them.
 */
#include <gtest/gtest.h>

#include "kernel_fixture.h"
#include "velto_kernel/capability.h"
#include "velto_kernel/ledger.h"

namespace vk = velto_kernel;
using velto::Json;

namespace {

// Keeps the order in which the keys are written, so comparing the result checks order as well as
// content.
std::vector<std::string> keys_of(const velto::OrderedJson& j) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  return keys;
}

// In name order, which the indexes below rely on: 0 is list_actions, 1 mark_conversation, 2
// propose_action and 3 send_message.
const std::vector<std::string> kNames = {"list_actions", "mark_conversation", "propose_action", "send_message"};

}  // namespace

TEST(Registry, SpecsComeInNameOrderWithTheirPolicies) {
  auto specs = vk::CapabilityRegistry::velto().specs();
  ASSERT_EQ(specs.size(), 4u);
  struct Expect {
    std::string title;
    vk::CapabilityPolicy policy;
  };
  // One row for each entry of kNames, in the same order. The last value of each policy is
  // idempotent: true for listing and marking, false for proposing and sending, where a repeat adds
  // another action.
  const std::vector<Expect> expect = {
      {"List Velto actions", {vk::Consequence::Read, vk::Authorization::None, vk::Reversibility::NotApplicable, true}},
      {"Mark a conversation",
       {vk::Consequence::LocalWrite, vk::Authorization::None, vk::Reversibility::Reversible, true}},
      {"Propose an action",
       {vk::Consequence::LocalWrite, vk::Authorization::None, vk::Reversibility::Reversible, false}},
      {"Queue an authorized message",
       {vk::Consequence::ExternalWrite, vk::Authorization::Standing, vk::Reversibility::Irreversible, false}},
  };
  for (size_t i = 0; i < specs.size(); ++i) {
    EXPECT_EQ(specs[i].name, kNames[i]);
    EXPECT_EQ(specs[i].title, expect[i].title);
    EXPECT_EQ(specs[i].policy, expect[i].policy) << kNames[i];
    EXPECT_EQ(specs[i].input_schema["$schema"], "http://json-schema.org/draft-07/schema#");
  }
  auto list_out = specs[0].output_schema;
  EXPECT_EQ(list_out["title"], "Array_of_Action");
  EXPECT_EQ(list_out["type"], "array");
  // The items point to the definition and do not repeat it, as ListActionsOutput asks the
  // generator for a subschema.
  EXPECT_EQ(list_out["items"], Json({{"$ref", "#/definitions/Action"}}));
}

TEST(Registry, SpecJsonKeepsFieldOrder) {
  auto arr = vk::CapabilityRegistry::velto().specs_json();
  ASSERT_EQ(arr.size(), 4u);
  for (const auto& s : arr) {
    EXPECT_EQ(keys_of(s), (std::vector<std::string>{"name", "title", "description", "inputSchema", "outputSchema",
                                                    "policy"}));
    EXPECT_EQ(keys_of(s["policy"]),
              (std::vector<std::string>{"consequence", "authorization", "reversibility", "idempotent"}));
    EXPECT_TRUE(s["inputSchema"].is_object());
  }
  // Compares the dumped text, so the order and spelling of the policy's keys count, not just their
  // values.
  EXPECT_EQ(arr[3]["policy"].dump(),
            R"({"consequence":"external_write","authorization":"standing","reversibility":"irreversible","idempotent":false})");
}

// The published manifest is a contract with agents and the page: any change must be deliberate.
TEST(Registry, ManifestMatchesTheFixedCopy) {
  auto expected = velto_testing::read_file(std::string(VELTO_KERNEL_TEST_DATA) + "/capability_manifest.json");
  // The comparison is byte for byte: the copy needs two-space indentation and one newline at the
  // end.
  auto actual = vk::CapabilityRegistry::velto().specs_json().dump(2) + "\n";
  EXPECT_EQ(actual, expected) << "regenerate with: velto_kernel_schema_dump --manifest";
}

TEST(Registry, SchemasAreStableAndAliasesUnlisted) {
  auto reg = vk::CapabilityRegistry::velto();
  auto a = reg.specs();
  auto b = reg.specs();
  for (size_t i = 0; i < a.size(); ++i) {
    // Two calls on one registry must agree, so building the specs leaves nothing behind that
    // changes the next result.
    EXPECT_EQ(a[i].input_schema, b[i].input_schema);
    EXPECT_EQ(a[i].output_schema, b[i].output_schema);
  }
  const auto& mark_in = a[1].input_schema;
  EXPECT_FALSE(mark_in["properties"].contains("payload"));
  EXPECT_EQ(mark_in["definitions"]["ConversationStatus"],
            Json::parse(R"({"enum": ["inbox", "done", "read", "snoozed", "excluded"], "type": "string"})"));
  // The output schema carries its own definitions, never the input's.
  EXPECT_FALSE(a[1].output_schema["definitions"].contains("ConversationStatus"));
  // The previous state appears only in the output, so its definition belongs there.
  EXPECT_TRUE(a[1].output_schema["definitions"].contains("ConversationState"));
  const auto& send_in = a[3].input_schema;
  EXPECT_TRUE(send_in["properties"].contains("text"));
  // payload is still accepted when read, as an alias of text, but agents are shown one name.
  EXPECT_FALSE(send_in["properties"].contains("payload"));
  // Array order counts in this comparison: object_schema sorts the names, whatever order the
  // record gives them in.
  EXPECT_EQ(send_in["required"], Json::parse(R"(["conversationId", "platform", "text"])"));
  // With no required field the key is left out, not written as an empty array. No field uses a
  // subschema, so there are no definitions either.
  EXPECT_FALSE(a[2].input_schema.contains("required"));
  EXPECT_FALSE(a[2].input_schema.contains("definitions"));
}

TEST(Registry, ContainsMatchesExactly) {
  auto reg = vk::CapabilityRegistry::velto();
  for (const auto& n : kNames) EXPECT_TRUE(reg.contains(n)) << n;
  // Covers a change of case, a trailing space, the empty name and a mere prefix.
  for (std::string n : {"Send_message", "send_message ", "", "send"}) EXPECT_FALSE(reg.contains(n)) << n;
}

TEST(Registry, AddRefusesADuplicateName) {
  auto reg = vk::CapabilityRegistry::velto();
  auto again = vk::CapabilityRegistry::velto();
  EXPECT_EQ(reg.specs().size(), 4u);
  // The name alone makes it a duplicate; the title, description and policy all differ. The count
  // afterwards shows that the refused entry was not added.
  EXPECT_FALSE(reg.add(std::make_unique<vk::TypedCapability<vk::ListActionsInput, vk::ListActionsOutput>>(
      vk::execute_list_actions, "list_actions", "t", "d", vk::CapabilityPolicy{})));
  EXPECT_EQ(reg.specs().size(), 4u);
}

TEST(Registry, McpToolsCarryPolicyHints) {
  auto tools = vk::CapabilityRegistry::velto().mcp_tools();
  ASSERT_EQ(tools.size(), 4u);
  struct Hints {
    bool read_only, destructive, idempotent, open_world;
  };
  // Rows follow kNames. Only list_actions is read-only, and only send_message is destructive and
  // open-world, as its policy is an irreversible external write.
  const std::vector<Hints> hints = {
      {true, false, true, false}, {false, false, true, false}, {false, false, false, false}, {false, true, false, true}};
  for (size_t i = 0; i < tools.size(); ++i) {
    const auto& t = tools[i];
    EXPECT_EQ(t["name"], kNames[i]);
    // Both are carried elsewhere: the title under annotations, the output schema under
    // _meta.velto.
    EXPECT_FALSE(t.contains("title"));
    EXPECT_FALSE(t.contains("outputSchema"));
    const auto& an = t["annotations"];
    EXPECT_EQ(an["readOnlyHint"], hints[i].read_only) << kNames[i];
    EXPECT_EQ(an["destructiveHint"], hints[i].destructive) << kNames[i];
    EXPECT_EQ(an["idempotentHint"], hints[i].idempotent) << kNames[i];
    EXPECT_EQ(an["openWorldHint"], hints[i].open_world) << kNames[i];
    const auto& meta = t["_meta"]["velto"];
    // The type is checked apart from the value because a JSON 1.0 would also compare equal to 1.
    EXPECT_TRUE(meta["contractVersion"].is_number_integer());
    EXPECT_EQ(meta["contractVersion"], 1);
    EXPECT_TRUE(meta["outputSchema"].is_object());
    EXPECT_EQ(t["_meta"].size(), 1u);
  }
  EXPECT_EQ(tools[0]["annotations"]["title"], "List Velto actions");
  EXPECT_EQ(tools[3]["_meta"]["velto"]["policy"],
            Json::parse(R"({"authorization":"standing","consequence":"external_write","idempotent":false,"reversibility":"irreversible"})"));
}

// The fixture supplies the database db_ and the count helper used below.
class RegistryExecute : public kernel_test::StoreTest {};

TEST_F(RegistryExecute, RefusalsCarryTheirKindAndText) {
  auto reg = vk::CapabilityRegistry::velto();
  vk::CapabilityContext ctx{db_, "quarn", true};
  struct Case {
    std::string name;
    std::string input;
    vk::CapabilityErrorKind kind;
    std::string message;
  };
  // The refusals come from different stages. Errors in reading the input carry the prefix "invalid
  // <name> input: ", while those raised by the capability itself, such as the negative limit or
  // the type "Reply", come through with their text unchanged. The send case has a complete input,
  // so it gets past reading and is stopped by the auto-send setting.
  const std::vector<Case> cases = {
      {"list_actions", R"({"limit": -1})", vk::CapabilityErrorKind::InvalidInput, "limit must be zero or greater"},
      {"list_actions", R"({"foo": 1})", vk::CapabilityErrorKind::InvalidInput,
       "invalid list_actions input: unknown field `foo`, expected `status` or `limit`"},
      {"send_message", R"({"conversationId": "C1", "text": "x"})", vk::CapabilityErrorKind::InvalidInput,
       "invalid send_message input: missing field `platform`"},
      {"send_message", R"({"platform": "slack", "conversationId": "C1", "text": "x"})",
       vk::CapabilityErrorKind::Unauthorized,
       "agent_autosend_enabled is off; refusing direct send. Enable Velto agent auto-send or use propose_action."},
      {"mark_conversation", R"({"platform": "x", "conversationId": "y", "status": "Done"})",
       vk::CapabilityErrorKind::InvalidInput,
       "invalid mark_conversation input: unknown variant `Done`, expected one of `inbox`, `done`, `read`, `snoozed`, "
       "`excluded`"},
      {"propose_action", R"({"type": "Reply", "payload": "x"})", vk::CapabilityErrorKind::InvalidInput,
       "invalid action type: Reply"},
      {"launch_rockets", R"({})", vk::CapabilityErrorKind::NotFound, "unknown capability: launch_rockets"},
  };
  for (const auto& c : cases) {
    auto r = reg.execute(c.name, ctx, Json::parse(c.input));
    // Must stop the test on a success, since the lines below read the error.
    ASSERT_FALSE(r) << c.name << " " << c.input;
    EXPECT_EQ(r.error().kind, c.kind) << c.input;
    EXPECT_EQ(r.error().text(), c.message);
  }
  // No refused call may leave a row behind, whichever stage refused it.
  EXPECT_EQ(count("SELECT COUNT(*) FROM actions"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM conversation_status"), 0);
}

TEST_F(RegistryExecute, ProposeThenListThroughTheRegistry) {
  auto reg = vk::CapabilityRegistry::velto();
  vk::CapabilityContext ctx{db_, "quarn", true};
  // Uses the aliases of targetRef and payload and gives no type, so the default applies.
  auto proposed = reg.execute("propose_action", ctx, Json::parse(R"({"conversationId": "C1", "text": "hi"})"));
  ASSERT_TRUE(proposed) << proposed.error().text();
  EXPECT_EQ((*proposed)["status"], "proposed");
  auto listed = reg.execute("list_actions", ctx, Json::object());
  ASSERT_TRUE(listed) << listed.error().text();
  ASSERT_TRUE(listed->is_array());
  ASSERT_EQ(listed->size(), 1u);
  const auto& a = (*listed)[0];
  EXPECT_EQ(a["id"], (*proposed)["id"]);
  // The creator is the context's actor; the input never named one.
  EXPECT_EQ(a["createdBy"], "quarn");
  EXPECT_EQ(a["targetKind"], "person");
  EXPECT_EQ(a["targetRef"], "C1");
  // The alias conversationId fills only the target, not the source conversation.
  EXPECT_TRUE(a["sourceConversationId"].is_null());
  EXPECT_EQ(a["outcomeUnknown"], false);
  EXPECT_EQ(a["isSend"], true);  // a reply
  // The fifteen keys of kActionKeys plus outcomeUnknown and isSend.
  EXPECT_EQ(a.size(), 17u);

  auto marked = reg.execute("mark_conversation", ctx,
                            Json::parse(R"({"platform": "slack", "conversationId": "C1", "status": "done"})"));
  ASSERT_TRUE(marked) << marked.error().text();
  // previous is null because this conversation had no status before, and the key is still present.
  EXPECT_EQ(*marked, Json::parse(R"({"ok":true,"platform":"slack","conversationId":"C1","status":"done","previous":null})"));
}

TEST(CapabilityError, TextIsTheMessageAlone) {
  vk::CapabilityError a{"same", vk::CapabilityErrorKind::Storage};
  vk::CapabilityError b{"same", vk::CapabilityErrorKind::PolicyBlocked};
  EXPECT_EQ(a.text(), "same");
  // Equal texts under different kinds: a caller that must tell them apart has to look at kind.
  EXPECT_EQ(a.text(), b.text());
}
