/*
 * Passes the page's suggestion requests to the store and converts the stored records into ordered
 * JSON, which keeps keys in the order they were added. Adding and resolving both answer one record
 * through the same helper, while listing builds an array.
 */
#include "commands/suggestions.h"

#include "local_state/suggestions.h"

namespace commands {

using velto::fail;
using velto::OrderedJson;
using velto::Result;

namespace {

// Takes the store's whole result, so a failed add or resolve comes out as the same error.
Result<OrderedJson> record(const Result<local_state::Suggestion>& s) {
  if (!s) return fail(s.error());
  return local_state::to_json(*s);
}

}  // namespace

Result<OrderedJson> add_suggestion(velto::Db& db, const std::string& suggestion_type,
                                   const std::optional<std::string>& subject_kind,
                                   const std::optional<std::string>& subject_ref,
                                   const std::optional<std::string>& proposed_json,
                                   const std::optional<std::string>& rationale, const std::optional<double>& confidence,
                                   const std::optional<std::string>& source) {
  return record(local_state::add_suggestion_record(
      db, local_state::NewSuggestion{suggestion_type, subject_kind, subject_ref, proposed_json, rationale, confidence,
                                     source.value_or("ai")}));
}

Result<OrderedJson> list_suggestions(velto::Db& db, const std::optional<std::string>& status) {
  auto list = local_state::list_suggestions(db, status);
  if (!list) return fail(list.error());
  // Made an array up front so that an empty queue answers [].
  OrderedJson out = OrderedJson::array();
  for (const auto& s : *list) out.push_back(local_state::to_json(s));
  return out;
}

// The outcome goes on unchecked; judging it is left to the store.
Result<OrderedJson> resolve_suggestion(velto::Db& db, const std::string& id, const std::string& outcome) {
  return record(local_state::resolve_suggestion(db, id, outcome));
}

}  // namespace commands
