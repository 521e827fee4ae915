// Tools through which an agent pushes conversations and messages from sources outside the
// browser extension straight into the store, with upserts of their own. A conversation the
// user excluded is never written again. Each call opens its own connection and writes in one
// transaction, so a failure leaves nothing of that call behind.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "tool_handler.h"
#include "velto/db.h"

namespace velto_mcp {

// {"ingested", "skippedIgnored"} for the "conversations" array.
ToolOutcome tool_ingest_conversations(const nlohmann::json& args);
// {"ingested", "skippedIgnored"} for the "messages" array.
ToolOutcome tool_ingest_messages(const nlohmann::json& args);

// True when the conversation carries the "excluded" tombstone.
velto::Result<bool> conversation_is_ignored(velto::Db& db, std::string_view platform,
                                            std::string_view conversation_id);

}  // namespace velto_mcp
