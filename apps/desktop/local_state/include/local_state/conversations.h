// The read side of the conversation store (conversations, messages, statuses, the excluded
// set), the write side of channel preferences and the deletion of a conversation's rows
// (the purge). Statuses are written by the kernel (velto_kernel/conversation_status.h).
// The upserts live in local_state/upserts.h. Plain functions over a borrowed connection;
// no locking of their own.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "local_state/row_reading.h"
#include "velto/db.h"
#include "velto/json.h"

namespace local_state {

struct Conversation {
  std::string platform;
  std::string conversation_id;
  std::optional<std::string> account_id;
  std::optional<std::string> conversation_type;
  std::optional<std::string> name;
  std::optional<std::string> last_activity_at;
  int64_t unread_count = 0;
  std::optional<bool> has_replied;
  std::optional<std::string> last_message_text;
  std::optional<std::string> last_message_at;
  std::optional<std::string> participants_json;
  std::optional<std::string> subject;
  std::optional<std::string> avatar_url;
  std::optional<std::string> owner_id;
  std::optional<bool> is_active;
  std::optional<std::string> created_at_platform;
  std::optional<std::string> kind;
  int64_t mention_count = 0;
};

struct Message {
  std::string platform;
  std::string conversation_id;
  std::string message_id;
  std::optional<std::string> sender_id;
  std::optional<std::string> sender_name;
  std::optional<std::string> text;
  std::optional<std::string> timestamp;
  std::optional<std::string> type;
  std::optional<std::string> reply_to_id;
  std::optional<bool> is_from_me;
  std::optional<std::string> edited_at;
  std::optional<std::string> deleted_at;
  std::optional<std::string> delivery_status;
  std::optional<std::string> attachments_json;
  std::optional<std::string> reactions_json;
  std::optional<std::string> mentions_json;
  std::optional<std::string> platform_meta_json;
  bool operator==(const Message&) const = default;
};

// One row of conversation_status (not the kernel's status enumeration).
struct ConversationStatus {
  std::string platform;
  std::string conversation_id;
  std::string status;
  std::optional<std::string> snoozed_until;
};

// One conversation's channel preference ("important" or "muted").
struct ChannelPref {
  std::string platform;
  std::string conversation_id;
  std::string pref;
  auto operator<=>(const ChannelPref&) const = default;
};
// (platform, conversation id)
using ConversationKey = std::pair<std::string, std::string>;

// The message columns, in the order every message query selects them and map_message reads them.
inline constexpr const char* kMessageColumns =
    "platform, conversation_id, message_id, sender_id, sender_name, text, timestamp, type, reply_to_id, "
    "is_from_me, edited_at, deleted_at, delivery_status, attachments_json, reactions_json, mentions_json, "
    "platform_meta_json";

// Newest activity first, at most `limit` (negative counts as 0); no status filter.
velto::Result<std::vector<Conversation>> list_conversations(velto::Db& db, const std::optional<std::string>& platform,
                                                            int64_t limit);
// The newest `limit` messages of one conversation, oldest first.
velto::Result<std::vector<Message>> get_messages(velto::Db& db, const std::string& platform,
                                                 const std::string& conversation_id, int64_t limit);
// One row selected with kMessageColumns; the error is SQLite's conversion text.
velto::Result<Message> map_message(const velto::Stmt& row);

// A conversation's newest messages, one conversation after another on one prepared
// statement: the selection of get_messages walked newest first down the conversation's
// time index (the snapshot turns each batch round itself), and the byte sizes of those rows
// so a reader can reserve its text once. Borrows the connection; not thread-safe.
class RecentMessages {
 public:
  // Errors: "prepare: " and SQLite's text.
  static velto::Result<RecentMessages> prepare(velto::Db& db);

  // The newest `limit` (negative counts as 0) messages, newest first. Errors: "query: " or
  // "collect: " and SQLite's text.
  velto::Result<std::vector<Message>> newest(const std::string& platform, const std::string& conversation_id,
                                             int64_t limit);

  struct Sizes {
    int64_t count = 0;
    // The rows' text bytes, the id twice, plus 32 for each present column's key.
    int64_t bytes = 0;
  };
  // The same selection's row count and bytes. Errors: "query: " and SQLite's text.
  velto::Result<Sizes> sizes(const std::string& platform, const std::string& conversation_id, int64_t limit);

  // The statements' texts, for their query plans.
  static std::string newest_query();
  static std::string sizes_query();

 private:
  RecentMessages(velto::Stmt newest, velto::Stmt sizes) : newest_(std::move(newest)), sizes_(std::move(sizes)) {}
  velto::Stmt newest_;
  velto::Stmt sizes_;
};
// SQLite's data version of this connection: it moves whenever another connection has
// committed a change to the file since the last reading, never for the connection's own
// writes. Errors: "data version: " and SQLite's text.
velto::Result<int64_t> data_version(velto::Db& db);
// Every status other than "inbox".
velto::Result<std::vector<ConversationStatus>> get_conversation_statuses(velto::Db& db);
velto::Result<std::set<ConversationKey>> excluded_conversation_keys(velto::Db& db);
// "important" or "muted" sets the preference; anything else (none included) clears it.
velto::Status set_channel_pref(velto::Db& db, const std::string& platform, const std::string& conversation_id,
                               const std::optional<std::string>& pref);
// Every channel preference. Failures: the contexts and SQLite's text, a row that cannot be
// read the collection's.
inline constexpr ReadContexts kChannelPrefContexts = {"prepare channel_prefs: ", "query channel_prefs: ",
                                                      "collect channel_prefs: "};
velto::Result<std::vector<ChannelPref>> list_channel_prefs(velto::Db& db,
                                                           const ReadContexts& contexts = kChannelPrefContexts);

// Rows deleted from each table that hangs on one conversation, and its own row (0 or 1).
struct ConversationRowsDeleted {
  int64_t raw = 0;
  int64_t messages = 0;
  int64_t participants = 0;
  int64_t conversations = 0;
};

// What a failed deletion does to the ones after it.
enum class DeleteFailures {
  kStop,    // ends the deletion with "delete raw messages: ", "delete messages: ",
            // "delete conversation participants: " or "delete conversation: " and SQLite's text
  kIgnore,  // counts 0 and goes on
};

// Deletes the conversation's raw payloads, messages, participant rows, channel preference
// and its row, in that order. A channel preference that stays behind is harmless, so its
// failure is ignored either way and not counted. Leaves conversation_status alone.
velto::Result<ConversationRowsDeleted> delete_conversation_rows(velto::Db& db, const std::string& platform,
                                                                const std::string& conversation_id,
                                                                DeleteFailures failures);

// Sets the conversation's status to "excluded" (clearing a snooze time): its data stays and
// every later ingest skips it. Error: "Failed to set conversation status: " and SQLite's text.
velto::Status exclude_conversation(velto::Db& db, const std::string& platform, const std::string& conversation_id);

struct PurgeCounts {
  ConversationRowsDeleted conversation;
  int64_t identifiers = 0;
  int64_t handles = 0;
  int64_t people = 0;
};

// In one deferred transaction: excludes the conversation (as above), deletes its rows, and deletes
// each person known through its participants unless the person is kept (people.h). Any
// failure rolls all of it back; texts: "start purge transaction: ", "Failed to set
// conversation status: ", "load participants: ", "handle lookup: ", the participant
// query's "prepare/query participant people: " and "read participant person: ", those of
// the deletions, and "commit purge transaction: ", each with SQLite's text.
velto::Result<PurgeCounts> purge_conversation(velto::Db& db, const std::string& platform,
                                              const std::string& conversation_id);

// JSON forms: camelCase keys, every key present, null for an absent value.
velto::Json to_json(const Conversation& c);
velto::Json to_json(const Message& m);
// The members of a message's JSON form that every reader shares: all but the reply and the
// stored JSON columns, which each reader gives in its own form.
velto::Json message_fields(const Message& m);
velto::Json to_json(const ConversationStatus& s);

}  // namespace local_state
