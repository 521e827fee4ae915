#include "core/app_state.h"

#include <string>

#include "velto/resident_process.h"

namespace velto_app {

// Every member instantiated, so clang's thread-safety analysis checks the whole of Guarded
// (it looks only at the members a translation unit instantiates).
template class Guarded<velto::Db>;

namespace {
template <class T>
bool manage_once(std::unique_ptr<T>& owned, std::atomic<T*>& slot, std::unique_ptr<T> s) {
  if (!s || slot.load(std::memory_order_acquire)) return false;
  owned = std::move(s);
  slot.store(owned.get(), std::memory_order_release);
  return true;
}
}  // namespace

bool ManagedStates::manage(std::unique_ptr<AppState> s) { return manage_once(app_owned_, app_, std::move(s)); }
bool ManagedStates::manage(std::unique_ptr<SidecarState> s) {
  return manage_once(sidecar_owned_, sidecar_, std::move(s));
}
bool ManagedStates::manage(std::unique_ptr<WhatsAppState> s) {
  return manage_once(whatsapp_owned_, whatsapp_, std::move(s));
}

std::string lock_error(std::string_view cause) { return "Lock error: " + std::string(cause); }

velto::Result<Guarded<velto::Db>::Lock> lock_store(AppState& state) {
  auto db = state.db.lock();
  if (!db) return velto::fail(lock_error(db.error()));
  return std::move(*db);
}

void kill_resident_programs(ManagedStates& states) {
  if (auto* sidecar = states.sidecar_state()) {
    if (auto held = sidecar->client.lock(); held && **held) (**held)->kill();
  }
  if (auto* wa = states.whatsapp_state()) {
    wa->keep_running.store(false, std::memory_order_release);
    if (auto held = wa->client.lock(); held && **held) (**held)->kill();
  }
  // And every other child still running: released clients, one behind a poisoned lock.
  velto::ResidentProcess::end_all();
}

}  // namespace velto_app
