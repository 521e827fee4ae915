// People from conversations: each participant becomes (or refreshes) a handle that belongs
// to a person, found through its handle, its e-mail or its phone, or else created; e-mail
// and phone become identifiers that join later handles to the same person. Never renames a
// person or moves a handle. Plain functions over a borrowed connection; no transaction.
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

}  // namespace local_state
