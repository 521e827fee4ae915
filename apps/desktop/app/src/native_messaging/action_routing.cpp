#include "native_messaging/action_routing.h"

#include <fmt/format.h>

namespace velto_app::native_messaging {

using velto::fail;
using velto::Result;

namespace {

// The first row's optional text of a one-column statement; nothing when there is no row.
Result<std::optional<std::string>> first_text(velto::Stmt& st) {
  auto row = st.step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<std::string>{};
  return st.get_opt_text(0);
}

Result<std::string> profile_of_connection(velto::Db& db, std::string_view platform, const std::string& id) {
  auto source = active_source(db, platform, id);
  if (!source) return fail(source.error());
  if (!*source || (*source)->profile == "local")
    return fail(fmt::format("No connected browser for {} sender account {}", platform, id));
  return std::move((*source)->profile);
}

}  // namespace

Result<std::optional<ActiveSource>> active_source(velto::Db& db, std::string_view platform,
                                                  const std::optional<std::string>& connection_id) {
  auto st = db.prepare(
      "SELECT c.id, s.chrome_profile_id FROM connection_sources s JOIN connections c ON c.id = s.connection_id "
      "WHERE (?1 IS NULL OR c.id = ?1) AND c.platform = ?2 AND c.status = 'active' AND s.chrome_profile_id IS NOT NULL "
      "ORDER BY s.is_primary DESC, s.chrome_profile_id LIMIT 1");
  if (!st) return fail(st.error());
  st->bind_all(connection_id, platform);
  auto row = st->step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<ActiveSource>{};
  auto id = st->get_text(0);
  if (!id) return fail(id.error());
  auto profile = st->get_text(1);
  if (!profile) return fail(profile.error());
  return std::optional<ActiveSource>{ActiveSource{std::move(*id), std::move(*profile)}};
}

Result<std::optional<std::string>> conversation_connection(velto::Db& db, std::string_view platform,
                                                           std::string_view conversation_id) {
  auto st = db.prepare("SELECT connection_id FROM conversations WHERE platform = ?1 AND conversation_id = ?2");
  if (!st) return fail(st.error());
  st->bind_all(platform, conversation_id);
  return first_text(*st);
}

Result<std::string> extension_profile_for_action(velto::Db& db, std::string_view platform,
                                                 const std::optional<std::string>& from_connection_id,
                                                 const std::optional<std::string>& conversation_id) {
  if (from_connection_id) return profile_of_connection(db, platform, *from_connection_id);

  if (conversation_id) {
    auto owner = conversation_connection(db, platform, *conversation_id);
    if (!owner) return fail(owner.error());
    if (*owner) return profile_of_connection(db, platform, **owner);
  }

  auto count = db.prepare(
      "SELECT COUNT(DISTINCT c.id) FROM connections c JOIN connection_sources s ON s.connection_id = c.id "
      "WHERE c.platform = ?1 AND c.status = 'active' AND c.method = 'extension'");
  if (!count) return fail(count.error());
  count->bind(1, platform);
  auto row = count->step();
  if (!row) return fail(row.error());
  auto senders = count->get_int64(0);
  if (!senders) return fail(senders.error());
  if (*senders >= 2) return fail(fmt::format("{} has multiple active sender accounts; choose fromConnectionId", platform));

  auto any = active_source(db, platform, std::nullopt);
  if (!any) return fail(any.error());
  if (!*any || (*any)->profile == "local") return fail(fmt::format("No connected browser for {}", platform));
  return std::move((*any)->profile);
}

}  // namespace velto_app::native_messaging
