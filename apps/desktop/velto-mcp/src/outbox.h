// The agent server's side of the exchange with the browser extension: queuing a command
// file in the base directory's outbox for a browser profile's host to relay, and the
// presence check that refuses a command nobody would relay. The file formats are the
// exchange library's. Safe on one thread; the sequence number is process-wide and atomic.
#pragma once

#include <string>
#include <string_view>

#include "tool_handler.h"

namespace velto_mcp {

// Writes the command (with "_queuedAt" added to an object that lacks it) as one complete
// file in outbox/; gives the sanitized profile id, or the file system's error text.
velto::Result<std::string> enqueue_extension_command(std::string_view profile, Json command);

// Passes when the profile's presence record says "online": true and its file was written
// at most 120 s ago; `label` names the platform in the refusal texts.
velto::Status require_live_extension(std::string_view profile, std::string_view label);

}  // namespace velto_mcp
