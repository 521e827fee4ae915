// The message readers across all conversations: substring search, the recent window, and
// the incremental stream whose cursor is the messages table's row id. Read-only; each call
// opens its own connection before it reads its arguments.
#pragma once

#include "tool_handler.h"

namespace velto_mcp {

ToolOutcome tool_search(const Json& args);
ToolOutcome tool_list_recent_messages(const Json& args);
ToolOutcome tool_get_new_messages(const Json& args);

}  // namespace velto_mcp
