/*
 * Builds the list of accounts an agent can act as, joining stored connections with the browsers'
 * presence records. The tool reads the presence map once, then walks the connections; for each it
 * checks the cells, shapes the account, derives its capabilities and attaches the sources with
 * their live state. A failure at any step ends the whole call with that error, so a caller never
 * gets a partial list.
 */
#include "tools/sender_accounts.h"

#include <string>

#include "local_state/agent_reads.h"
#include "outbox.h"
#include "rows.h"
#include "store.h"
#include "velto/json.h"

namespace velto_mcp {
namespace {

// Platform and method names are matched exactly, and the platform's abilities come before the
// method's. An "instagram" connection with method "extension" gives
// ["read","send","follow","browser_session"]; an unlisted platform with another method gives just
// ["read"].
Json capabilities(const std::string& platform, const std::string& method) {
  Json out = Json::array({"read"});
  if (platform == "slack" || platform == "linkedin" || platform == "whatsapp" || platform == "imessage" ||
      platform == "instagram") {
    out.push_back("send");
  }
  if (platform == "instagram") out.push_back("follow");
  if (method == "local") out.push_back("local");
  if (method == "extension") out.push_back("browser_session");
  return out;
}

// A member of the presence record when it has the JSON type, else null.
Json presence_member(const Json* record, const char* key, bool (Json::*is_type)() const noexcept) {
  // A null record stands for a source without presence, so the lookup is skipped and the result is
  // null.
  const Json* value = record ? find_arg(*record, key) : nullptr;
  return value && (value->*is_type)() ? *value : Json();
}

using local_state::cell_json;
using local_state::first_cell_error;

// Takes the presence map by reference from the caller, so the sources of all connections are
// judged against the same reading.
velto::Result<Json> sources_of(velto::Db& db, const std::string& connection_id, const PresenceMap& instances) {
  return shaped_read(local_state::connection_source_rows(db, connection_id),
                     [&](const local_state::ConnectionSourceRow& s) -> velto::Result<Json> {
                       // Stays null when the source has no profile id or the map has no entry for
                       // it. Such a source is still listed, as offline, with null version and
                       // lastSeen.
                       const Json* record = nullptr;
                       if (const auto& profile = s.chrome_profile_id.value) {
                         if (auto it = instances.find(*profile); it != instances.end()) record = &it->second;
                       }
                       // Kept apart because its fallback differs: a missing or non-boolean
                       // "online" becomes false below, while the other two members fall back to
                       // null.
                       Json online = presence_member(record, "online", &Json::is_boolean);
                       Json out{{"chromeProfileId", cell_json(s.chrome_profile_id)},
                                {"accountId", cell_json(s.account_id)},
                                {"isPrimary", cell_json(s.is_primary)},
                                {"lastFetched", cell_json(s.last_fetched)},
                                {"label", cell_json(s.label)},
                                {"online", online.is_boolean() ? online : Json(false)},
                                {"version", presence_member(record, "version", &Json::is_string)},
                                {"lastSeen", presence_member(record, "lastSeen", &Json::is_string)}};
                       // Only the stored cells are handed over with the object; the presence
                       // members had their types checked above.
                       return checked_object(std::move(out), s.chrome_profile_id, s.account_id, s.is_primary,
                                             s.last_fetched, s.label);
                     });
}

}  // namespace

ToolOutcome tool_list_sender_accounts(const Json& args) {
  auto db = open_db();
  if (!db) return velto::fail(db.error());
  const auto platform = text_arg(args, "platform");
  const bool include_disconnected = flag_arg(args, "includeDisconnected");
  const PresenceMap instances = extension_instances();

  auto connections = local_state::sender_connections(*db, platform, include_disconnected);
  if (!connections) return velto::fail(connections.error());

  // An explicit array, so that no matching connections yields [] and not null.
  Json accounts = Json::array();
  for (const local_state::SenderConnection& c : *connections) {
    // The cells in the order the account is built from them.
    if (auto e =
            first_cell_error(c.id, c.platform, c.label, c.display_name, c.handle, c.method, c.external_id,
                             c.workspace_hint, c.category, c.status, c.profile_url, c.enabled, c.conversation_count);
        !e.empty()) {
      return velto::fail(e);
    }
    // The values are read only after the cell check above has passed.
    const std::string& platform_name = c.platform.value;
    const auto& label = c.label.value;
    const auto& display_name = c.display_name.value;
    const auto& handle = c.handle.value;
    // "name" is the first value present among label, display name, handle and platform: with no
    // label or display name and the handle "ana", it is "ana". Presence is what counts, so an
    // empty label still wins. The separate members keep the stored values, null included.
    Json account{{"connectionId", cell_json(c.id)},
                 {"platform", platform_name},
                 {"externalId", cell_json(c.external_id)},
                 {"workspaceHint", cell_json(c.workspace_hint)},
                 {"label", cell_json(c.label)},
                 {"category", cell_json(c.category)},
                 {"status", cell_json(c.status)},
                 {"method", cell_json(c.method)},
                 {"handle", cell_json(c.handle)},
                 {"displayName", cell_json(c.display_name)},
                 {"name", label          ? *label
                          : display_name ? *display_name
                          : handle       ? *handle
                                         : platform_name},
                 {"profileUrl", cell_json(c.profile_url)},
                 {"enabled", cell_json(c.enabled)},
                 {"conversationCount", cell_json(c.conversation_count)},
                 {"capabilities", capabilities(platform_name, c.method.value)}};
    // Read per connection while the list is built; a connection whose sources fail to load fails
    // the call instead of appearing without them.
    auto sources = sources_of(*db, c.id.value, instances);
    if (!sources) return velto::fail(sources.error());
    account["sources"] = std::move(*sources);
    accounts.push_back(std::move(account));
  }
  return accounts;
}

}  // namespace velto_mcp
