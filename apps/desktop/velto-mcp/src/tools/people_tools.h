// Tools over what the store knows of people, the designated bots and gateways, and the
// suggestion queue. Nothing here reaches outside the database; each call opens its own
// connection.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "tool_handler.h"
#include "velto/db.h"

namespace velto_mcp {

// The person card of a person id, or of a platform handle reference.
ToolOutcome tool_get_profile(const nlohmann::json& args);
// The enabled endpoints by name.
ToolOutcome tool_list_endpoints();
// Up to 100 suggestions of one status ("pending" by default), most confident first.
ToolOutcome tool_list_suggestions(const nlohmann::json& args);
// Records an agent's suggestion as pending.
ToolOutcome tool_add_suggestion(const nlohmann::json& args);
// Accepts, rejects or closes a suggestion, applying the two trivial kinds on accept.
ToolOutcome tool_resolve_suggestion(const nlohmann::json& args);

// The person card: the people row with its handles and up to 10 non-excluded conversations.
ToolOutcome person_profile_value(velto::Db& db, std::string_view person_id);

}  // namespace velto_mcp
