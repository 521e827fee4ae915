// The iMessage reader: the Messages database of the signed-in user, opened read-only anew at
// every call and never written, turned into the most recently active conversations with
// their newest messages, tapbacks folded onto the messages they answer. Keeps no state; any
// thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto/db.h"
#include "velto/json.h"
#include "velto/result.h"

namespace connectors::imessage {

struct Participant {
  std::string id;
  std::string name;
};

struct Reaction {
  std::string emoji;
  std::string sender_id;
};

struct Attachment {
  std::string type;  // "image", "video", "audio", "sticker" or "file"
  std::string url;   // file://, not percent-encoded
  std::optional<std::string> name;
  std::optional<std::string> mime;
};

struct Message {
  std::string id;  // the message ROWID in decimal
  std::string sender_id;
  std::optional<std::string> sender_name;  // in a group, another member's message
  std::string text;
  std::string timestamp;
  std::string type;
  bool is_from_me = false;
  std::optional<std::string> delivery_status;  // own messages only: "sent" or "read"
  std::vector<Reaction> reactions;             // newest first
  std::vector<Attachment> attachments;
  std::optional<std::string> reply_to;  // a message id
};

struct Conversation {
  std::string platform = "imessage";
  std::string conversation_id;  // the chat ROWID in decimal
  std::optional<std::string> conversation_type;  // kGroupType for a chat of several
  std::optional<std::string> name;               // a group's own name
  std::vector<Participant> participants;
  std::optional<Message> last_message;
  std::vector<Message> messages;  // oldest first
  std::string last_activity_at;
  uint32_t unread_count = 0;
};

// JSON records with their keys in field order; empty lists and absent values left out as the
// page expects ("lastMessage" is null when absent).
velto::OrderedJson to_json(const Message& m);
velto::OrderedJson to_json(const Conversation& c);

// The type of a chat with more than one participant, the one the page titles as a group.
inline constexpr std::string_view kGroupType = "group_dm";

// Messages counts nanoseconds from 2001-01-01 UTC, this many seconds after the Unix epoch.
inline constexpr int64_t kAppleEpochOffset = 978'307'200;
// The look-back is cut here, so that the cutoff stays inside 64 bits.
inline constexpr uint32_t kMaxDays = 36'500;

// <home>/Library/Messages/chat.db; without a home directory the program stops with
// "No home directory".
std::filesystem::path chat_db_path();

// chat_db_path when something is there; "chat.db not found. Is this a Mac with Messages?"
// when its metadata cannot be read.
velto::Result<std::filesystem::path> existing_chat_db();

// Opens the database read-only and reads its schema once, since SQLite defers most
// failures to the first read; "Failed to open chat.db: {}. Is Full Disk Access granted?".
velto::Result<velto::Db> open_chat_db(const std::filesystem::path& path);

// RFC 3339 in UTC with milliseconds and "Z"; the current time for a negative value with a
// fraction.
std::string apple_nanos_to_iso(int64_t nanos);

// The chats active within `days`, newest activity first, at most `limit`, each with its
// newest `messages_per_chat` messages (0 keeps one). Participants are named by their
// handle ids. A chat of more than one participant is a group: it has kGroupType, its
// `display_name` as its name when that is not blank, and its senders named (name_senders).
// A text column's U+FFFC attachment marks are removed and the rest trimmed, as
// in a body (a text without marks is taken as it stands; a mark or a run of marks between
// two characters that are not white space leaves one space); a custom tapback takes its emoji
// from `associated_message_emoji` where the database has that column. Fails with "chat.db
// not found. Is this a Mac with Messages?", the open error, or SQLite's text when a
// statement cannot be prepared, bound or started.
velto::Result<std::vector<Conversation>> fetch_imessage_conversations(uint32_t days, uint32_t limit,
                                                                     uint32_t messages_per_chat);

// In a group, each message that is not the user's takes the name of the participant who
// sent it, else its handle id; a chat of one participant is left as it is. Run again once
// the participants are renamed.
void name_senders(Conversation& c);

// The text of an attributedBody blob: the first length-prefixed string after "NSString"
// that is valid UTF-8 and not blank, without its U+FFFC attachment marks (a mark or a run
// of them between two characters that are not white space becomes one space), trimmed;
// none when only marks and white space remain. Pure.
std::optional<std::string> text_from_attributed_body(const std::optional<std::string>& blob);

}  // namespace connectors::imessage
