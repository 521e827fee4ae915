// The one writer of the suggestion queue (table suggestions): proposed changes that wait for
// the user. Plain functions over a borrowed connection; errors are SQLite's text alone.
#pragma once

#include <optional>
#include <string>

#include "velto/db.h"

namespace local_state {

struct NewSuggestion {
  std::string type;
  std::optional<std::string> subject_kind;
  std::optional<std::string> subject_ref;
  std::optional<std::string> proposed_json;
  std::optional<std::string> rationale;
  std::optional<double> confidence;
  std::string source;
};

// Draws a "sug_" id and inserts the suggestion as pending (status and times by the table's
// defaults); nothing is checked. Gives the id.
velto::Result<std::string> add_suggestion(velto::Db& db, const NewSuggestion& suggestion);

// Sets the status and updated_at; a result reference not given keeps a stored one. No such
// id is no failure.
velto::Status set_suggestion_status(velto::Db& db, const std::string& id, const std::string& status,
                                    const std::optional<std::string>& result_ref);

}  // namespace local_state
