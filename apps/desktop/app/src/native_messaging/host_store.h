// The host's store work. Each call opens its own connection through the store's full
// opening and drops it afterwards; only the host's read loop calls these.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "local_state/bridge_document.h"
#include "velto/json.h"
#include "velto/result.h"

namespace velto_app::native_messaging {

struct DeliveryCounts {
  uint64_t conversations = 0;
  uint64_t messages = 0;
};

// Ingests a delivered bridge document (accounts already stamped with the profile); none, a
// document without "platforms" as an object, stores nothing.
velto::Result<DeliveryCounts> ingest_delivery(const std::optional<local_state::BridgeDocumentStream>& document);

// Records the extension's outcome of an action and answers the status now stored. Only an
// action that is "executing" changes; a report for an action in any other status (late or
// duplicate) is refused and changes nothing.
velto::Result<std::string> record_action_result(const std::string& action_id, bool ok,
                                                const std::optional<std::string>& result,
                                                const std::optional<std::string>& error);

}  // namespace velto_app::native_messaging
