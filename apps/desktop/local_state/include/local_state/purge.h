// The purge of an excluded conversation: in one transaction, everything stored about it and
// every person known only through it; protected people (linked to a Contacts card, or
// designated "contact" or "important") always stay. The exclusion itself stays as the
// tombstone that keeps later ingests from storing the conversation again. Free function
// over a borrowed connection, which must not be inside a transaction.
#pragma once

#include <string>

#include "local_state/conversations.h"
#include "velto/db.h"
#include "velto/json.h"
#include "velto/result.h"

namespace local_state {

// The counts of conversations.h as the page reads them:
// {"messagesDeleted", "rawDeleted", "conversationsDeleted", "participantsDeleted",
//  "handlesDeleted", "peopleDeleted", "identifiersDeleted"}, in that order.
velto::OrderedJson to_json(const PurgeCounts& counts);

// Refuses a conversation that is not excluded; any failure after that changes nothing.
velto::Result<PurgeCounts> purge_excluded_conversation(velto::Db& db, const std::string& platform,
                                                       const std::string& conversation_id);

}  // namespace local_state
