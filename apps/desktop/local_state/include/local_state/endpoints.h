// Endpoints: bots and gateways the user can address through one of their conversations,
// each with a free-text description of what it can do. Plain functions over a borrowed
// connection; no locking of their own.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto/db.h"
#include "velto/json.h"

namespace local_state {

struct Endpoint {
  std::string id;
  std::string name;
  std::string platform;
  std::optional<std::string> conversation_id;
  std::optional<std::string> account_id;
  std::string kind;
  std::optional<std::string> capabilities;
  bool enabled = true;
  std::string created_at;
  std::string updated_at;
};

// The column names as keys, in column order, null for absent values.
velto::OrderedJson endpoint_json(const Endpoint& e);

// Stores the endpoint (enabled) and marks its conversation, when named, as a bot conversation.
velto::Result<Endpoint> add_endpoint(velto::Db& db, std::string_view name, std::string_view platform,
                                     const std::optional<std::string>& conversation_id,
                                     const std::optional<std::string>& account_id, std::string_view kind,
                                     const std::optional<std::string>& capabilities);
velto::Result<Endpoint> get_endpoint(velto::Db& db, std::string_view id);
// The enabled endpoints by name (byte order).
velto::Result<std::vector<Endpoint>> list_endpoints(velto::Db& db);
// An absent field keeps its value; gives the endpoint after the change.
velto::Result<Endpoint> update_endpoint(velto::Db& db, std::string_view id, const std::optional<std::string>& name,
                                        const std::optional<std::string>& capabilities,
                                        std::optional<bool> enabled);
// Reads id, name, platform, conversation_id, account_id, kind, capabilities, enabled,
// created_at, updated_at from the current row.
velto::Result<Endpoint> row_to_endpoint(const velto::Stmt& st);

}  // namespace local_state
