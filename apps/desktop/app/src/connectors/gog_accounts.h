// What the mail and calendar commands share about the Google accounts they connect through
// gog: the address as stored, and the disconnection that switches the service off with its
// last account.
#pragma once

#include <string>
#include <string_view>

#include "local_state/settings.h"
#include "core/app_state.h"
#include "velto/result.h"
#include "velto/text.h"

namespace connectors {

// Trimmed and in lower case, as the connections store it.
inline std::string normalized_address(const std::string& address) {
  return velto::to_lower_ascii(velto::trim(address));
}

// Disconnects the account under the store lock; when no active account is left, the
// service's switch (`enabled_key`) is set to "false".
template <class Disconnect, class ActiveAddresses>
velto::Status disconnect_account(velto_app::AppState& state, const std::string& address, Disconnect disconnect,
                                 ActiveAddresses active_addresses, std::string_view enabled_key) {
  const std::string addr = normalized_address(address);
  auto db = state.db.lock();
  if (!db) return velto::fail(velto_app::lock_error(db.error()));
  if (auto r = disconnect(**db, addr); !r) return velto::fail(r.error());
  auto active = active_addresses(**db);
  if (!active) return velto::fail(active.error());
  if (active->empty()) return local_state::set_setting(**db, enabled_key, "false");
  return {};
}

}  // namespace connectors
