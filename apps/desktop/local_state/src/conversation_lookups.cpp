/*
 * Answers small read questions about stored conversations and messages, each with one SQL
 * statement. The single-row lookups pass their SQL, a row reader and the bound ids to first_row,
 * and return an optional inside a Result, so a failed read can be told from finding nothing. The
 * tally scans the whole messages table and returns a plain vector, so its caller gets no error to
 * handle.
 */
#include "local_state/conversation_lookups.h"

#include "local_state/row_reading.h"

namespace local_state {

using velto::Db;
using velto::fail;
using velto::Result;

namespace {

// Lenient: a NULL is none, any other value its text.
Result<std::optional<std::string>> optional_column(const velto::Stmt& st) { return st.opt_text(0); }


}  // namespace

Result<std::optional<std::string>> newest_message_id(Db& db, std::string_view platform,
                                                     std::string_view conversation_id) {
  // SQLite sorts NULL below other values, so with DESC a message without a timestamp is picked
  // only when no message in the conversation has one.
  return first_row(db,
                   "SELECT message_id FROM messages WHERE platform = ?1 AND conversation_id = ?2 ORDER BY timestamp "
                   "DESC LIMIT 1",
                   first_required_text, platform, conversation_id);
}

Result<std::optional<std::string>> conversation_account_id(Db& db, std::string_view platform,
                                                           std::string_view conversation_id) {
  return first_row(db, "SELECT account_id FROM conversations WHERE platform = ?1 AND conversation_id = ?2",
                   optional_column, platform, conversation_id);
}

Result<std::optional<std::string>> conversation_subject(Db& db, std::string_view platform,
                                                        std::string_view conversation_id) {
  // The name stands in only when the subject is NULL; an empty subject still wins and comes back
  // as empty text.
  return first_row(db,
                   "SELECT COALESCE(subject, name) FROM conversations WHERE platform = ?1 AND conversation_id = ?2",
                   optional_column, platform, conversation_id);
}

Result<std::optional<MessageSender>> message_sender(Db& db, std::string_view platform,
                                                    std::string_view conversation_id, std::string_view message_id) {
  return first_row(
      db, "SELECT sender_id, is_from_me FROM messages WHERE platform = ?1 AND conversation_id = ?2 AND message_id = ?3",
      [](const velto::Stmt& st) -> Result<std::optional<MessageSender>> {
        // The outer optional says whether the message exists. The sender id inside may itself be
        // absent, so a stored message without a sender still gives a value.
        return std::optional<MessageSender>{MessageSender{st.opt_text(0), st.int64(1) != 0}};
      },
      platform, conversation_id, message_id);
}

Result<std::optional<std::string>> latest_incoming_sender(Db& db, std::string_view platform,
                                                          std::string_view conversation_id) {
  // Rows whose is_from_me is NULL fail the comparison and are passed over. If the newest incoming
  // message has no sender id the answer is none; older messages are not tried.
  return first_row(db,
                   "SELECT sender_id FROM messages WHERE platform = ?1 AND conversation_id = ?2 AND is_from_me = 0 "
                   "ORDER BY timestamp DESC LIMIT 1",
                   optional_column, platform, conversation_id);
}

std::vector<MessageTally> message_tallies(Db& db) {
  // Three messages spread over two conversations of one platform give a row with 2 conversations
  // and 3 messages.
  auto st = db.prepare(
      "SELECT m.platform, COUNT(DISTINCT m.conversation_id), COUNT(*), MAX(m.timestamp) FROM messages m GROUP BY "
      "m.platform");
  // A failed prepare looks the same to the caller as an empty table.
  if (!st) return {};
  return readable_rows<std::vector<MessageTally>>(*st, [](const velto::Stmt& r) -> Result<MessageTally> {
    MessageTally t;
    std::string err;
    std::optional<std::string> platform, latest;
    take_column(r.get_opt_text(0), platform, err);
    take_column(r.get_int64(1), t.conversations, err);
    take_column(r.get_int64(2), t.messages, err);
    take_column(r.get_opt_text(3), latest, err);
    if (!err.empty()) return fail(err);
    // GROUP BY gathers NULL platforms into a group of their own, which is reported under an empty
    // name. MAX skips NULLs, so latest is empty when no message of the group has a timestamp.
    t.platform = platform.value_or("");
    t.latest = latest.value_or("");
    return t;
  });
}

}  // namespace local_state
