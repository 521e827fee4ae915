// The one writer of the suggestion queue (table suggestions): proposed changes that wait for
// the user, its record and the resolution that carries an accepted change out. Plain
// functions over a borrowed connection; the caller serialises use of it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "velto/db.h"
#include "velto/json.h"

namespace local_state {

struct NewSuggestion {
  std::string type;
  std::optional<std::string> subject_kind;
  std::optional<std::string> subject_ref;
  std::optional<std::string> proposed_json;
  std::optional<std::string> rationale;
  std::optional<double> confidence;
  std::string source;
  bool operator==(const NewSuggestion&) const = default;
};

// One row of suggestions: what was proposed, with its id, status and times.
struct Suggestion : NewSuggestion {
  std::string id;
  std::string status;
  std::optional<std::string> result_ref;
  std::string created_at;
  std::string updated_at;
  bool operator==(const Suggestion&) const = default;
};

// The column names as keys, in column order; absent values as null.
velto::OrderedJson to_json(const Suggestion& suggestion);

// Draws a "sug_" id and inserts the suggestion as pending (status and times by the table's
// defaults); nothing is checked. Gives the id; errors are SQLite's text alone.
velto::Result<std::string> add_suggestion(velto::Db& db, const NewSuggestion& suggestion);

// The same insert, answering the stored record. Errors: "Failed to gen suggestion id: ",
// "Failed to add suggestion: " or get_suggestion's, each with SQLite's text.
velto::Result<Suggestion> add_suggestion_record(velto::Db& db, const NewSuggestion& suggestion);

// add_suggestion for many suggestions in a row, with the id draw and the insert prepared
// once. Borrows the connection. Errors: "Failed to gen suggestion id: ", "Failed to add
// suggestion: ", each with SQLite's text.
class SuggestionWriter {
 public:
  static velto::Result<SuggestionWriter> open(velto::Db& db);
  // Gives the drawn id.
  velto::Result<std::string> add(const NewSuggestion& suggestion);

 private:
  SuggestionWriter() = default;
  velto::Stmt draw_, insert_;
};

// "Failed to load suggestion: " and the cause ("Query returned no rows" for no such id).
velto::Result<Suggestion> get_suggestion(velto::Db& db, const std::string& id);

// Those of the status ("pending" when none is given), surest first (no confidence last),
// then newest first. Errors are SQLite's text alone.
velto::Result<std::vector<Suggestion>> list_suggestions(velto::Db& db, const std::optional<std::string>& status);

// Resolves a suggestion by the outcome "accept", "reject" or "done"; any other outcome is
// refused. Accepting a pending suggestion carries out its change by type (a proposed reply
// action, a merge of two people, a person promoted to contact, a notification source muted)
// before its status becomes "accepted"; a change that fails answers its error and leaves
// the suggestion pending. Accepting a suggestion that is no longer pending changes nothing
// and answers it as stored, so one suggestion is never applied twice.
velto::Result<Suggestion> resolve_suggestion(velto::Db& db, const std::string& id, const std::string& outcome);

// Reads the twelve columns of a row in column order.
velto::Result<Suggestion> row_to_suggestion(const velto::Stmt& row);

// Sets the status and updated_at; a result reference not given keeps a stored one. No such
// id is no failure. Errors are SQLite's text alone.
velto::Status set_suggestion_status(velto::Db& db, const std::string& id, const std::string& status,
                                    const std::optional<std::string>& result_ref);

}  // namespace local_state
