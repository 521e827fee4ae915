// Requests the agent server passes to the browser extension through the outbox: re-syncing
// a platform, pulling one thread (and waiting for its result), pulling a Slack DM, expanding
// a Slack Activity item, and telling Slack that a conversation was read. Each tool opens its
// own connection; queuing is always the last step, so a refusal queues nothing.
// Single-threaded.
#pragma once

#include <string_view>

#include "tool_handler.h"
#include "velto/clock.h"
#include "velto/db.h"

namespace velto_mcp {

// Queues a "sync_request" for the first online browser that serves the platform.
ToolOutcome tool_refetch(const Json& args);
// Queues a "fetch_conversation" for the browser of the conversation's connection and waits
// up to 20 s on `clock` for its result: "completed", "needs_browser_refresh" or, without a
// result, "queued".
ToolOutcome tool_pull_conversation(const Json& args, velto::Clock& clock);
// Queues a "pull_dm" of the Slack DM with one user.
ToolOutcome tool_pull_dm_with_person(const Json& args);
// Queues an "expand_activity_item" of one stored Slack Activity item.
ToolOutcome tool_expand_activity_item(const Json& args);

// Queues a "mark_read" of the conversation's newest stored message for the browser that
// serves Slack. Silent: every failure (no browser, this Mac, no message, not live, a
// write error) just ends it, since the triage change already stands.
void queue_slack_mark_read(velto::Db& db, std::string_view platform, std::string_view conversation_id);

}  // namespace velto_mcp
