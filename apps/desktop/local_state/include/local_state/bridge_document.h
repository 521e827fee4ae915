// The bridge document read into plain records: the one JSON shape in which accounts,
// conversations, messages and Slack Later items and activity reach the store. Reading is
// tolerant: a member of the wrong JSON type counts as absent (or as its default), and
// nothing here fails (the text reading can, on text that was not checked first). Which elements a step skips is left to the step, except accounts
// without an id, which no step can use. Pure functions; no state.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto/json.h"
#include "velto/result.h"

namespace local_state {

// One of the user's own accounts; its platform is the key of its platform entry.
struct Account {
  std::string platform;
  std::string id;  // never empty
  std::optional<std::string> platform_user_id;
  std::optional<std::string> workspace_id;
  std::optional<std::string> workspace_hint;
  std::optional<std::string> chrome_profile_id;  // absent: this Mac
  std::optional<std::string> username;
  std::optional<std::string> display_name;
  std::optional<std::string> profile_url;
  std::optional<std::string> label;
  std::optional<std::string> category;

  bool operator==(const Account&) const = default;
};

// An element of a conversation's "participants"; a non-object element has every member absent.
struct BridgeParticipant {
  std::optional<std::string> id;
  std::optional<std::string> name;
  std::optional<std::string> username;
  std::optional<std::string> email;  // as delivered; the identity rules trim and lower-case it
  std::optional<std::string> phone;  // as delivered
  std::optional<std::string> avatar_url;
  std::optional<std::string> profile_url;

  bool operator==(const BridgeParticipant&) const = default;
};

// An element of a conversation's "messages"; a non-object element has every member absent
// (it is still written, under its fallback id).
struct BridgeMessage {
  std::optional<std::string> id;  // as delivered, possibly empty
  std::optional<std::string> sender_id;
  std::optional<std::string> sender_name;
  std::optional<std::string> text;
  std::optional<std::string> timestamp;
  std::optional<std::string> type;
  std::optional<std::string> thread_id;
  std::optional<std::string> reply_to_id;  // "replyTo"."messageId"
  std::optional<bool> is_from_me;
  std::optional<std::string> edited_at;
  std::optional<std::string> deleted_at;
  std::optional<std::string> delivery_status;
  // JSON values: compact text whenever the key is present (null included).
  std::optional<std::string> attachments_json;
  std::optional<std::string> reactions_json;
  std::optional<std::string> mentions_json;
  std::optional<std::string> platform_meta_json;
  std::optional<std::string> raw_json;  // "raw"

  bool operator==(const BridgeMessage&) const = default;
};

// An element of "conversations" that is an object. The reader keeps conversations without a
// "conversationId" too: the derivation of people still reads their participants.
struct BridgeConversation {
  std::optional<std::string> conversation_id;  // the gate wants it non-empty
  std::optional<std::string> account_id;
  std::optional<std::string> conversation_type;
  // "name" when it is a string (the empty name included), else the participants' names.
  std::optional<std::string> name;
  std::optional<std::string> participants_json;  // present whenever the key is
  std::optional<std::vector<BridgeParticipant>> participants;  // when "participants" is an array
  std::optional<std::string> last_activity_at;
  int64_t unread_count = 0;
  std::optional<bool> has_replied;
  std::optional<std::string> last_message_text;  // "lastMessage"."text"
  std::optional<std::string> last_message_at;    // "lastMessage"."timestamp"
  std::optional<std::string> platform_meta_json;
  int64_t mention_count = 0;        // "platformMeta"."mentionCount"
  bool partial_hydration = false;   // "platformMeta"."partialHydration" is true
  std::optional<std::string> subject;
  std::optional<std::string> avatar_url;
  std::optional<std::string> owner_id;
  std::optional<bool> is_active;
  std::optional<std::string> created_at_platform;  // "createdAt"
  std::optional<std::string> unsubscribe_json;
  std::optional<std::vector<BridgeMessage>> messages;  // when "messages" is an array

  bool has_id() const { return conversation_id && !conversation_id->empty(); }
  // "feed" for a channel, "person" otherwise.
  std::string_view kind() const { return conversation_type == "channel" ? "feed" : "person"; }
  size_t message_count() const { return messages ? messages->size() : 0; }

  bool operator==(const BridgeConversation&) const = default;
};

// An element of "slack"."later"; a non-object element has every member absent.
struct LaterItem {
  std::optional<std::string> conversation_id;
  std::optional<std::string> ts;
  std::optional<std::string> state;
  std::optional<std::string> todo_state;
  int64_t date_due = 0;
  int64_t date_completed = 0;
  int64_t date_snoozed_until = 0;
  bool is_archived = false;
  std::optional<std::string> workspace_hint;
  std::optional<std::string> text;
  std::optional<std::string> sender_name;
  std::optional<std::string> sender_id;
  std::optional<std::string> channel_name;

  // Stored only with a non-empty conversation id and ts.
  bool storable() const;

  bool operator==(const LaterItem&) const = default;
};

// An element of "slack"."activity"; a non-object element has every member absent.
struct ActivityItem {
  std::optional<std::string> id;
  std::optional<std::string> workspace_hint;
  std::optional<std::string> event_type;  // "type"
  std::optional<std::string> feed_ts;
  std::optional<std::string> conversation_id;
  std::optional<std::string> message_id;
  std::optional<std::string> workspace_id;
  std::optional<std::string> account_id;
  bool is_unread = false;
  int64_t unread_count = 0;
  std::optional<std::string> thread_ts;
  std::optional<std::string> actor_id;
  std::optional<std::string> actor_name;
  std::optional<std::string> channel_name;
  std::optional<std::string> text;
  std::optional<std::string> reaction_name;

  // Stored only with all six of id, workspace hint, type, feed ts, conversation and message.
  bool storable() const;

  bool operator==(const ActivityItem&) const = default;
};

// One entry of "platforms". The Slack members are read only under the key "slack".
struct BridgePlatform {
  std::string platform;
  std::vector<Account> accounts;
  std::vector<BridgeConversation> conversations;
  std::optional<std::vector<LaterItem>> later;      // when "later" is an array
  std::optional<std::string> later_workspace;       // "laterWorkspace"
  std::optional<std::vector<ActivityItem>> activity;  // when "activity" is an array
  // The string elements of "activityWorkspaces" (empty ones included), when it is an array.
  std::optional<std::vector<std::string>> activity_workspaces;

  bool operator==(const BridgePlatform&) const = default;
};

struct BridgeDocument {
  // In ascending byte order of their keys.
  std::vector<BridgePlatform> platforms;

  const BridgePlatform* find(std::string_view platform) const;

  bool operator==(const BridgeDocument&) const = default;
};

// None when "platforms" is not an object: such a document is ignored as a whole.
std::optional<BridgeDocument> read_bridge_document(const velto::Json& document);

// A bridge document read platform by platform: every platform's own records at once, its
// conversations one element at a time, so that a pass over a large delivery never holds
// them all. It borrows the value or text it was read from.
struct BridgeDocumentStream {
  using Visit = std::function<velto::Status(BridgeConversation&&)>;

  BridgeDocument records;  // the platforms, each without its conversations
  // Hands every object element of the "conversations" of records.platforms[platform] to
  // visit, in order; ends with the first failure of visit.
  std::function<velto::Status(size_t platform, const Visit& visit)> conversations;
};

// The same reading as read_bridge_document, from the parsed value.
std::optional<BridgeDocumentStream> stream_bridge_document(const velto::Json& document);
// The same over a value given up to the stream: each conversation's texts move into its
// records as it is visited, so the value and the records are never held twice. Its
// conversations can be visited once.
std::optional<BridgeDocumentStream> stream_bridge_document(velto::Json&& document);
// The same reading from a text that velto::check_json accepted: each part is parsed on its
// own, as parse_json reads it; of a duplicated key, the last member counts, as in the
// parsed value.
std::optional<BridgeDocumentStream> stream_bridge_text(std::string_view document);
// Every conversation of the stream read into its platform's records: the whole document.
BridgeDocument collect_bridge_document(const BridgeDocumentStream& stream);

// The reading rules, for readers of stored JSON (participants_json) and for the tests.
// The member, or none when absent or when obj is no object; a string member, or none when
// absent or of another type.
using velto::json_member;
using velto::json_string;
// A JSON integer within the signed 64-bit range, else 0.
int64_t json_integer(const velto::Json& obj, std::string_view key);
// JSON true or false, else none.
std::optional<bool> json_bool(const velto::Json& obj, std::string_view key);
// The member's compact text (sorted keys) whenever the key is present, else none.
std::optional<std::string> json_value_text(const velto::Json& obj, std::string_view key);

BridgeParticipant read_participant(const velto::Json& participant);
// The participants' names (else ids) joined by ", "; none when nothing is taken.
std::optional<std::string> derived_conversation_name(const std::vector<BridgeParticipant>& participants);

}  // namespace local_state
