// Tools that write the action ledger through the kernel's ledger: proposals of Slack Later
// changes and of an Instagram follow, and the approval or rejection of a proposed action. Proposals only wait
// for the user; carrying anything out belongs to the desktop. Each call opens its own
// connection.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tool_handler.h"

namespace velto_mcp {

// Proposes a Slack Later change of the given action type ("later_add" or "later_done").
ToolOutcome propose_later(const nlohmann::json& args, std::string_view action_type);
ToolOutcome tool_follow_instagram(const nlohmann::json& args);
// Approves (only while the user has agent auto-send on, and only a reply or a send) or
// rejects a proposed action.
ToolOutcome tool_approve_action(const nlohmann::json& args);

// The Instagram user name of a name or profile address: trimmed, lower case, without "@".
std::string normalize_instagram_username(std::string_view input);

}  // namespace velto_mcp
