// Single facts about stored conversations and their messages that commands need on the way
// to a request: the newest message, an email thread's account, subject and senders, and the
// per-platform tallies of the support summary. Read-only, over a borrowed connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto/db.h"
#include "velto/result.h"

namespace local_state {

// The id of the conversation's newest message by timestamp; none without messages. A NULL
// id is a read failure.
velto::Result<std::optional<std::string>> newest_message_id(velto::Db& db, std::string_view platform,
                                                            std::string_view conversation_id);

// The conversation's account id, and its subject (its name when it has none); none without
// a row or a value.
velto::Result<std::optional<std::string>> conversation_account_id(velto::Db& db, std::string_view platform,
                                                                  std::string_view conversation_id);
velto::Result<std::optional<std::string>> conversation_subject(velto::Db& db, std::string_view platform,
                                                               std::string_view conversation_id);

struct MessageSender {
  std::optional<std::string> sender_id;
  bool is_from_me = false;
};
// Who sent one message of the conversation; none when the conversation has no such message.
velto::Result<std::optional<MessageSender>> message_sender(velto::Db& db, std::string_view platform,
                                                           std::string_view conversation_id,
                                                           std::string_view message_id);
// The sender of the conversation's newest message that the user did not write.
velto::Result<std::optional<std::string>> latest_incoming_sender(velto::Db& db, std::string_view platform,
                                                                 std::string_view conversation_id);

// Per platform: the conversations with messages, the messages and the newest timestamp.
struct MessageTally {
  std::string platform;
  int64_t conversations = 0;
  int64_t messages = 0;
  std::string latest;
};
// Rows that cannot be read are left out; a statement that cannot run gives none.
std::vector<MessageTally> message_tallies(velto::Db& db);

}  // namespace local_state
