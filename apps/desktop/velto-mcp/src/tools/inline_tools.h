// The tools whose logic the dispatcher holds itself: the conversation, message, event and
// people readers, channel curation, and taking a conversation out of view (ignore, purge).
// Each opens its own connection for the call; single-threaded like the server.
#pragma once

#include "tool_handler.h"

namespace velto_mcp {

ToolOutcome tool_list_conversations(const Json& args);
ToolOutcome tool_get_messages(const Json& args);
ToolOutcome tool_list_events(const Json& args);
ToolOutcome tool_list_people(const Json& args);
ToolOutcome tool_set_channel_pref(const Json& args);
ToolOutcome tool_get_channel_prefs(const Json& args);
ToolOutcome tool_ignore_conversation(const Json& args);
ToolOutcome tool_purge_conversation(const Json& args);

}  // namespace velto_mcp
