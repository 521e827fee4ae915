// The bridge-document ingest: accounts bind connections, then the conversations and
// messages that pass the gate (a non-empty id, not excluded, an account that feeds a
// connection) are upserted, and connection ids, participants and people are derived from
// what was written. Every write is an upsert, so delivering a document again is harmless.
// Runs on the caller's connection, which must not be inside a transaction.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "local_state/bridge_document.h"
#include "velto/db.h"
#include "velto/json.h"

namespace local_state {

struct IngestCounts {
  uint64_t conversations = 0;   // distinct conversations written (passed the gate)
  uint64_t messages = 0;        // distinct messages written
  uint64_t handles = 0;         // participant handles processed
  uint64_t people_created = 0;  // people rows added
};

// Which names a pass repairs after its writes: those of the handles it wrote (and of their
// people), or every handle of the store, as the opening's whole pass does.
enum class NameRepairs { kWritten, kWholeStore };

// One pass over a parsed document. A store failure ends the pass with its text; what was
// written before it stays written.
velto::Result<IngestCounts> ingest_velto_json(velto::Db& db, const velto::Json& document,
                                              NameRepairs names = NameRepairs::kWritten);
// The same over a document given up to the pass, whose texts it moves rather than copies.
velto::Result<IngestCounts> ingest_velto_json(velto::Db& db, velto::Json&& document,
                                              NameRepairs names = NameRepairs::kWritten);
// The same pass over a document read a conversation at a time (the host's delivery, read
// from its text): each conversation's records are read as they are written.
velto::Result<IngestCounts> ingest_bridge_document(velto::Db& db, const BridgeDocumentStream& document,
                                                   NameRepairs names = NameRepairs::kWritten);

// The message ids of a platform's stored messages, so a sync can skip what is stored.
velto::Result<std::set<std::string>> known_message_ids(velto::Db& db, const std::string& platform);

// "fallback:" and the SipHash-1-3 of sender id, time and text (each closed by 0xFF) and the
// 0-based position, for a message delivered without an id.
std::string fallback_message_id(const BridgeMessage& message, uint64_t position);

}  // namespace local_state
