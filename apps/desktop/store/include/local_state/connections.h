// Connections (the user's own accounts on each platform) and their sources (the browser
// profiles, or "local" for this Mac, that fetch them): the records, the plain editing
// operations, and the operations that declare, bind, mark and remove connections.
// Plain functions over a borrowed connection; no locking of their own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto/db.h"
#include "velto/json.h"

namespace local_state {

struct ConnectionRecord {
  std::string id;
  std::string platform;
  std::optional<std::string> external_id;
  std::optional<std::string> workspace_hint;
  std::optional<std::string> label;
  std::optional<std::string> category;
  std::string status;
  std::string method;
  std::optional<std::string> handle;
  std::optional<std::string> display_name;
  std::optional<std::string> profile_url;
  bool enabled = true;
  std::optional<std::string> created_at;
  std::optional<std::string> updated_at;
};

struct ConnectionSource {
  std::optional<std::string> chrome_profile_id;
  std::optional<std::string> account_id;
  bool is_primary = false;
  std::optional<std::string> last_fetched;
};

struct ConnectionView {
  ConnectionRecord record;
  std::vector<ConnectionSource> sources;
  int64_t conversation_count = 0;
};

// A partial change; an absent field leaves its column as it is.
struct ConnectionUpdate {
  std::optional<std::string> label;
  std::optional<std::string> category;
  std::optional<bool> enabled;
  std::optional<std::string> status;
  std::optional<std::string> workspace_hint;
};

struct BrowserRemoval {
  int64_t connections_removed = 0;
  int64_t conversations_removed = 0;
};

// JSON forms for the page: camelCase keys, null for absent values.
void to_json(velto::Json& j, const ConnectionRecord& r);
void to_json(velto::Json& j, const ConnectionSource& s);
// The record's keys at the top level, with "sources" and "conversationCount".
void to_json(velto::Json& j, const ConnectionView& v);

// Reads the editing command's object: "label", "category", "enabled", "status",
// "workspaceHint"; absent or null keys are left out, other keys are ignored, and a value
// of the wrong type is refused. An array of exactly five values, in that order, is read
// the same way.
velto::Result<ConnectionUpdate> parse_connection_update(const velto::Json& value);

// "conn_" and 16 lower-case hexadecimal digits from SQLite's generator.
velto::Result<std::string> new_connection_id(velto::Db& db);
// A pending connection; platform and method are stored as passed.
velto::Result<ConnectionRecord> add_connection(velto::Db& db, std::string_view platform, std::string_view method,
                                               const std::optional<std::string>& label,
                                               const std::optional<std::string>& category,
                                               const std::optional<std::string>& workspace_hint);
// Every connection, by platform and then oldest first, with its sources and conversation count.
velto::Result<std::vector<ConnectionView>> list_connections(velto::Db& db);
velto::Status update_connection(velto::Db& db, std::string_view id, const ConnectionUpdate& update);
// Soft removal: status "disconnected" and enabled 0; row, sources and conversations stay.
velto::Status remove_connection(velto::Db& db, std::string_view id);
// Clears every primary mark of the connection and marks the profile's source, in one
// transaction (joined to the caller's when one is open).
velto::Status set_primary_source(velto::Db& db, std::string_view connection_id, std::string_view chrome_profile_id);

// Declares a connection only for a platform that has none at all (disconnected ones count).
velto::Status ensure_declared(velto::Db& db, std::string_view platform, std::string_view method,
                              std::string_view label);
// Finds or creates the active local connection of an account and records "local" as its
// source; gives the connection id.
velto::Result<std::string> ensure_local_connection(velto::Db& db, std::string_view platform,
                                                   std::string_view external_id, std::string_view label,
                                                   std::string_view display_name, std::string_view account_id);
// The declaration a browser profile asks for: relabels the connection it already serves, or
// takes the oldest unserved pending one, or declares a new one; binds it to the profile.
velto::Status ensure_declared_for_source(velto::Db& db, std::string_view platform, std::string_view method,
                                         std::string_view label,
                                         const std::optional<std::string>& chrome_profile_id);
// Makes the (trimmed) profile the one source of a pending or needs_session connection.
velto::Status target_pending_connection(velto::Db& db, std::string_view connection_id,
                                        std::string_view chrome_profile_id);
// Every enabled connection of the platform that is not disconnected or reconnecting already;
// gives the number changed.
velto::Result<int64_t> mark_connection_reconnecting(velto::Db& db, std::string_view platform);
velto::Status disconnect_email_connection(velto::Db& db, std::string_view address);
velto::Status disconnect_calendar_connection(velto::Db& db, std::string_view address);
// Every WhatsApp connection, enabled or not: the unlinked account is gone for all of them.
velto::Status disconnect_whatsapp_connections(velto::Db& db);
// The addresses of active, enabled, bound inboxes (calendars).
velto::Result<std::vector<std::string>> active_email_addresses(velto::Db& db);
velto::Result<std::vector<std::string>> active_calendar_addresses(velto::Db& db);
// Deletes the connections that only this profile served, with their conversations and what
// hangs on them (the "excluded" tombstones stay), drops the profile from the connections it
// shared and re-elects their primaries. Not one transaction: a failure keeps what was done.
velto::Result<BrowserRemoval> remove_browser_and_connections(velto::Db& db, std::string_view chrome_profile_id);

}  // namespace local_state
