// Interim reads of conversations, messages, statuses and channel preferences,
// with the records the store will hand out. They go as soon as the store's own reads land.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "velto/db.h"

namespace commands::pending {

// One row of the conversations table, with the fields in the order of the SELECT that fills them.
// An empty optional stands for a NULL column, which is different from an empty text.
struct Conversation {
  std::string platform;
  std::string conversation_id;
  std::optional<std::string> account_id;
  std::optional<std::string> conversation_type;
  std::optional<std::string> name;
  std::optional<std::string> last_activity_at;
  int64_t unread_count = 0;
  // Has three states: true, false, and empty when the store holds no value. Testing the optional
  // itself asks only whether a value is there, not whether it is true.
  std::optional<bool> has_replied;
  std::optional<std::string> last_message_text;
  std::optional<std::string> last_message_at;
  // The column's text exactly as stored. It is not parsed or checked on reading, so whoever parses
  // it must be ready for a failure.
  std::optional<std::string> participants_json;
  std::optional<std::string> subject;
  std::optional<std::string> avatar_url;
  std::optional<std::string> owner_id;
  std::optional<bool> is_active;
  std::optional<std::string> created_at_platform;
  std::optional<std::string> kind;
  int64_t mention_count = 0;
};

// Only the three identifying texts are required. Sender, text and even the timestamp may be
// absent, so check each before dereferencing it.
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

// As filled by get_conversation_statuses, status never holds "inbox".
struct ConversationStatus {
  std::string platform;
  std::string conversation_id;
  std::string status;
  std::optional<std::string> snoozed_until;
};

// Most recently active first. Without a platform, the conversations of all platforms share the one
// limit, so a busy platform can crowd out a quiet one. A limit of zero or less gives an empty
// list.
velto::Result<std::vector<Conversation>> list_conversations(velto::Db& db, const std::optional<std::string>& platform,
                                                            int64_t limit);
// The newest messages up to the limit, returned oldest first.
velto::Result<std::vector<Message>> get_messages(velto::Db& db, const std::string& platform,
                                                 const std::string& conversation_id, int64_t limit);
velto::Result<std::vector<ConversationStatus>> get_conversation_statuses(velto::Db& db);
velto::Result<std::vector<std::tuple<std::string, std::string, std::string>>> list_channel_prefs(velto::Db& db);

}  // namespace commands::pending
