/*
 * Picks the browser profile for an outbound action by narrowing: a named sender connection, then
 * the conversation's own, then the platform's single sender. Each step asks active_source for a
 * connection's best source, and database errors pass through unchanged. An empty optional means
 * nothing was found, which becomes an error only where a profile is required.
 */
#include "native_messaging/action_routing.h"

#include <fmt/format.h>

#include "local_state/connections.h"

namespace velto_app::native_messaging {

using velto::fail;
using velto::Result;

namespace {

Result<std::string> profile_of_connection(velto::Db& db, std::string_view platform, const std::string& id) {
  auto source = active_source(db, platform, id);
  if (!source) return fail(source.error());
  // A connection without a source and one whose source is "local" get the same refusal, since
  // neither has a browser to send through.
  if (!*source || (*source)->profile == "local")
    return fail(fmt::format("No connected browser for {} sender account {}", platform, id));
  return std::move((*source)->profile);
}

}  // namespace

Result<std::optional<ActiveSource>> active_source(velto::Db& db, std::string_view platform,
                                                  const std::optional<std::string>& connection_id) {
  // An absent connection_id leaves the search open to the whole platform.
  auto best = local_state::best_source(
      db, platform, {.order = local_state::SourceOrder::kPrimaryFirst, .connection_id = connection_id, .named_only = true});
  if (!best) return fail(best.error());
  if (!*best) return std::optional<ActiveSource>{};
  return std::optional<ActiveSource>{ActiveSource{std::move((*best)->connection_id), std::move((*best)->profile)}};
}

Result<std::optional<std::string>> conversation_connection(velto::Db& db, std::string_view platform,
                                                           std::string_view conversation_id) {
  return local_state::conversation_connection_id(db, platform, conversation_id);
}

Result<std::string> extension_profile_for_action(velto::Db& db, std::string_view platform,
                                                 const std::optional<std::string>& from_connection_id,
                                                 const std::optional<std::string>& conversation_id) {
  // A named sender is final: if it has no usable source the action fails, and no other account is
  // tried.
  if (from_connection_id) return profile_of_connection(db, platform, *from_connection_id);

  if (conversation_id) {
    auto owner = conversation_connection(db, platform, *conversation_id);
    if (!owner) return fail(owner.error());
    // A missing row and a row without a connection both go on to the platform-wide choice.
    if (*owner) return profile_of_connection(db, platform, **owner);
  }

  auto senders = local_state::count_extension_senders(db, platform);
  if (!senders) return fail(senders.error());
  // Must come before the open search below, which would quietly pick one of several accounts. With
  // two senders the caller has to choose; with one or none the search goes on.
  if (*senders >= 2) return fail(fmt::format("{} has multiple active sender accounts; choose fromConnectionId", platform));

  auto any = active_source(db, platform, std::nullopt);
  if (!any) return fail(any.error());
  if (!*any || (*any)->profile == "local") return fail(fmt::format("No connected browser for {}", platform));
  return std::move((*any)->profile);
}

}  // namespace velto_app::native_messaging
