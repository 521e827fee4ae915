// Keeping the WhatsApp sidecar running while the user wants it: the one way to obtain a
// running client, the supervisor thread that restarts a stopped sidecar with a back-off,
// and the page's WhatsApp commands. All go through WhatsAppState; no path holds its client
// lock and the store lock at once, nor its client lock while a request to the sidecar is
// under way. Commands run on the window's command workers, side by side; the supervisor on
// its own thread. Only the user's connect and relink set keep_running: a disconnect or an
// unlink holds until one of them.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "connectors/whatsapp.h"
#include "core/app_state.h"
#include "velto/clock.h"
#include "velto/json.h"
#include "velto/result.h"

namespace connectors::whatsapp {

// The held running client, or a new one in place of a stopped one (which is ended first,
// then released). After the user disconnected or unlinked (keep_running clear) it answers
// "WhatsApp is disconnected" and starts nothing. The flag is read and the sidecar started
// under the client lock, so two callers never start two sidecars, and one that an unlink
// did not refuse is the one it logs out. A failed start keeps what was held.
velto::Result<std::shared_ptr<WhatsAppClient>> whatsapp_client(velto_app::WhatsAppState& state);
// The user's connect: sets keep_running, then whatsapp_client.
velto::Result<std::shared_ptr<WhatsAppClient>> connect_whatsapp_client(velto_app::WhatsAppState& state);

// Marks the WhatsApp connections reconnecting and tells the page a restart is coming.
void mark_whatsapp_reconnecting(velto_app::AppHandle& app);

struct SupervisorTiming {
  std::chrono::milliseconds tick{std::chrono::seconds(1)};
  std::chrono::milliseconds first_backoff{std::chrono::seconds(1)};
  std::chrono::milliseconds max_backoff{std::chrono::seconds(60)};
  std::chrono::milliseconds uptime_reset{std::chrono::seconds(30)};
};

// The supervisor's decisions, apart from its sleeping and starting.
class Supervisor {
 public:
  explicit Supervisor(SupervisorTiming timing = {}) : timing_(timing), backoff_(timing.first_backoff) {}
  // One look at the sidecar: the back-off to sleep before a restart, or none.
  std::optional<std::chrono::milliseconds> look(bool keep_running, bool alive, velto::Clock::time_point now);
  // After a restart was tried: doubles the back-off, at most the maximum.
  void restarted(bool ok, velto::Clock::time_point now);
  std::chrono::milliseconds backoff() const { return backoff_; }

 private:
  SupervisorTiming timing_;
  std::chrono::milliseconds backoff_;
  std::optional<velto::Clock::time_point> started_;
};

// The supervisor loop, every tick until stopped or until WhatsAppState is gone; its waits
// run on `clock` (none: a monotonic clock of its own).
void supervise(std::stop_token stop, velto_app::AppHandle& app, SupervisorTiming timing = {},
               velto::Clock* clock = nullptr);
// Fails with "failed to spawn thread".
velto::Result<std::jthread> start_whatsapp_supervisor(velto_app::AppHandle& app);

// The page's commands.
velto::Result<std::string> whatsapp_connect(velto_app::WhatsAppState& wa, velto_app::AppState& state);
velto::Result<std::string> whatsapp_relink(velto_app::WhatsAppState& wa);
velto::Status whatsapp_unlink(velto_app::WhatsAppState& wa, velto_app::AppState& state);
velto::Status whatsapp_disconnect(velto_app::WhatsAppState& wa);
// "running", else "stopped"; when stopped and the sidecar cannot be found, the lookup's error.
velto::Result<std::string> whatsapp_status(velto_app::WhatsAppState& wa);
inline constexpr uint32_t kDefaultHistoryCount = 20;
velto::Result<velto::Json> whatsapp_fetch_history(const std::string& conversation_id, std::optional<uint32_t> count,
                                                  velto_app::WhatsAppState& wa);

}  // namespace connectors::whatsapp
