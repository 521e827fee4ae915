// The read side of the conversation store (conversations, messages, statuses, the excluded
// set) and the small write side of channel preferences. Statuses are written by the
// kernel's conversation marking; here they are only read. Plain functions over a borrowed
// connection; no locking of their own.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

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
};

// One row of conversation_status (not the kernel's status enumeration).
struct ConversationStatus {
  std::string platform;
  std::string conversation_id;
  std::string status;
  std::optional<std::string> snoozed_until;
};

// (platform, conversation id, preference)
using ChannelPref = std::tuple<std::string, std::string, std::string>;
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
// Every status other than "inbox".
velto::Result<std::vector<ConversationStatus>> get_conversation_statuses(velto::Db& db);
velto::Result<std::set<ConversationKey>> excluded_conversation_keys(velto::Db& db);
// "important" or "muted" sets the preference; anything else (none included) clears it.
velto::Status set_channel_pref(velto::Db& db, const std::string& platform, const std::string& conversation_id,
                               const std::optional<std::string>& pref);
velto::Result<std::vector<ChannelPref>> list_channel_prefs(velto::Db& db);

// JSON forms: camelCase keys, every key present, null for an absent value.
velto::Json to_json(const Conversation& c);
velto::Json to_json(const Message& m);
velto::Json to_json(const ConversationStatus& s);

}  // namespace local_state
