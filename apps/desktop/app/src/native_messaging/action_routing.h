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

// The sending profile: the given sender connection's, else that of the connection the
// conversation belongs to, else the one active connection of the platform's; "local" never
// answers. Errors: "No connected browser for {platform}[ sender account {id}]",
// "{platform} has multiple active sender accounts; choose fromConnectionId", or the
// database's text.
velto::Result<std::string> extension_profile_for_action(velto::Db& db, std::string_view platform,
                                                        const std::optional<std::string>& from_connection_id,
                                                        const std::optional<std::string>& conversation_id);

}  // namespace velto_app::native_messaging
