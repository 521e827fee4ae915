// Connection plans: what one browser profile is told to fetch. The connections it serves
// and the declarations no profile serves yet; local connections never appear. Plain
// functions over a borrowed connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto/db.h"
#include "velto/json.h"

namespace local_state {

struct PlanEntry {
  std::string platform;
  std::optional<std::string> label;
  std::optional<std::string> category;
  std::string status;
  std::string method;
  std::string connection_id;
  bool is_primary_here = false;
  std::optional<std::string> display_name;
  std::optional<std::string> handle;
  int64_t conversation_count = 0;
  std::optional<std::string> workspace_hint;
};

// camelCase keys, null for absent values.
void to_json(velto::Json& j, const PlanEntry& e);

// The plan of one profile; an empty list tells the profile it serves nothing.
velto::Result<std::vector<PlanEntry>> connection_plan_for_profile(velto::Db& db, std::string_view chrome_profile_id);

}  // namespace local_state
