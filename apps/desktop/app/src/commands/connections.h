// The page's Connections view: declaring, editing, removing and listing connections, the
// primary browser profile of a connection, the user's names for browser profiles, and the
// endpoints (bots and agents) the user talks to. Each command holds the AppState lock for
// its whole run; every change that alters what a browser profile serves sends the current
// plan to every profile before the lock is released. Labels and endpoints send none.
#pragma once

#include <optional>
#include <string>

#include "core/app_state.h"
#include "velto/json.h"
#include "velto/result.h"

namespace commands {

// A pending connection ("extension" unless another method is given). Only a Slack hint is
// kept, normalised, and names the connection when no label is given; a profile id that is
// not blank binds the connection to that browser profile, whose refusal is answered (the
// connection stays declared, no plan is sent).
velto::Result<velto::Json> add_connection(velto::Db& db, const std::string& platform,
                                          const std::optional<std::string>& method,
                                          const std::optional<std::string>& label,
                                          const std::optional<std::string>& category,
                                          const std::optional<std::string>& workspace_hint,
                                          const std::optional<std::string>& profile_id);
// "update": an object with any of "label", "category", "enabled", "status", "workspaceHint",
// or an array of exactly those five values in that order; else "Invalid update: " and why.
velto::Status update_connection(velto_app::AppState& state, const std::string& id, const velto::Json& update);
velto::Status remove_connection(velto::Db& db, const std::string& id);
velto::Result<velto::Json> list_connections(velto::Db& db);

// Profile id → the user's name for it.
velto::Result<velto::Json> list_source_labels(velto::Db& db);
velto::Status set_source_label(velto::Db& db, const std::string& profile_id, const std::string& label);
velto::Status set_primary_source(velto::Db& db, const std::string& connection_id, const std::string& chrome_profile_id);

// Endpoint records: snake_case keys in column order.
velto::Result<velto::OrderedJson> add_endpoint(velto::Db& db, const std::string& name, const std::string& platform,
                                               const std::optional<std::string>& conversation_id,
                                               const std::optional<std::string>& account_id,
                                               const std::optional<std::string>& kind,
                                               const std::optional<std::string>& capabilities);
velto::Result<velto::OrderedJson> list_endpoints(velto::Db& db);
velto::Result<velto::OrderedJson> update_endpoint(velto::Db& db, const std::string& id,
                                                  const std::optional<std::string>& name,
                                                  const std::optional<std::string>& capabilities,
                                                  const std::optional<bool>& enabled);

}  // namespace commands
