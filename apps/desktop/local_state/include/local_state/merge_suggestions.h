// Proposals to merge people whose display names match loosely (same first and last word):
// the candidate pairs, and their entry into the suggestion queue as "merge_person"
// suggestions. Never merges by itself. Plain functions over a borrowed connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velto/db.h"

namespace local_state {

// (first word, last word) of the name, lower-cased; words are runs of non-white-space and
// count only when they hold an alphabetic character. None when no word counts.
std::optional<std::pair<std::string, std::string>> same_name_key(std::string_view display_name);

// The two people's queue reference: the smaller id, "|", the larger (byte order).
std::string merge_pair_key(const std::string& a, const std::string& b);

// At most max pairs (a, b) of named people with equal keys, a read before b, in reading
// order. Errors: "prepare merge suggest: ", "merge suggest: " and SQLite's text.
velto::Result<std::vector<std::pair<std::string, std::string>>> suggest_person_merges(velto::Db& db, int64_t max);

// Adds up to max "merge_person" suggestions for candidate pairs, in reading order; a pair
// with a pending, rejected or suppressed suggestion is passed over and not counted. The
// person linked to a Contacts card survives, else the one read first. Gives the number
// added; those added before a failure stay. Error of the check: "merge suggest exists: ".
velto::Result<int64_t> sync_person_merge_suggestions(velto::Db& db, int64_t max);

}  // namespace local_state
