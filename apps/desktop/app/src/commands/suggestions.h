// The page's access to the suggestion queue: adding a suggestion, listing those of one
// status and resolving one (an acceptance carries out its change). Each command takes the
// shared store connection of AppState, holds its lock for the whole run and answers the
// suggestion record (snake_case keys in column order).
#pragma once

#include <optional>
#include <string>

#include "core/app_state.h"
#include "velto/json.h"
#include "velto/result.h"

namespace commands {

// Stores a pending suggestion as given; nothing is validated. The source defaults to "ai".
velto::Result<velto::OrderedJson> add_suggestion(velto::Db& db, const std::string& suggestion_type,
                                                 const std::optional<std::string>& subject_kind,
                                                 const std::optional<std::string>& subject_ref,
                                                 const std::optional<std::string>& proposed_json,
                                                 const std::optional<std::string>& rationale,
                                                 const std::optional<double>& confidence,
                                                 const std::optional<std::string>& source);

// Every suggestion of the status ("pending" when absent), surest first, then newest.
velto::Result<velto::OrderedJson> list_suggestions(velto::Db& db, const std::optional<std::string>& status);

// Resolves by "accept", "reject" or "done"; see local_state::resolve_suggestion.
velto::Result<velto::OrderedJson> resolve_suggestion(velto::Db& db, const std::string& id, const std::string& outcome);

}  // namespace commands
