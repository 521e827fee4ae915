#include "tools/sender_accounts.h"

#include <string>

#include "outbox.h"
#include "rows.h"
#include "store.h"
#include "velto/json.h"

namespace velto_mcp {
namespace {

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
  const Json* value = record ? find_arg(*record, key) : nullptr;
  return value && (value->*is_type)() ? *value : Json();
}

velto::Result<Json> sources_of(velto::Db& db, const std::string& connection_id, const PresenceMap& instances) {
  auto st = db.prepare(
      "SELECT cs.chrome_profile_id, cs.account_id, cs.is_primary, cs.last_fetched, s.value FROM connection_sources cs "
      "LEFT JOIN settings s ON s.key = 'source_label:' || cs.chrome_profile_id WHERE cs.connection_id = ?1 "
      "ORDER BY cs.is_primary DESC, cs.chrome_profile_id");
  if (!st) return velto::fail(st.error());
  st->bind(1, connection_id);
  return collect_rows(*st, [&](RowReader& r) {
    const auto profile = r.opt_text(0);
    const Json* record = nullptr;
    if (profile) {
      if (auto it = instances.find(*profile); it != instances.end()) record = &it->second;
    }
    Json online = presence_member(record, "online", &Json::is_boolean);
    return Json{{"chromeProfileId", velto::json_or_null(profile)},
                {"accountId", velto::json_or_null(r.opt_text(1))},
                {"isPrimary", r.flag(2)},
                {"lastFetched", velto::json_or_null(r.opt_text(3))},
                {"label", velto::json_or_null(r.opt_text(4))},
                {"online", online.is_boolean() ? online : Json(false)},
                {"version", presence_member(record, "version", &Json::is_string)},
                {"lastSeen", presence_member(record, "lastSeen", &Json::is_string)}};
  });
}

}  // namespace

ToolOutcome tool_list_sender_accounts(const Json& args) {
  auto db = open_db();
  if (!db) return velto::fail(db.error());
  const auto platform = text_arg(args, "platform");
  const bool include_disconnected = flag_arg(args, "includeDisconnected");
  const PresenceMap instances = extension_instances();

  std::string where;
  if (platform) where = " WHERE c.platform = ?1";
  if (!include_disconnected) where += (platform ? " AND" : " WHERE") + std::string(" c.status != 'disconnected'");
  auto st = db->prepare(
      "SELECT c.id, c.platform, c.external_id, c.workspace_hint, c.label, c.category, c.status, c.method, c.handle, "
      "c.display_name, c.profile_url, c.enabled, COUNT(v.conversation_id) FROM connections c "
      "LEFT JOIN conversations v ON v.connection_id = c.id" +
      where + " GROUP BY c.id ORDER BY c.platform, c.created_at");
  if (!st) return velto::fail(st.error());
  if (platform) st->bind(1, *platform);

  Json accounts = Json::array();
  for (;;) {
    auto row = st->step();
    if (!row) return velto::fail(row.error());
    if (!*row) return accounts;
    RowReader r(*st);
    const std::string id = r.text(0), platform_name = r.text(1);
    const auto label = r.opt_text(4), display_name = r.opt_text(9), handle = r.opt_text(8);
    const std::string method = r.text(7);
    Json account{{"connectionId", id},
                 {"platform", platform_name},
                 {"externalId", velto::json_or_null(r.opt_text(2))},
                 {"workspaceHint", velto::json_or_null(r.opt_text(3))},
                 {"label", velto::json_or_null(label)},
                 {"category", velto::json_or_null(r.opt_text(5))},
                 {"status", r.text(6)},
                 {"method", method},
                 {"handle", velto::json_or_null(handle)},
                 {"displayName", velto::json_or_null(display_name)},
                 {"name", label ? *label : display_name ? *display_name : handle ? *handle : platform_name},
                 {"profileUrl", velto::json_or_null(r.opt_text(10))},
                 {"enabled", r.flag(11)},
                 {"conversationCount", r.int64(12)},
                 {"capabilities", capabilities(platform_name, method)}};
    if (!r.ok()) return velto::fail(r.error());
    auto sources = sources_of(*db, id, instances);
    if (!sources) return velto::fail(sources.error());
    account["sources"] = std::move(*sources);
    accounts.push_back(std::move(account));
  }
}

}  // namespace velto_mcp
