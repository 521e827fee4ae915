// What the mail and calendar commands share about the Google accounts they connect through
// gog: the address as stored, the connection that switches the service on, and the
// disconnection that switches it off with its last account, and the first sync a connection
// starts on a detached thread of its own, which takes no lock.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "connectors/gog.h"
#include "local_state/connections.h"
#include "local_state/settings.h"
#include "core/app_state.h"
#include "velto/json.h"
#include "velto/log.h"
#include "velto/result.h"
#include "velto/text.h"

namespace connectors {

// Trimmed and in lower case, as the connections store it.
inline std::string normalized_address(const std::string& address) {
  return velto::to_lower_ascii(velto::trim(address));
}

// Under the store lock: the service's switch (`enabled_key`) set to "true" and the account's
// active local connection of `platform`, labelled `label`. Gives the stored address; a blank
// one, or a gog too old to read the account, is refused before the store is touched.
inline velto::Result<std::string> connect_account(velto_app::AppState& state, const std::string& address,
                                                  std::string_view platform, std::string_view label,
                                                  std::string_view enabled_key) {
  std::string addr = normalized_address(address);
  if (addr.empty()) return velto::fail(std::string("No address provided"));
  if (auto ok = check_gog_version(); !ok) return velto::fail(ok.error());
  return velto_app::with_store(state, [&](velto::Db& db) -> velto::Result<std::string> {
    if (auto r = local_state::set_setting(db, enabled_key, "true"); !r) return velto::fail(r.error());
    if (auto r = local_state::ensure_local_connection(db, platform, addr, label, addr, "email:" + addr); !r) {
      return velto::fail(r.error());
    }
    return addr;
  });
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

// The page's word on a connected account's first sync: {"platform", "address", "state"}, the
// state "running" (with "read" and "found" threads when the sync can tell), then "done", or
// "failed" with the "error".
inline constexpr std::string_view kFirstSyncEvent = "first-sync";
using FirstSyncProgress = std::function<void(size_t read, size_t found)>;

// Runs sync(address, progress) on a detached thread, then `after` (the page's refresh), and
// only then the last "first-sync", so that the page finds what the sync stored.
template <class Sync, class After>
void start_first_sync(velto_app::AppHandle& app, std::string platform, std::string address, Sync sync, After after) {
  std::thread([&app, platform = std::move(platform), address = std::move(address), sync = std::move(sync),
               after = std::move(after)] {
    auto event = [&](std::string_view state) {
      return velto::Json{{"platform", platform}, {"address", address}, {"state", state}};
    };
    app.emit(kFirstSyncEvent, event("running"));
    const FirstSyncProgress progress = [&](size_t read, size_t found) {
      velto::Json e = event("running");
      e["read"] = read;
      e["found"] = found;
      app.emit(kFirstSyncEvent, e);
    };
    auto synced = sync(address, progress);
    if (!synced) velto::log::warn("app_lib", "{}: initial sync failed for {}: {}", platform, address, synced.error());
    after();
    velto::Json end = event(synced ? "done" : "failed");
    if (!synced) end["error"] = synced.error();
    app.emit(kFirstSyncEvent, end);
  }).detach();
}

}  // namespace connectors
