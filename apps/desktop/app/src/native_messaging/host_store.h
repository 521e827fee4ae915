// The host's store work. Each call opens its own connection through the store's full
// opening and drops it afterwards; only the host's read loop calls these.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "velto/json.h"
#include "velto/result.h"

namespace velto_app::native_messaging {

struct DeliveryCounts {
  uint64_t conversations = 0;
  uint64_t messages = 0;
};

// Ingests a delivered bridge document (accounts already stamped with the profile).
velto::Result<DeliveryCounts> ingest_delivery(const velto::Json& document);

// Records the extension's outcome of an action and answers the status now stored. Only an
// action that is "executing" changes; a report for an action in any other status (late or
// duplicate) is refused and changes nothing.
velto::Result<std::string> record_action_result(const std::string& action_id, bool ok,
                                                const std::optional<std::string>& result,
                                                const std::optional<std::string>& error);

}  // namespace velto_app::native_messaging
