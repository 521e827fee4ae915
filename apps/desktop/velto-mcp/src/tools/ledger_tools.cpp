/*
 * Records what an agent wants done as proposed actions and later moves such an action to approved
 * or rejected. Both proposing tools go through insert_proposal, which sets the author and the
 * starting status, and answer with the id that tool_approve_action takes. An approval must pass
 * the auto-send setting and then the check of the action's type before the status changes; a
 * rejection skips both.
 */
#include "tools/ledger_tools.h"

#include <array>
#include <optional>

#include "local_state/agent_reads.h"
#include "store.h"
#include "tools/tool_support.h"
#include "velto/text.h"
#include "velto_kernel/conversation.h"
#include "velto_kernel/ledger.h"

namespace velto_mcp {
namespace {

using nlohmann::json;
using velto_kernel::ActionStatus;

// Compared with a name that is already lower case, so an entry must be lower case too. The closing
// "/" makes the rest start at the user name.
constexpr std::array<std::string_view, 2> kInstagramPrefixes = {"https://www.instagram.com/",
                                                                "https://instagram.com/"};

// Records one proposal by the agent and gives its id. Errors: SQLite's text alone, or the
// ledger's refusal of a text no transport could carry.
velto::Result<std::string> insert_proposal(velto::Db& db, velto_kernel::NewAction proposal) {
  // Overwrites whatever the caller put there, so each proposal made here carries the agent's mark.
  proposal.created_by = "quarn";
  return velto_kernel::insert_action(db, proposal, ActionStatus::Proposed, {});
}

}  // namespace

std::string normalize_instagram_username(std::string_view input) {
  std::string_view s = tools::bare_handle(input);
  std::string name = velto::to_lower_unicode(s);
  for (auto prefix : kInstagramPrefixes) {
    if (!name.starts_with(prefix)) continue;
    std::string_view rest = std::string_view(name).substr(prefix.size());
    rest = tools::strip_leading(tools::cut_at(rest, '/'), '@');
    // `rest` points into the local `name`, so it has to be copied before the return.
    return std::string(rest);
  }
  return name;
}

ToolOutcome propose_later(const json& args, std::string_view action_type) {
  auto conversation_id = required_text(args, "conversationId", "conversationId (Slack channel id)");
  if (!conversation_id) return velto::fail(conversation_id.error());
  auto ts = required_text(args, "ts", "ts (saved message timestamp)");
  if (!ts) return velto::fail(ts.error());

  auto db = open_db();
  if (!db) return velto::fail(db.error());
  // The channel is written twice, as source and as target; the saved message is named only by
  // source_message_id.
  auto id = insert_proposal(*db, {.type = std::string(action_type),
                                  .source_platform = "slack",
                                  .source_conversation_id = *conversation_id,
                                  .source_message_id = *ts,
                                  .target_kind = "conversation",
                                  .target_ref = *conversation_id});
  if (!id) return velto::fail(id.error());
  return json{{"id", *id}, {"status", ActionStatus(ActionStatus::Proposed).str()}, {"type", action_type}};
}

ToolOutcome tool_follow_instagram(const json& args) {
  auto db = open_db();
  if (!db) return velto::fail(db.error());
  const json* username = tools::find_arg(args, "username");
  // The fallback depends on presence, not on type: a "username" that is a number is refused even
  // beside a usable "targetRef".
  if (!username) username = tools::find_arg(args, "targetRef");
  if (!username || !username->is_string()) return velto::fail(missing_arg("username"));
  auto from_connection = text_arg(args, "fromConnectionId");
  const std::string name = normalize_instagram_username(username->get<std::string>());
  // Tested after normalizing, since an input such as "@" is not empty until its mark is removed.
  if (name.empty()) return velto::fail("Instagram username cannot be empty");

  auto id = insert_proposal(*db, {.type = "follow",
                                  .source_platform = "instagram",
                                  .from_connection_id = from_connection,
                                  .target_kind = "person",
                                  .target_ref = name});
  if (!id) return velto::fail(id.error());
  return json{{"id", *id}, {"platform", "instagram"}, {"status", ActionStatus(ActionStatus::Proposed).str()}, {"username", name}};
}

ToolOutcome tool_approve_action(const json& args) {
  auto db = open_db();
  if (!db) return velto::fail(db.error());
  auto id = required_text(args, "id");
  if (!id) return velto::fail(id.error());
  // Without the argument the call approves. A value that is not a boolean, such as the text
  // "false", is refused and so cannot fall back to this default.
  bool approve = true;
  if (const auto* value = tools::find_arg(args, "approve")) {
    if (!value->is_boolean()) return velto::fail("approve must be a boolean");
    approve = value->get<bool>();
  }
  // Letting a message leave is the user's right: an agent's approval counts only while the
  // user has switched agent auto-send on. Rejecting is always allowed.
  if (approve) {
    auto autosend = tools::read_setting(*db, velto_kernel::kAutosendSetting);
    if (!autosend) return velto::fail(autosend.error());
    // Only the exact text "true" counts as on; any other stored value refuses the approval.
    if (*autosend != "true") return velto::fail("agent_autosend_enabled is off; approve this action in Velto");
  }

  // The executor carries out whatever is approved, but the send policy guards only replies
  // and sends: an agent may not wave through a calendar change or a follow on its own.
  if (approve) {
    auto type = local_state::action_type(*db, *id);
    if (!type) return velto::fail(type.error());
    // An absent type is not refused here. For an unknown id the update below then finds nothing to
    // change and gives the error.
    if (*type && !velto_kernel::is_guarded_send(**type)) {
      return velto::fail("only reply and send actions can be approved by an agent; approve this " + **type +
                         " action in Velto");
    }
  }

  const ActionStatus status = approve ? ActionStatus::Approved : ActionStatus::Rejected;
  // only_from limits the change to an action that is still proposed, so approving or rejecting the
  // same id a second time ends in the error below.
  auto changed = velto_kernel::update_action(*db, *id, {.status = status, .only_from = ActionStatus::Proposed}, "");
  if (!changed) return velto::fail(changed.error());
  if (!*changed) return velto::fail("no proposed action " + *id);
  return json{{"id", *id}, {"status", status.str()}};
}

}  // namespace velto_mcp
