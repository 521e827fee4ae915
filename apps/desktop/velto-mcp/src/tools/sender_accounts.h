// The accounts an agent can act as: every connection with what it can do and the browser
// profiles (or this Mac) that carry it out, each browser source with its live presence.
// Opens its own connection per call; reads only.
#pragma once

#include "tool_handler.h"

namespace velto_mcp {

// The array of sender accounts for the "platform" and "includeDisconnected" arguments.
ToolOutcome tool_list_sender_accounts(const Json& args);

}  // namespace velto_mcp
