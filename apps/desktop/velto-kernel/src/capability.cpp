/*
 * Keeps the kernel's capabilities as type-erased objects keyed by name, and renders their specs as
 * JSON. velto() fills a registry by pairing each typed executor with its texts and its policy;
 * execute() then looks one up by name and hands it the context and the raw JSON input.
 * specs_json() and mcp_tools() both start from the copies that specs() makes, so a change to a
 * spec shows in both catalogues.
 */
#include "velto_kernel/capability.h"

#include "velto_kernel/conversation.h"
#include "velto_kernel/ledger.h"
#include "velto_kernel/records.h"

namespace velto_kernel {

// The words of the three to_text functions go into the published policy, so changing one changes
// what clients read. The return after each switch is reached only by a value outside the enum,
// such as one made by a cast.
std::string_view to_text(Consequence c) {
  switch (c) {
    case Consequence::Read: return "read";
    case Consequence::LocalWrite: return "local_write";
    case Consequence::ExternalWrite: return "external_write";
  }
  return "read";
}

std::string_view to_text(Authorization a) {
  switch (a) {
    case Authorization::None: return "none";
    case Authorization::Standing: return "standing";
    case Authorization::Explicit: return "explicit";
  }
  return "none";
}

std::string_view to_text(Reversibility r) {
  switch (r) {
    case Reversibility::NotApplicable: return "not_applicable";
    case Reversibility::Reversible: return "reversible";
    case Reversibility::CompensatingAction: return "compensating_action";
    case Reversibility::Irreversible: return "irreversible";
  }
  return "not_applicable";
}

OrderedJson to_json(const CapabilityPolicy& p) {
  OrderedJson j = OrderedJson::object();
  j["consequence"] = std::string(to_text(p.consequence));
  j["authorization"] = std::string(to_text(p.authorization));
  j["reversibility"] = std::string(to_text(p.reversibility));
  j["idempotent"] = p.idempotent;
  return j;
}

OrderedJson to_json(const CapabilitySpec& s) {
  OrderedJson j = OrderedJson::object();
  j["name"] = std::string(s.name);
  j["title"] = std::string(s.title);
  j["description"] = std::string(s.description);
  j["inputSchema"] = OrderedJson(s.input_schema);
  j["outputSchema"] = OrderedJson(s.output_schema);
  j["policy"] = to_json(s.policy);
  return j;
}

CapabilityRegistry CapabilityRegistry::velto() {
  CapabilityRegistry r;
  // The template arguments must match the executor's input and output records: the input type
  // reads the JSON, and both supply the published schemas.
  r.add(std::make_unique<TypedCapability<ListActionsInput, ListActionsOutput>>(
      execute_list_actions, "list_actions", "List Velto actions",
      "List the durable Velto action ledger, optionally filtered by status, newest first.",
      CapabilityPolicy{Consequence::Read, Authorization::None, Reversibility::NotApplicable, true}));
  // Idempotent because a repeat stores the same state again, but its answer differs: marking an
  // inbox conversation done twice gives "inbox" as previous the first time and "done" the second.
  // To undo, a caller must keep the first answer.
  r.add(std::make_unique<TypedCapability<MarkConversationInput, MarkConversationOutput>>(
      execute_mark_conversation, "mark_conversation", "Mark a conversation",
      "Triage a conversation as inbox, done, read, snoozed, or excluded. The previous state is returned so "
      "callers can undo the local mutation.",
      CapabilityPolicy{Consequence::LocalWrite, Authorization::None, Reversibility::Reversible, true}));
  // Not idempotent: each successful call draws a new id and adds another row, even for identical
  // input.
  r.add(std::make_unique<TypedCapability<ProposeActionInput, ProposedActionOutput>>(
      execute_propose_action, "propose_action", "Propose an action",
      "Write a typed draft to Velto's durable action ledger. This never performs the external action.",
      CapabilityPolicy{Consequence::LocalWrite, Authorization::None, Reversibility::Reversible, false}));
  // The policy describes the send that follows, not the executor's own work, which is to insert an
  // approved row. That is why a local insert is declared as an irreversible external write.
  r.add(std::make_unique<TypedCapability<SendMessageInput, SendMessageOutput>>(
      execute_send_message, "send_message", "Queue an authorized message",
      "Queue an approved reply/send action for an existing conversation. Requires the user's standing agent "
      "auto-send authorization; Velto's desktop transport performs the external send.",
      CapabilityPolicy{Consequence::ExternalWrite, Authorization::Standing, Reversibility::Irreversible, false}));
  return r;
}

// Needs a non-null capability, since its spec is read at once. The key is copied out before the
// pointer is moved. If the name is already taken, the first entry stays, the new one is dropped
// and the result is false.
bool CapabilityRegistry::add(std::unique_ptr<ErasedCapability> capability) {
  std::string name(capability->spec().name);
  return capabilities_.try_emplace(std::move(name), std::move(capability)).second;
}

// The order is that of the container's iteration, not the order of the add calls.
std::vector<CapabilitySpec> CapabilityRegistry::specs() const {
  std::vector<CapabilitySpec> out;
  out.reserve(capabilities_.size());
  for (const auto& [name, cap] : capabilities_) out.push_back(cap->spec());
  return out;
}

OrderedJson CapabilityRegistry::specs_json() const {
  OrderedJson arr = OrderedJson::array();
  for (const auto& s : specs()) arr.push_back(to_json(s));
  return arr;
}

bool CapabilityRegistry::contains(std::string_view name) const { return capabilities_.contains(name); }

// An unknown name is refused before the input is looked at; judging the input is left to the
// capability found.
CapResult<Json> CapabilityRegistry::execute(std::string_view name, const CapabilityContext& ctx, Json input) const {
  auto it = capabilities_.find(name);
  if (it == capabilities_.end()) {
    return cap_fail(CapabilityErrorKind::NotFound, "unknown capability: " + std::string(name));
  }
  return it->second->execute(ctx, std::move(input));
}

// Derives the tool hints from the policy instead of storing them apart, so the two cannot
// disagree. For example, send_message (ExternalWrite) gets readOnlyHint false with destructiveHint
// and openWorldHint true, while mark_conversation (LocalWrite) gets false for all three.
Json mcp_tool(const CapabilitySpec& spec) {
  const bool read_only = spec.policy.consequence == Consequence::Read;
  const bool outward = spec.policy.consequence == Consequence::ExternalWrite;
  Json annotations{{"title", std::string(spec.title)},
                   {"readOnlyHint", read_only},
                   {"destructiveHint", outward},
                   {"idempotentHint", spec.policy.idempotent},
                   {"openWorldHint", outward}};
  // Authorization and reversibility have no hint of their own, so the whole policy travels here
  // beside the output schema.
  Json velto_meta{{"contractVersion", 1}, {"outputSchema", spec.output_schema}, {"policy", Json(to_json(spec.policy))}};
  return Json{{"name", std::string(spec.name)},
              {"description", std::string(spec.description)},
              {"inputSchema", spec.input_schema},
              {"annotations", std::move(annotations)},
              {"_meta", Json{{"velto", std::move(velto_meta)}}}};
}

Json CapabilityRegistry::mcp_tools() const {
  Json arr = Json::array();
  for (const auto& s : specs()) arr.push_back(mcp_tool(s));
  return arr;
}

}  // namespace velto_kernel
