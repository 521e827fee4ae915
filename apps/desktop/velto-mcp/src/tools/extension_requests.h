// Requests the agent server passes to the browser extension through the outbox. For now
// the one that follows a triage change: telling Slack that a conversation was read.
// Borrows the caller's connection; single-threaded.
#pragma once

#include <string_view>

#include "velto/db.h"

namespace velto_mcp {

// Queues a "mark_read" of the conversation's newest stored message for the browser that
// serves Slack. Silent: every failure (no browser, this Mac, no message, not live, a
// write error) just ends it, since the triage change already stands.
void queue_slack_mark_read(velto::Db& db, std::string_view platform, std::string_view conversation_id);

}  // namespace velto_mcp
