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

// Which sources of a platform's active connections serve a request, best first. A single
// fetch or send takes the primary; the re-sync and the Activity sweep ask other questions, so
// the order is a parameter that every caller names.
enum class SourceOrder {
  kPrimaryFirst,         // the preferred workspace's connections first (when one is named), then
                         // primary sources, equal ones by profile id: the same pick every time
  kPrimaryThenRecent,    // primary first, then the most recently fetched
  kFetchersOldestFirst,  // each connection's primary (all its sources when it has none),
                         // every profile once, in the order the sources were recorded
};

struct SourceQuery {
  SourceOrder order = SourceOrder::kPrimaryFirst;
  std::optional<std::string> connection_id;     // only this connection's sources
  std::optional<std::string> prefer_workspace;  // for kPrimaryFirst
  bool workspace_or_unhinted = false;           // only connections of prefer_workspace or without a hint
  bool named_only = false;                      // leave out sources without a profile
  bool skip_local = false;                      // leave out this Mac's "local" sources
  bool first_only = false;                      // at most one source
};

struct ServingSource {
  std::string profile;
  std::string connection_id;
};

// The chosen sources. A source without a profile that is not left out is a read failure
// (the column's type error). A failure to prepare carries prepare_ctx; any later one read_ctx.
velto::Result<std::vector<ServingSource>> serving_sources(velto::Db& db, std::string_view platform,
                                                          const SourceQuery& query,
                                                          std::string_view prepare_ctx = {},
                                                          std::string_view read_ctx = {});
// serving_sources with first_only: the best source, or none.
velto::Result<std::optional<ServingSource>> best_source(velto::Db& db, std::string_view platform, SourceQuery query);

// The number of distinct active extension connections of the platform that have a source.
velto::Result<int64_t> count_extension_senders(velto::Db& db, std::string_view platform);
// The connection the conversation's row names; none without a row or a connection.
velto::Result<std::optional<std::string>> conversation_connection_id(velto::Db& db, std::string_view platform,
                                                                     std::string_view conversation_id);
// The active connection of the same platform that the conversation's row names, with its hint.
struct OwningConnection {
  std::string id;
  std::optional<std::string> workspace_hint;
};
velto::Result<std::optional<OwningConnection>> active_conversation_connection(velto::Db& db, std::string_view platform,
                                                                              std::string_view conversation_id);
// The workspace hint of the connection the conversation's row names, whatever its status.
velto::Result<std::optional<std::string>> conversation_workspace_hint(velto::Db& db, std::string_view platform,
                                                                      std::string_view conversation_id);
// The connection's workspace hint; none for no such connection or no hint.
velto::Result<std::optional<std::string>> connection_workspace_hint(velto::Db& db, std::string_view connection_id);
// The hint of one active connection of the platform that has one (the first the store returns).
velto::Result<std::optional<std::string>> platform_workspace_hint(velto::Db& db, std::string_view platform);
// The external id (the address) of the connection when it is of that platform; none when
// there is no such row or it has no address.
velto::Result<std::optional<std::string>> connection_external_id(velto::Db& db, std::string_view connection_id,
                                                                 std::string_view platform);
// The platforms of the active extension connections that the profile serves, each once.
// An unreadable row is left out.
velto::Result<std::vector<std::string>> platforms_served_by(velto::Db& db, std::string_view chrome_profile_id);

// A browser profile forgotten: its sources go, every connection left without a primary gets
// its oldest source as one, and active extension connections with no source left need a new
// session. Stops at the first failure (SQLite's text alone).
velto::Status forget_profile_sources(velto::Db& db, std::string_view chrome_profile_id);

// One line of the support summary per connection, by platform; absent texts are empty.
struct ConnectionSummary {
  std::string platform, status, method, external_id, label;
};
// Rows that cannot be read are left out; a statement that cannot run gives none.
std::vector<ConnectionSummary> connection_summaries(velto::Db& db);

}  // namespace local_state
