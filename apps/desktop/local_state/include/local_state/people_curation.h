// The user's curation of people: merging two people, linking a handle to a Contacts card or
// moving it to a card's person, a person's designation, and the removal of people left
// without handles. Plain functions over a borrowed connection; each statement commits by
// itself, except the orphan removal, which is one transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velto/db.h"

namespace local_state {

// Moves from's handles and identifiers to into, gives into from's name when it has none,
// then removes every person left without handles. Merging a person into itself changes
// nothing. Errors: "from name: ", "carry name: ", "repoint handles: ", "repoint
// identifiers: " or delete_orphan_people's, each with SQLite's text.
velto::Status merge_people(velto::Db& db, const std::string& from, const std::string& into);

// Links the person of the handle "platform:identifier" (made, with its person, when there is
// none) to the card, under the card's name, and gives it the card's e-mail and phone
// identifiers that no other person holds. Gives the person id.
velto::Result<std::string> link_handle_to_contact(velto::Db& db, const std::string& platform,
                                                  const std::string& identifier, const std::string& name,
                                                  int64_t record_id, int64_t source_index,
                                                  const std::vector<std::string>& emails,
                                                  const std::vector<std::string>& phones);

// Moves the handle to the card's "contact:" person (made or renamed) and gives that person
// the card's free identifiers. The handle's former person stays until orphans are removed.
velto::Status repoint_handle_to_contact(velto::Db& db, const std::string& handle_id, const std::string& name,
                                        int64_t record_id, int64_t source_index,
                                        const std::vector<std::string>& emails,
                                        const std::vector<std::string>& phones);

// Stores the designation (none clears it); no such person is no failure. Error: "Failed to
// set designation: " and SQLite's text.
velto::Status set_person_designation(velto::Db& db, const std::string& person_id,
                                     const std::optional<std::string>& designation);

// Deletes every person without a handle, with its identifiers and any identifier that names
// a person who no longer exists, in one transaction (joined to the caller's when one is
// open). Gives the number of people deleted. Error: "delete orphans: " and SQLite's text.
velto::Result<int64_t> delete_orphan_people(velto::Db& db);

}  // namespace local_state
