#include "shell/setup.h"

#include <sqlite3.h>

#include <filesystem>
#include <system_error>

#include "commands/executor.h"
#include "connectors/whatsapp_commands.h"
#include "local_state/connections.h"
#include "local_state/open.h"
#include "local_state/repairs.h"
#include "native_messaging/install.h"
#include "paths.h"
#include "shell/deep_links.h"
#include "shell/ingest_pass.h"
#include "shell/maintenance.h"
#include "core/settings_commands.h"
#include "velto/log.h"

namespace velto_app {

namespace {
constexpr const char* kTarget = "setup";

velto::Status start_threads(AppHandle& app, const BackgroundPasses& passes, ShellThreads& out) {
  auto keep = [&](velto::Result<std::jthread> t) -> velto::Status {
    if (!t) return velto::fail(t.error());
    out.threads.push_back(std::move(*t));
    return {};
  };
  if (passes.file_watcher) {
    auto watcher = passes.file_watcher;
    if (auto r = keep(start_loop([watcher, &app](std::stop_token stop) { watcher(stop, app); })); !r) return r;
  }
  if (passes.execute_approved_actions) {
    auto pass = passes.execute_approved_actions;
    auto r = keep(start_periodic({"approved-action executor", kExecutorFirstWait, [] { return std::chrono::milliseconds(kExecutorPeriod); },
                                  [pass, &app] { pass(app); }}));
    if (!r) return r;
  }
  if (passes.refresh_notifications) {
    auto pass = passes.refresh_notifications;
    auto r = keep(start_periodic({"notification poller", kNotifPollFirstWait,
                                  [&app] { return std::chrono::milliseconds(settings_commands::notif_poll_wait(app)); },
                                  [pass, &app] { pass(app); }}));
    if (!r) return r;
  }
  if (passes.periodic_sync) {
    auto pass = passes.periodic_sync;
    auto r = keep(start_periodic({"periodic sync", kPeriodicSyncFirstWait,
                                  [&app] { return std::chrono::milliseconds(settings_commands::sync_wait(app)); },
                                  [pass, &app] { pass(app); }}));
    if (!r) return r;
  }
  return {};
}

// The repairs over every row, on a connection of their own so that no command waits for the
// shared one meanwhile; the page hears of what they changed as it hears of an ingest.
void repair_store_and_emit(AppHandle& app) {
  auto db = local_state::init();
  if (!db) {
    velto::log::error(kTarget, "Store repair failed: {}", db.error());
    return;
  }
  const auto before = sqlite3_total_changes64(db->handle());
  if (auto r = local_state::repair_whole_store(*db); !r) {
    velto::log::error(kTarget, "Store repair failed: {}", r.error());
    return;
  }
  if (sqlite3_total_changes64(db->handle()) == before) return;
  emit_snapshot(app, *db);
}

// What no answer to the page waits for, in its order: the bundled agent server into bin/,
// the scheme's handler (only with a window), the native-messaging host for the built-in
// extension (each only logged), then the store's repairs.
void work_after_first_snapshot(AppHandle& app, bool register_scheme, bool register_host) {
  install_bundled_mcp_logged();
  if (register_scheme) {
    if (auto r = register_url_scheme(app_program_beside_self()); !r)
      velto::log::warn(kTarget, "velto: link handler not registered: {}", r.error());
  }
  if (register_host) {
    if (auto installed = native_messaging::install_manifest(kBuiltInExtensionId))
      velto::log::info(kTarget, "Native messaging host registered for {}", kBuiltInExtensionId);
    else
      velto::log::warn(kTarget, "NM host registration failed: {}", installed.error());
  }
  repair_store_and_emit(app);
}
}  // namespace

velto::Result<ShellThreads> run_setup(AppHandle& app, const SetupHooks& hooks) {
  // 1. The data folder; the store's opening creates it too, so a failure here says nothing.
  (void)ensure_data_dir();

  // 2. The store. Its repairs over every row wait for the page's first snapshot.
  auto db = local_state::init();
  if (!db) return velto::fail("Failed to initialize database: " + db.error());

  // 3-5. The managed states, in this order.
  app.states().manage(std::make_unique<AppState>(std::move(*db)));
  app.states().manage(std::make_unique<SidecarState>(app));
  std::error_code ec;
  // Any kind of entry counts, a dangling link included.
  bool wa_auth = std::filesystem::exists(std::filesystem::symlink_status(velto_home() / "whatsapp" / "auth" / "creds.json", ec));
  app.states().manage(std::make_unique<WhatsAppState>(app, wa_auth));

  // A send that an earlier process left "executing" is settled before any thread can look.
  if (hooks.start_threads) {
    if (auto db = app.states().app_state()->db.lock()) {
      auto settled = commands::settle_interrupted_sends(**db);
      if (!settled) velto::log::error(kTarget, "Interrupted sends not settled: {}", settled.error());
      else if (*settled) velto::log::warn(kTarget, "{} send(s) interrupted by the last stop marked failed", *settled);
    }
  }

  // 6. The WhatsApp supervisor, also without a window: it idles until the sidecar is wanted.
  ShellThreads threads;
  auto supervisor = connectors::whatsapp::start_whatsapp_supervisor(app);
  if (!supervisor) return velto::fail(supervisor.error());
  threads.threads.push_back(std::move(*supervisor));

  // 7. With saved credentials, the declared connection and the sidecar. A failed declaration
  // is not looked at; a failed start leaves the supervisor trying.
  if (wa_auth) {
    if (auto db = app.states().app_state()->db.lock())
      (void)local_state::ensure_declared(**db, "whatsapp", "local", "WhatsApp");
    if (auto client = connectors::whatsapp::whatsapp_client(*app.states().whatsapp_state()))
      velto::log::info(kTarget, "WhatsApp auto-reconnected (auth present)");
    else
      velto::log::warn(kTarget, "WhatsApp auto-reconnect skipped: {}", client.error());
  }

  // 8. The tray.
  if (hooks.create_tray) {
    if (auto tray = hooks.create_tray(app); !tray) velto::log::error(kTarget, "Tray init failed: {}", tray.error());
  }

  // 9. Deep links: only a window takes them (and only then, after the first snapshot, is
  // `app` made the scheme's handler).
  if (hooks.attach_deep_links) hooks.attach_deep_links(app);

  // 10-13. The file watcher and the three periodic threads.
  if (hooks.start_threads) {
    if (auto r = start_threads(app, hooks.passes, threads); !r) return velto::fail(r.error());
  }

  // 14. Without a page to wait for, what waits for its first snapshot runs now.
  if (!hooks.defer_until_first_snapshot) {
    work_after_first_snapshot(app, static_cast<bool>(hooks.attach_deep_links), hooks.register_browser_host);
    if (hooks.after_first_snapshot_work) hooks.after_first_snapshot_work();
  }
  return threads;
}

velto::Status run_after_first_snapshot(AppHandle& app, const SetupHooks& hooks, ShellThreads& threads) {
  const bool register_scheme = static_cast<bool>(hooks.attach_deep_links);
  const bool register_host = hooks.register_browser_host;
  auto t = start_loop([&app, register_scheme, register_host, done = hooks.after_first_snapshot_work](std::stop_token) {
    work_after_first_snapshot(app, register_scheme, register_host);
    velto::log::debug(kTarget, "Start-up work after the first snapshot done");
    if (done) done();
  });
  if (!t) return velto::fail(t.error());
  threads.threads.push_back(std::move(*t));
  return {};
}

}  // namespace velto_app
