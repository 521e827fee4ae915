// The reads the agent server answers with: each opens one bound query whose columns are
// listed beside it (in that order), or reads one value outright. The caller steps the rows
// and maps them; errors are SQLite's text alone, so each caller keeps its own context.
// Free functions over a borrowed connection; the caller serialises use of it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "velto/db.h"
#include "velto/result.h"

namespace local_state {

// kMessageColumns with each name prefixed ("m." gives "m.platform, m.conversation_id, …").
std::string prefixed_message_columns(std::string_view prefix = "m.");

// Messages whose text matches the LIKE pattern "%text%" ("%" and "_" in the text stay
// wildcards), newest first. Columns: kMessageColumns.
velto::Result<velto::Stmt> messages_matching(velto::Db& db, std::string_view text, int64_t limit);

// The oldest messages of one conversation first. Columns: kMessageColumns.
velto::Result<velto::Stmt> conversation_messages(velto::Db& db, std::string_view platform,
                                                 std::string_view conversation_id, int64_t limit);

// Which stored messages a window over all conversations shows. Unless include_feeds, a
// broadcast feed shows only when marked important, and nothing muted shows.
struct MessageWindow {
  bool include_feeds = false;
  std::optional<std::string> platform;
};

// The newest messages, at or after `since` when given, newest first. Columns: kMessageColumns.
velto::Result<velto::Stmt> recent_messages(velto::Db& db, const MessageWindow& window,
                                           const std::optional<std::string>& since, int64_t limit);

// The messages stored after the row id `after`, oldest first, or without it the latest
// window, newest first. Columns: kMessageColumns, then the row id.
velto::Result<velto::Stmt> messages_after(velto::Db& db, const MessageWindow& window,
                                          std::optional<int64_t> after, int64_t limit);

// Conversations not excluded, most recent activity first. Columns: platform,
// conversation_id, name, last_activity_at, unread_count, last_message_text, status ("inbox"
// when none), the newest message's is_from_me, whether any message exists, whether the newest
// message is at most 30 days old (NULL when its time is unreadable), participants_json,
// unsubscribe_json.
velto::Result<velto::Stmt> inbox_conversations(velto::Db& db, const std::optional<std::string>& platform,
                                               int64_t limit);

// Whether the conversation is excluded.
velto::Result<bool> conversation_is_excluded(velto::Db& db, std::string_view platform,
                                             std::string_view conversation_id);

// People by display name, optionally of one designation. Columns: id, display_name,
// designation, notes, contact_record_id, contact_source_index, the distinct platforms of
// their handles joined by ",", their handles as a JSON array of objects (id, platform,
// platformUserId, username, displayName, avatarUrl, profileUrl, email, phone).
velto::Result<velto::Stmt> people_with_handles(velto::Db& db, const std::optional<std::string>& designation,
                                               int64_t limit);

// One person. Columns: id, display_name, designation, notes, contact_record_id,
// contact_source_index.
velto::Result<velto::Stmt> person_card(velto::Db& db, std::string_view person_id);

// A person's handles by platform and name. Columns: id, platform, account_id,
// platform_user_id, username, display_name, avatar_url, profile_url, email, phone, updated_at.
velto::Result<velto::Stmt> person_handle_rows(velto::Db& db, std::string_view person_id);

// The ten most recent conversations a person takes part in, excluded ones left out.
// Columns: platform, conversation_id, name, kind, last_activity_at, last_message_text.
velto::Result<velto::Stmt> person_recent_conversations(velto::Db& db, std::string_view person_id);

// The person of the platform's best-matching handle: by handle id, then platform user id, then
// user name (any case); profile address and display name match last. Nothing when none does.
struct HandleReference {
  std::string handle_id;
  std::string key;          // user id or user name
  std::string profile_url;  // compared in any case
};
velto::Result<std::optional<std::string>> find_person_by_handle(velto::Db& db, std::string_view platform,
                                                                const HandleReference& ref);

// Enabled endpoints by name. Columns: id, name, platform, conversation_id, kind, capabilities.
velto::Result<velto::Stmt> enabled_endpoints(velto::Db& db);

// At most 100 suggestions of one status, most confident and newest first. Columns: id, type,
// subject_kind, subject_ref, proposed_json, rationale, confidence, source, status, created_at.
velto::Result<velto::Stmt> suggestions_with_status(velto::Db& db, std::string_view status);

// What resolving a suggestion needs to know of it.
struct SuggestionSubject {
  std::string type;
  std::optional<std::string> subject_ref;
  std::string source;
};
// Errors: SQLite's text, "no such suggestion" or "unreadable suggestion".
velto::Result<SuggestionSubject> suggestion_subject(velto::Db& db, std::string_view id);

// Connections by platform and age, optionally of one platform and with disconnected ones.
// Columns: id, platform, external_id, workspace_hint, label, category, status, method,
// handle, display_name, profile_url, enabled, the number of its conversations.
velto::Result<velto::Stmt> sender_connections(velto::Db& db, const std::optional<std::string>& platform,
                                              bool include_disconnected);

// A connection's sources, primary first. Columns: chrome_profile_id, account_id, is_primary,
// last_fetched, the source's label setting.
velto::Result<velto::Stmt> connection_source_rows(velto::Db& db, std::string_view connection_id);

// The stored type of an action; nothing for an unknown id or a NULL type.
velto::Result<std::optional<std::string>> action_type(velto::Db& db, std::string_view id);

}  // namespace local_state
