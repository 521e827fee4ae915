// The desktop application's managed state and its handle. AppState holds the one
// long-lived store connection; SidecarState and WhatsAppState hold the clients of the
// resident programs. The setup step registers each once, in that order, before any command
// or thread runs, and never replaces them; after that they are read from any thread.
// No code path holds two of the three locks at once. Each lock is a Guarded's: clang's
// -Wthread-safety checks its own members, while this rule and the value behind a moved Lock
// stay beyond what it can follow.
#pragma once

#include <atomic>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/guarded.h"
#include "velto/db.h"
#include "velto/json.h"
#include "velto/result.h"

namespace velto_app {

class AppHandle;

// A resident program that the desktop starts and must stop at exit. The intelligence
// program's and the WhatsApp sidecar's clients are reached through these.
class SidecarClient {
 public:
  virtual ~SidecarClient() = default;
  virtual void kill() = 0;
};
class WhatsAppClient {
 public:
  virtual ~WhatsAppClient() = default;
  virtual void kill() = 0;
};

struct AppState {
  explicit AppState(velto::Db db) : db(std::move(db)) {}
  Guarded<velto::Db> db;
};

struct SidecarState {
  explicit SidecarState(AppHandle& app) : app(app) {}
  AppHandle& app;
  Guarded<std::shared_ptr<SidecarClient>> client;
};

struct WhatsAppState {
  WhatsAppState(AppHandle& app, bool keep_running) : app(app), keep_running(keep_running) {}
  AppHandle& app;
  Guarded<std::shared_ptr<WhatsAppClient>> client;
  std::atomic<bool> keep_running;
};

class ManagedStates {
 public:
  // Each registers once; a second registration is refused (returns false).
  bool manage(std::unique_ptr<AppState> s);
  bool manage(std::unique_ptr<SidecarState> s);
  bool manage(std::unique_ptr<WhatsAppState> s);

  // Null until registered.
  AppState* app_state() const { return app_.load(std::memory_order_acquire); }
  SidecarState* sidecar_state() const { return sidecar_.load(std::memory_order_acquire); }
  WhatsAppState* whatsapp_state() const { return whatsapp_.load(std::memory_order_acquire); }

 private:
  std::unique_ptr<AppState> app_owned_;
  std::unique_ptr<SidecarState> sidecar_owned_;
  std::unique_ptr<WhatsAppState> whatsapp_owned_;
  std::atomic<AppState*> app_{nullptr};
  std::atomic<SidecarState*> sidecar_{nullptr};
  std::atomic<WhatsAppState*> whatsapp_{nullptr};
};

// What commands and threads reach the application through: events to the page, the
// window, restart and exit. The window implements it with the toolkit; the headless
// harness writes events to its output. emit may be called from any thread.
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Sends an event to the page; a failure is ignored. A null payload sends no payload.
  virtual void emit(std::string_view event, const velto::Json& payload) = 0;
  // Shows, unminimizes and focuses the window "main"; each step's failure is ignored.
  virtual void show_main_window() = 0;
  // The window "main" step by step, for the tray's toggle; without a window they do nothing.
  virtual bool main_window_visible() { return false; }
  virtual void hide_main_window() {}
  virtual void show_and_focus_main_window() {}
  // Restarts the process in place (never returns when it succeeds).
  virtual void restart() = 0;
  // Ends the event loop; the process then exits with the code.
  virtual void exit(int code) = 0;

  ManagedStates& states() { return states_; }

 private:
  ManagedStates states_;
};

// "Lock error: " and the cause: the text every command answers for a poisoned state lock.
std::string lock_error(std::string_view cause);

// The shared store connection, locked; a lock failure is the lock_error text.
velto::Result<Guarded<velto::Db>::Lock> lock_store(AppState& state);

// fn's answer on the locked shared connection, or the lock_error text. The way to call a
// command that takes the connection when only the AppState is at hand.
template <class F>
auto with_store(AppState& state, F&& fn) -> std::invoke_result_t<F, velto::Db&> {
  auto db = lock_store(state);
  if (!db) return velto::fail(std::move(db.error()));
  return std::forward<F>(fn)(**db);
}

// The end of the event loop: stop the resident programs. The WhatsApp keep-running flag is
// cleared first, so its supervisor stops restarting it; a poisoned lock skips that kill.
// Then every resident child still running is ended (SIGTERM, then SIGKILL).
void kill_resident_programs(ManagedStates& states);

}  // namespace velto_app
