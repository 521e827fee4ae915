// Which browser profile carries out an outbound action (a send, a follow, a Later write, a
// read marker) through the extension. Reads connections and their sources on a borrowed
// store connection; the caller holds the store's lock.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "velto/db.h"
#include "velto/result.h"

namespace velto_app::native_messaging {

// One source that can carry a request: an active connection's, primary first, that names a
// browser profile (possibly "local", which callers refuse).
struct ActiveSource {
  std::string connection_id;
  std::string profile;
};

// The chosen source of the given connection when it is active on the platform, else of any
// active connection of the platform; nothing when there is none.
velto::Result<std::optional<ActiveSource>> active_source(velto::Db& db, std::string_view platform,
                                                         const std::optional<std::string>& connection_id);

// The connection the conversation's row names; nothing when there is no row or it names none.
velto::Result<std::optional<std::string>> conversation_connection(velto::Db& db, std::string_view platform,
                                                                  std::string_view conversation_id);

// The sending profile: the given sender connection's, else that of the connection the
// conversation belongs to, else the one active connection of the platform's; "local" never
// answers. Errors: "No connected browser for {platform}[ sender account {id}]",
// "{platform} has multiple active sender accounts; choose fromConnectionId", or the
// database's text.
velto::Result<std::string> extension_profile_for_action(velto::Db& db, std::string_view platform,
                                                        const std::optional<std::string>& from_connection_id,
                                                        const std::optional<std::string>& conversation_id);

}  // namespace velto_app::native_messaging
