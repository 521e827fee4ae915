#include "native_messaging/host_store.h"

// The store's conversation ingest and action ledger join here once they are part of the
// store library; until then the host answers these two messages with this error.
namespace velto_app::native_messaging {

namespace {
constexpr const char* kNotYet = "This build of the host cannot store extension data yet";
}

velto::Result<DeliveryCounts> ingest_delivery(const velto::Json&) { return velto::fail(kNotYet); }

velto::Result<std::string> record_action_result(const std::string&, bool, const std::optional<std::string>&,
                                                const std::optional<std::string>&) {
  return velto::fail(kNotYet);
}

}  // namespace velto_app::native_messaging
