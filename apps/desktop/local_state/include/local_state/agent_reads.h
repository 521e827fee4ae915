// The reads the agent server answers with, each handed out as records with named fields:
// a message is the store's Message (a bad cell fails its row), the other records keep in
// each field the value or the failure of its stored cell, so each caller decides what a bad
// cell costs. Failures are SQLite's text alone, so each caller keeps its own context.
// Free functions over a borrowed connection; the caller serialises use of it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "local_state/conversations.h"
#include "local_state/row_reading.h"
#include "velto/db.h"
#include "velto/result.h"

namespace local_state {

// kMessageColumns with each name prefixed ("m." gives "m.platform, m.conversation_id, …").
std::string prefixed_message_columns(std::string_view prefix = "m.");

// Messages whose text matches the LIKE pattern "%text%" ("%" and "_" in the text stay
// wildcards), newest first.
velto::Result<std::vector<Message>> messages_matching(velto::Db& db, std::string_view text, int64_t limit);

// The oldest messages of one conversation first.
velto::Result<std::vector<Message>> conversation_messages(velto::Db& db, std::string_view platform,
                                                          std::string_view conversation_id, int64_t limit);

// Which stored messages a window over all conversations shows. Unless include_feeds, a
// broadcast feed shows only when marked important, and nothing muted shows.
struct MessageWindow {
  bool include_feeds = false;
  std::optional<std::string> platform;
};

// The newest messages, at or after `since` when given, newest first.
velto::Result<std::vector<Message>> recent_messages(velto::Db& db, const MessageWindow& window,
                                                    const std::optional<std::string>& since, int64_t limit);

// A message with the row id it is stored under.
struct NumberedMessage {
  int64_t rowid = 0;
  Message message;
  bool operator==(const NumberedMessage&) const = default;
};

// The messages stored after the row id `after`, oldest first, or without it the latest
// window, newest first. A row fails on its row id before its message's cells.
velto::Result<std::vector<NumberedMessage>> messages_after(velto::Db& db, const MessageWindow& window,
                                                           std::optional<int64_t> after, int64_t limit);

// A conversation of the inbox with what its newest message tells.
struct InboxConversation {
  Cell<std::string> platform, conversation_id;
  Cell<std::optional<std::string>> name, last_activity_at;
  Cell<int64_t> unread_count;
  // status: "inbox" when none is stored.
  Cell<std::optional<std::string>> last_message_text, status;
  // The newest message's is_from_me; whether any message exists; whether the newest is at
  // most 30 days old (absent when its time is unreadable).
  Cell<std::optional<int64_t>> last_is_from_me;
  Cell<int64_t> has_messages;
  Cell<std::optional<int64_t>> within_reply_window;
  Cell<std::optional<std::string>> participants_json, unsubscribe_json;
  bool operator==(const InboxConversation&) const = default;
};

// Conversations not excluded, most recent activity first.
velto::Result<std::vector<InboxConversation>> inbox_conversations(velto::Db& db,
                                                                  const std::optional<std::string>& platform,
                                                                  int64_t limit);

// Whether the conversation is excluded.
velto::Result<bool> conversation_is_excluded(velto::Db& db, std::string_view platform,
                                             std::string_view conversation_id);

// One person as stored.
struct PersonCard {
  Cell<std::string> id;
  Cell<std::optional<std::string>> display_name, designation, notes;
  Cell<std::optional<int64_t>> contact_record_id, contact_source_index;
  bool operator==(const PersonCard&) const = default;
};

// A person of the list with what their handles tell.
struct ListedPerson {
  PersonCard card;
  // The distinct platforms of their handles joined by ","; their handles as a JSON array of
  // objects (id, platform, platformUserId, username, displayName, avatarUrl, profileUrl,
  // email, phone).
  Cell<std::optional<std::string>> platforms, handles_json;
  bool operator==(const ListedPerson&) const = default;
};

// People by display name, optionally of one designation.
velto::Result<std::vector<ListedPerson>> people_with_handles(velto::Db& db,
                                                             const std::optional<std::string>& designation,
                                                             int64_t limit);

// One person; nothing for no such id.
velto::Result<std::optional<PersonCard>> person_card(velto::Db& db, std::string_view person_id);

// One handle of a person as stored.
struct ProfileHandle {
  Cell<std::string> id, platform;
  Cell<std::optional<std::string>> account_id, platform_user_id, username, display_name, avatar_url, profile_url, email,
      phone, updated_at;
  bool operator==(const ProfileHandle&) const = default;
};

// A person's handles by platform and name.
velto::Result<std::vector<ProfileHandle>> person_handle_rows(velto::Db& db, std::string_view person_id);

// A conversation a person takes part in.
struct ProfileConversation {
  Cell<std::string> platform, conversation_id;
  Cell<std::optional<std::string>> name, kind, last_activity_at, last_message_text;
  bool operator==(const ProfileConversation&) const = default;
};

// The ten most recent conversations a person takes part in, excluded ones left out.
velto::Result<std::vector<ProfileConversation>> person_recent_conversations(velto::Db& db, std::string_view person_id);

// The person of the platform's best-matching handle: by handle id, then platform user id, then
// user name (any case); profile address and display name match last. Nothing when none does.
struct HandleReference {
  std::string handle_id;
  std::string key;          // user id or user name
  std::string profile_url;  // compared in any case
};
velto::Result<std::optional<std::string>> find_person_by_handle(velto::Db& db, std::string_view platform,
                                                                const HandleReference& ref);

// An enabled endpoint as the agent sees it.
struct EnabledEndpoint {
  Cell<std::string> id, name, platform;
  Cell<std::optional<std::string>> conversation_id;
  Cell<std::string> kind;
  Cell<std::optional<std::string>> capabilities;
  bool operator==(const EnabledEndpoint&) const = default;
};

// Enabled endpoints by name.
velto::Result<std::vector<EnabledEndpoint>> enabled_endpoints(velto::Db& db);

// A suggestion of the queue as the agent sees it.
struct QueuedSuggestion {
  Cell<std::string> id, type;
  Cell<std::optional<std::string>> subject_kind, subject_ref, proposed_json, rationale;
  Cell<std::optional<double>> confidence;
  Cell<std::string> source, status, created_at;
  bool operator==(const QueuedSuggestion&) const = default;
};

// At most 100 suggestions of one status, most confident and newest first.
velto::Result<std::vector<QueuedSuggestion>> suggestions_with_status(velto::Db& db, std::string_view status);

// What resolving a suggestion needs to know of it.
struct SuggestionSubject {
  std::string type;
  std::optional<std::string> subject_ref;
  std::string source;
};
// Errors: SQLite's text, "no such suggestion" or "unreadable suggestion".
velto::Result<SuggestionSubject> suggestion_subject(velto::Db& db, std::string_view id);

// A connection that can send, with the number of its conversations.
struct SenderConnection {
  Cell<std::string> id, platform;
  Cell<std::optional<std::string>> external_id, workspace_hint, label, category;
  Cell<std::string> status, method;
  Cell<std::optional<std::string>> handle, display_name, profile_url;
  Cell<bool> enabled;
  Cell<int64_t> conversation_count;
  bool operator==(const SenderConnection&) const = default;
};

// Connections by platform and age, optionally of one platform and with disconnected ones.
velto::Result<std::vector<SenderConnection>> sender_connections(velto::Db& db,
                                                                const std::optional<std::string>& platform,
                                                                bool include_disconnected);

// One source of a connection, with the source's label setting.
struct ConnectionSourceRow {
  Cell<std::optional<std::string>> chrome_profile_id, account_id;
  Cell<bool> is_primary;
  Cell<std::optional<std::string>> last_fetched, label;
  bool operator==(const ConnectionSourceRow&) const = default;
};

// A connection's sources, primary first.
velto::Result<std::vector<ConnectionSourceRow>> connection_source_rows(velto::Db& db, std::string_view connection_id);

// The stored type of an action; nothing for an unknown id or a NULL type.
velto::Result<std::optional<std::string>> action_type(velto::Db& db, std::string_view id);

}  // namespace local_state
