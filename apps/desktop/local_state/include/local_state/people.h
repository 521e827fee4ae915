// People from conversations: each participant becomes (or refreshes) a handle that belongs
// to a person, found through its handle, its e-mail or its phone, or else created; e-mail
// and phone become identifiers that join later handles to the same person. Never renames a
// person or moves a handle. Also the curation writes of a person (its designation, its
// removal after a purge). Plain functions over a borrowed connection; no transaction.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "local_state/bridge_document.h"
#include "velto/db.h"
#include "velto/json.h"

namespace local_state {

struct PeopleCounts {
  uint64_t handles = 0;         // participants whose handle was written
  uint64_t people_created = 0;  // people rows added
};

// A conversation whose participants feed the person layer, with its platform.
struct PeopleSource {
  std::string_view platform;
  const BridgeConversation* conversation = nullptr;
};

// Every conversation of the document that is not excluded and not a channel.
velto::Result<PeopleCounts> ingest_people_from_conversations(velto::Db& db, const velto::Json& document);

// The given conversations, in order; channels and conversations without a participant
// array add nothing. The caller has already applied its own gate.
velto::Result<PeopleCounts> ingest_people(velto::Db& db, const std::vector<PeopleSource>& sources);

// Sets the person's designation and updated_at; no such person is no failure. Error:
// SQLite's text.
velto::Status set_person_designation(velto::Db& db, std::string_view person_id, std::string_view designation);

struct PersonRowsDeleted {
  int64_t identifiers = 0;
  int64_t handles = 0;
  int64_t people = 0;
};

// Deletes the person with its identifiers and handles, unless it is linked to a Contacts
// card, designated "contact" or "important", or still a participant of a conversation.
// Errors: "check person preservation: ", "delete identifiers: ", "delete handles: " or
// "delete person: " and SQLite's text.
velto::Result<PersonRowsDeleted> delete_person_unless_kept(velto::Db& db, const std::string& person_id);
// The deletion itself, with no check: the person's identifiers, handles and row, in that order.
velto::Result<PersonRowsDeleted> delete_person_rows(velto::Db& db, const std::string& person_id);

}  // namespace local_state
