// Read-only tools over the Slack workspace data the browser extension stores: the user's
// saved-for-later items and Slack's activity inbox. Each call opens its own connection.
#pragma once

#include <nlohmann/json.hpp>

#include "tool_handler.h"

namespace velto_mcp {

// {"later": [...]} for the "tab" argument: in_progress, completed, archived, else all.
ToolOutcome tool_list_later(const nlohmann::json& args);
// {"activity": [...], "view": ...} for the "view" and "limit" arguments, newest first.
ToolOutcome tool_list_activity(const nlohmann::json& args);

}  // namespace velto_mcp
