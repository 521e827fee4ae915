#include "connectors/whatsapp_commands.h"

#include <filesystem>
#include <system_error>

#include "local_state/connections.h"
#include "paths.h"
#include "core/background.h"
#include "velto/folder.h"
#include "velto/log.h"

namespace connectors::whatsapp {

using velto::fail;
using velto::Json;
using velto::Result;
using ClientSlot = velto_app::Guarded<std::shared_ptr<velto_app::WhatsAppClient>>::Lock;

namespace {

constexpr std::string_view kLog = "app_lib::whatsapp";

std::shared_ptr<WhatsAppClient> held_client(const ClientSlot& slot) {
  return std::dynamic_pointer_cast<WhatsAppClient>(*slot);
}

// Under the held client lock: the running client, or a newly started one.
Result<std::shared_ptr<WhatsAppClient>> running_or_started(velto_app::WhatsAppState& state, ClientSlot& slot) {
  auto current = held_client(slot);
  if (current && current->alive()) return current;
  // Never two sidecars on one data folder: the stopped one is ended before the next starts.
  if (current) current->end();
  auto started = WhatsAppClient::spawn(state.app);
  if (!started) return fail(std::move(started.error()));
  *slot = *started;
  return *started;
}

// Empties the slot, killing what it held; the lock's error when it is poisoned.
velto::Status kill_held(velto_app::WhatsAppState& state) {
  auto slot = state.client.lock();
  if (!slot) return fail(velto_app::lock_error(slot.error()));
  if (**slot) (**slot)->kill();
  (*slot)->reset();
  return {};
}

// The folder `sub` of whatsapp/ ("" for all of it). Nothing is followed: a folder on the
// way that is a link is left, and logged.
void remove_folder(std::string_view sub) {
  const std::filesystem::path wa = velto_app::velto_home() / "whatsapp";
  if (!sub.empty()) {
    auto real = velto::open_folder(wa, false);
    if (!real) {
      if (real.error().kind != velto::FolderRefusal::missing) velto::log::warn(kLog, "remove: {}", real.error().text);
      return;
    }
  }
  if (auto r = velto::remove_tree(sub.empty() ? wa : wa / sub); !r) velto::log::warn(kLog, "remove: {}", r.error());
}

bool held_and_alive(velto_app::WhatsAppState& state) {
  auto slot = state.client.lock();
  if (!slot) return false;
  auto client = held_client(*slot);
  return client && client->alive();
}

}  // namespace

Result<std::shared_ptr<WhatsAppClient>> whatsapp_client(velto_app::WhatsAppState& state) {
  auto slot = state.client.lock();
  if (!slot) return fail(velto_app::lock_error(slot.error()));
  if (!state.keep_running.load()) return fail(std::string("WhatsApp is disconnected"));
  return running_or_started(state, *slot);
}

Result<std::shared_ptr<WhatsAppClient>> connect_whatsapp_client(velto_app::WhatsAppState& state) {
  state.keep_running.store(true);
  return whatsapp_client(state);
}

void mark_whatsapp_reconnecting(velto_app::AppHandle& app) {
  if (auto* s = app.states().app_state()) {
    if (auto db = s->db.lock()) (void)local_state::mark_connection_reconnecting(**db, "whatsapp");
  }
  app.emit("whatsapp-status",
           Json{{"type", "connection"}, {"data", {{"state", "connecting"}, {"reason", "sidecar_restarting"}}}});
}

std::optional<std::chrono::milliseconds> Supervisor::look(bool keep_running, bool alive, velto::Clock::time_point now) {
  if (!keep_running) {
    backoff_ = timing_.first_backoff;
    started_.reset();
    return std::nullopt;
  }
  if (alive) {
    if (!started_) started_ = now;
    if (now - *started_ >= timing_.uptime_reset) backoff_ = timing_.first_backoff;
    return std::nullopt;
  }
  started_.reset();
  return backoff_;
}

void Supervisor::restarted(bool ok, velto::Clock::time_point now) {
  if (ok) started_ = now;
  else started_.reset();
  backoff_ = std::min(std::max(backoff_, timing_.first_backoff) * 2, timing_.max_backoff);
}

void supervise(std::stop_token stop, velto_app::AppHandle& app, SupervisorTiming timing, velto::Clock* given) {
  velto::Clock own_clock;
  velto::Clock& clock = given ? *given : own_clock;
  const auto wait = [&](std::chrono::milliseconds length) {
    return clock.wait_for(stop, length) != velto::Clock::Woke::Stopped;
  };
  Supervisor supervisor(timing);
  while (wait(timing.tick)) {
    auto* state = app.states().whatsapp_state();
    if (!state) return;
    const bool keep = state->keep_running.load();
    auto backoff = supervisor.look(keep, keep && held_and_alive(*state), clock.now());
    if (!backoff) {
      // A diagnostic of each quiet look; it also tells a test that a look has passed.
      velto::log::debug(kLog, "WhatsApp supervisor: nothing to restart");
      continue;
    }
    mark_whatsapp_reconnecting(app);
    velto::log::warn(kLog, "WhatsApp sidecar stopped; restarting in {} second(s)",
                     std::chrono::duration_cast<std::chrono::seconds>(*backoff).count());
    if (!wait(*backoff)) return;
    // A disconnect during the back-off: no restart, and the back-off stays as it was.
    if (!state->keep_running.load()) continue;
    auto client = whatsapp_client(*state);
    if (client) velto::log::info(kLog, "WhatsApp sidecar restarted");
    else velto::log::warn(kLog, "WhatsApp sidecar restart failed: {}", client.error());
    supervisor.restarted(client.has_value(), clock.now());
  }
}

Result<std::jthread> start_whatsapp_supervisor(velto_app::AppHandle& app) {
  return velto_app::start_loop([&app](std::stop_token stop) { supervise(stop, app); });
}

Result<std::string> whatsapp_connect(velto_app::WhatsAppState& wa, velto_app::AppState& state) {
  {
    auto db = state.db.lock();
    if (!db) return fail(velto_app::lock_error(db.error()));
    if (auto declared = local_state::ensure_declared(**db, "whatsapp", "local", "WhatsApp"); !declared)
      return fail(std::move(declared.error()));
  }
  if (auto client = connect_whatsapp_client(wa); !client) return fail(std::move(client.error()));
  return std::string("connecting");
}

Result<std::string> whatsapp_relink(velto_app::WhatsAppState& wa) {
  wa.keep_running.store(false);
  if (auto killed = kill_held(wa); !killed) return fail(std::move(killed.error()));
  remove_folder("auth");
  if (auto client = connect_whatsapp_client(wa); !client) return fail(std::move(client.error()));
  return std::string("relinking");
}

velto::Status whatsapp_unlink(velto_app::WhatsAppState& wa, velto_app::AppState& state) {
  wa.keep_running.store(false);
  std::shared_ptr<WhatsAppClient> client;
  {
    auto slot = wa.client.lock();
    if (!slot) return fail(velto_app::lock_error(slot.error()));
    client = held_client(*slot);
  }
  // The logout may take its whole time-out: the status and the senders must not wait
  // behind it. The client stays held meanwhile, so no second sidecar starts on its folder.
  if (client) (void)client->request("logout", Json::object(), kLogoutTimeout);
  if (auto killed = kill_held(wa); !killed) return fail(std::move(killed.error()));
  remove_folder("");
  auto db = state.db.lock();
  if (!db) return fail(velto_app::lock_error(db.error()));
  (void)local_state::disconnect_whatsapp_connections(**db);
  return {};
}

velto::Status whatsapp_disconnect(velto_app::WhatsAppState& wa) {
  wa.keep_running.store(false);
  return kill_held(wa);
}

Result<std::string> whatsapp_status(velto_app::WhatsAppState& wa) {
  auto slot = wa.client.lock();
  if (!slot) return fail(velto_app::lock_error(slot.error()));
  auto client = held_client(*slot);
  if (client && client->alive()) return std::string("running");
  // A sidecar that cannot be found would never start: say so rather than "stopped".
  if (auto program = sidecar_program(); !program) return fail(std::move(program.error()));
  return std::string("stopped");
}

Result<Json> whatsapp_fetch_history(const std::string& conversation_id, std::optional<uint32_t> count,
                                    velto_app::WhatsAppState& wa) {
  auto client = whatsapp_client(wa);
  if (!client) return fail(std::move(client.error()));
  return (*client)->request("fetch_history",
                            Json{{"conversationId", conversation_id}, {"count", count.value_or(kDefaultHistoryCount)}},
                            kFetchHistoryTimeout);
}

}  // namespace connectors::whatsapp
