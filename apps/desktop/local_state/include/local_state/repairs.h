// Repairs and backfills that every opening runs after the migrations, so that data
// stored by older versions gains what later versions derive; the ingest runs most of them
// again after it writes. Every repair is idempotent. Operates on a borrowed connection.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "velto/db.h"

namespace local_state {

// The repairs of a file whose rows are not known to be kept (an older layout, or one whose
// writes may have skipped their repairs), over every row: the iMessage method, the repair
// indexes and the write queue's tables and triggers, the connection-id and participant
// backfills, the recency of every conversation, opaque names of every person. Then the
// file is marked kept, unless its queue could not be made.
velto::Status run_opening_repairs(velto::Db& db);
// The same, then the sender names of every handle: for a process that no delivery waits on
// (the desktop, after its first snapshot).
velto::Status repair_whole_store(velto::Db& db);
// Makes the next opening repair the whole store: for writes that may have skipped their own
// repairs.
void forget_last_repairs(velto::Db& db);

// What an opening needs to know, in one statement: whether the file is marked kept, and
// whether any writer left rows queued for repair. An older layout is neither.
struct StoreState {
  bool kept = false;
  bool queued = false;
};
StoreState read_store_state(velto::Db& db);
// The repairs of the conversations and people that writers queued (participants, recency,
// opaque names, and the connection-id backfill), then the queue emptied; in the caller's
// transaction, else in one of its own. Every writer of conversations or people calls it
// before it commits, so that an opening finds nothing queued by this program.
velto::Status repair_written_rows(velto::Db& db);

// Gives rows that name an account but no connection the connection of a source with that
// account. Failures are ignored.
void backfill_conversation_connection_ids(velto::Db& db);
// Gives the platform's conversations that name neither an account nor a connection the
// connection of this Mac's source for that platform, when there is one. Failures are ignored.
void assign_local_conversations(velto::Db& db, std::string_view platform);
// Adds the participants named in participants_json to conversation_participants.
velto::Status backfill_conversation_participants(velto::Db& db);
// Moves one conversation's recency columns forward to its newest timed message; gives the
// rows changed (0 or 1).
velto::Result<int64_t> repair_one_conversation_recency(velto::Db& db, const std::string& platform,
                                                       const std::string& conversation_id);
// The same for every conversation.
velto::Status repair_all_conversation_recency(velto::Db& db);

// The recency repair and the participant backfill of single conversations, their
// statements prepared once for a run over many (the ingest's).
class ConversationRepairs {
 public:
  explicit ConversationRepairs(velto::Db& db) : db_(db) {}
  velto::Result<int64_t> recency(const std::string& platform, const std::string& conversation_id);
  velto::Status participants(const std::string& platform, const std::string& conversation_id);

 private:
  velto::Db& db_;
  velto::Stmt latest_, update_, participants_;
};
// Clears id-like names of people not linked to a Contacts card; gives the names cleared.
velto::Result<int64_t> repair_opaque_person_names(velto::Db& db);
// Names unnamed handles and people after the name they send messages under; gives the rows
// changed.
velto::Result<int64_t> repair_people_names_from_messages(velto::Db& db);
// The same two over the people of the given handles (and, for sender names, every handle of
// those people): what an ingest wrote. On a store whose names were repaired before the
// writes, they change the same rows as the whole-store forms.
velto::Result<int64_t> repair_opaque_person_names(velto::Db& db, const std::vector<std::string>& handle_ids);
velto::Result<int64_t> repair_people_names_from_messages(velto::Db& db, const std::vector<std::string>& handle_ids);

}  // namespace local_state
