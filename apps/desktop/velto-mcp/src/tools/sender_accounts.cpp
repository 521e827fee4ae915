#include "tools/sender_accounts.h"

#include <string>

#include "local_state/agent_reads.h"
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
  auto st = local_state::connection_source_rows(db, connection_id);
  if (!st) return velto::fail(st.error());
  return json_rows(*st, [&](const velto::Stmt& row) -> velto::Result<Json> {
    std::string err;
    const auto profile = column(row.get_opt_text(0), err);
    const Json* record = nullptr;
    if (profile) {
      if (auto it = instances.find(*profile); it != instances.end()) record = &it->second;
    }
    Json online = presence_member(record, "online", &Json::is_boolean);
    const auto account_id = column(row.get_opt_text(1), err);
    const bool is_primary = column(row.get_int64(2), err) != 0;
    const auto last_fetched = column(row.get_opt_text(3), err);
    const auto label = column(row.get_opt_text(4), err);
    if (!err.empty()) return velto::fail(err);
    return Json{{"chromeProfileId", velto::json_or_null(profile)},
                {"accountId", velto::json_or_null(account_id)},
                {"isPrimary", is_primary},
                {"lastFetched", velto::json_or_null(last_fetched)},
                {"label", velto::json_or_null(label)},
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

  auto st = local_state::sender_connections(*db, platform, include_disconnected);
  if (!st) return velto::fail(st.error());

  Json accounts = Json::array();
  for (;;) {
    auto row = st->step();
    if (!row) return velto::fail(row.error());
    if (!*row) return accounts;
    std::string err;
    const std::string id = column(st->get_text(0), err), platform_name = column(st->get_text(1), err);
    const auto label = column(st->get_opt_text(4), err), display_name = column(st->get_opt_text(9), err),
               handle = column(st->get_opt_text(8), err);
    const std::string method = column(st->get_text(7), err);
    const auto external_id = column(st->get_opt_text(2), err), workspace_hint = column(st->get_opt_text(3), err),
               category = column(st->get_opt_text(5), err);
    const std::string status = column(st->get_text(6), err);
    const auto profile_url = column(st->get_opt_text(10), err);
    const bool enabled = column(st->get_int64(11), err) != 0;
    const int64_t conversation_count = column(st->get_int64(12), err);
    if (!err.empty()) return velto::fail(err);
    Json account{{"connectionId", id},
                 {"platform", platform_name},
                 {"externalId", velto::json_or_null(external_id)},
                 {"workspaceHint", velto::json_or_null(workspace_hint)},
                 {"label", velto::json_or_null(label)},
                 {"category", velto::json_or_null(category)},
                 {"status", status},
                 {"method", method},
                 {"handle", velto::json_or_null(handle)},
                 {"displayName", velto::json_or_null(display_name)},
                 {"name", label ? *label : display_name ? *display_name : handle ? *handle : platform_name},
                 {"profileUrl", velto::json_or_null(profile_url)},
                 {"enabled", enabled},
                 {"conversationCount", conversation_count},
                 {"capabilities", capabilities(platform_name, method)}};
    auto sources = sources_of(*db, id, instances);
    if (!sources) return velto::fail(sources.error());
    account["sources"] = std::move(*sources);
    accounts.push_back(std::move(account));
  }
}

}  // namespace velto_mcp
