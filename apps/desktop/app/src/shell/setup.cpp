#include "shell/setup.h"

#include <filesystem>
#include <system_error>

#include "connectors/whatsapp_commands.h"
#include "local_state/connections.h"
#include "local_state/open.h"
#include "local_state/repairs.h"
#include "native_messaging/install.h"
#include "paths.h"
#include "shell/deep_links.h"
#include "shell/maintenance.h"
#include "shell/settings_commands.h"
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
}  // namespace

velto::Result<ShellThreads> run_setup(AppHandle& app, const SetupHooks& hooks) {
  // 1. The data folder; the store's opening creates it too, so a failure here says nothing.
  (void)ensure_data_dir();

  // 2. The bundled agent server into bin/; only logged either way.
  install_bundled_mcp_logged();

  // 3. The store.
  auto db = local_state::init();
  if (!db) return velto::fail("Failed to initialize database: " + db.error());
  // The repairs over every row run here, where no delivery waits for them.
  if (auto r = local_state::repair_whole_store(*db); !r) velto::log::error(kTarget, "Store repair failed: {}", r.error());

  // 4-6. The managed states, in this order.
  app.states().manage(std::make_unique<AppState>(std::move(*db)));
  app.states().manage(std::make_unique<SidecarState>(app));
  std::error_code ec;
  // Any kind of entry counts, a dangling link included.
  bool wa_auth = std::filesystem::exists(std::filesystem::symlink_status(velto_home() / "whatsapp" / "auth" / "creds.json", ec));
  app.states().manage(std::make_unique<WhatsAppState>(app, wa_auth));

  // 7. The WhatsApp supervisor, also without a window: it idles until the sidecar is wanted.
  ShellThreads threads;
  auto supervisor = whatsapp::start_whatsapp_supervisor(app);
  if (!supervisor) return velto::fail(supervisor.error());
  threads.threads.push_back(std::move(*supervisor));

  // 8. With saved credentials, the declared connection and the sidecar. A failed declaration
  // is not looked at; a failed start leaves the supervisor trying.
  if (wa_auth) {
    if (auto db = app.states().app_state()->db.lock())
      (void)local_state::ensure_declared(**db, "whatsapp", "local", "WhatsApp");
    if (auto client = whatsapp::whatsapp_client(*app.states().whatsapp_state()))
      velto::log::info(kTarget, "WhatsApp auto-reconnected (auth present)");
    else
      velto::log::warn(kTarget, "WhatsApp auto-reconnect skipped: {}", client.error());
  }

  // 9. The tray.
  if (hooks.create_tray) {
    if (auto tray = hooks.create_tray(app); !tray) velto::log::error(kTarget, "Tray init failed: {}", tray.error());
  }

  // 10. Deep links: only a window takes them, and only then is `app` the scheme's handler.
  if (hooks.attach_deep_links) {
    if (auto r = register_url_scheme(app_program_beside_self()); !r)
      velto::log::warn(kTarget, "velto: link handler not registered: {}", r.error());
    hooks.attach_deep_links(app);
  }

  // 11-14. The file watcher and the three periodic threads.
  if (hooks.start_threads) {
    if (auto r = start_threads(app, hooks.passes, threads); !r) return velto::fail(r.error());
  }

  // 15. The native-messaging host for the built-in extension; only logged either way.
  if (auto installed = native_messaging::install_manifest(kBuiltInExtensionId))
    velto::log::info(kTarget, "Native messaging host registered for {}", kBuiltInExtensionId);
  else
    velto::log::warn(kTarget, "NM host registration failed: {}", installed.error());
  return threads;
}

}  // namespace velto_app
