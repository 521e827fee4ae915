/*
 * Turns folder changes into work on the calling thread. Up to three watchers send one-byte codes
 * into a shared channel; `next_batch` gathers a burst of them into one vector, and the loop in
 * `run_file_watcher` runs each needed reaction once per batch. Set-up order matters: the channel
 * comes first, a folder is created before it is watched, and requests are processed once before
 * the loop starts. The options can replace the clock, the watchers and the reactions.
 */
#include "shell/file_watcher.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "bridge_files/bridge_files.h"
#include "connectors/imessage_commands.h"
#include "native_messaging/declarations.h"
#include "paths.h"
#include "shell/ingest_pass.h"
#include "core/settings_commands.h"
#include "velto/log.h"
#include "velto/private_files.h"

namespace velto_app {

namespace {

namespace fs = std::filesystem;
constexpr const char* kTarget = "file_watcher";

bool imessage_enabled(AppHandle& app) {
  AppState* state = app.states().app_state();
  if (!state) return false;
  // Only the exact text "true" switches it on; a missing setting counts as off.
  auto value =
      with_store(*state, [](velto::Db& db) { return settings_commands::get_setting(db, "imessage_enabled"); });
  return value && *value == "true";
}

// The user's Messages folder, only where the home and that folder exist.
std::optional<fs::path> messages_folder() {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return std::nullopt;
  fs::path folder = fs::path(home) / "Library" / "Messages";
  std::error_code ec;
  // The `error_code` overload does not throw, so a folder that cannot be examined is handled like
  // an absent one.
  if (!fs::is_directory(folder, ec)) {
    velto::log::debug(kTarget, "no Messages folder at {}", folder.string());
    return std::nullopt;
  }
  return folder;
}

// The codes of one batch, in arrival order; none when the stop came first.
// The channel waits on `clock`.
std::optional<std::vector<uint8_t>> next_batch(std::stop_token stop, velto_app::platform::CodeChannel& channel,
                                               velto::Clock& clock, const FileWatcherOptions& o) {
  auto first = channel.receive(stop);
  if (!first) return std::nullopt;
  std::vector<uint8_t> batch{*first};
  // Fixed once, at the first code, while the quiet deadline below moves with each new one. With
  // the default 2500 and 10000 ms, codes at 0, 2000, 4000, 6000 and 8000 would push the quiet
  // deadline to 10500, but the batch closes at 10000 with five codes.
  const auto closes_at = clock.now() + o.cap;
  for (;;) {
    const auto deadline = std::min(clock.now() + o.quiet, closes_at);
    auto code = channel.receive_until(stop, deadline);
    // Checked before the code is looked at, so a stop drops the half-gathered batch instead of
    // handing it on for one more pass.
    if (stop.stop_requested()) return std::nullopt;
    if (!code) return batch;
    batch.push_back(*code);
  }
}

}  // namespace

void run_file_watcher(std::stop_token stop, AppHandle& app, const FileWatcherOptions& o) {
  auto& watches = o.watches ? *o.watches : velto_app::platform::inotify_watch_factory();
  auto declare = [&] { o.declare_requests ? o.declare_requests(app) : native_messaging::process_declare_requests(app); };
  auto refresh = [&] { o.refresh_imessage ? o.refresh_imessage() : connectors::imessage::refresh_imessage_to_db(); };
  auto ingest = [&] { o.ingest ? o.ingest(app) : ingest_and_emit(app); };

  // 1. The channel outlives the watchers, which are declared after it.
  velto::Clock own_clock;
  velto::Clock& clock = o.clock ? *o.clock : own_clock;
  velto_app::platform::CodeChannel channel(clock);
  const fs::path base = velto_home();
  const fs::path events = bridge_files::events_dir(base), requests = bridge_files::requests_dir(base);
  // Private like the base folder itself: they carry the bridge's requests and signals.
  (void)velto::create_private_directories(events);

  // 2-3. events/
  auto events_watch = watches.create(channel, kEventsCode);
  if (!events_watch) {
    velto::log::error(kTarget, "event watcher init failed: {}", events_watch.error());
    return;
  }
  // A folder that is a link is not watched: what changes there is not Velto's.
  if (auto real = bridge_files::open_kept_folder(events); !real)
    velto::log::error(kTarget, "event watch failed: {}", real.error());
  else if (auto r = (*events_watch)->watch(events); !r)
    velto::log::error(kTarget, "event watch failed ({}): {}", events.string(), r.error());

  // 4. Library/Messages, which needs Full Disk Access to be read.
  std::unique_ptr<velto_app::platform::FolderWatcher> messages_watch;
  // A watcher is kept only once its watch succeeds; moving it to the outer pointer lets it live
  // past this block. Failing here costs only the Messages source.
  if (auto folder = messages_folder()) {
    if (auto w = watches.create(channel, kMessagesCode)) {
      if (auto r = (*w)->watch(*folder))
        messages_watch = std::move(*w);
      else
        velto::log::warn(kTarget, "messages watch unavailable (Full Disk Access?): {}", r.error());
    }
  }

  // 5. requests/
  (void)velto::create_private_directories(requests);
  std::unique_ptr<velto_app::platform::FolderWatcher> requests_watch;
  if (auto w = watches.create(channel, kRequestsCode); !w) {
    velto::log::warn(kTarget, "requests watcher init failed: {}", w.error());
  } else {
    requests_watch = std::move(*w);
    if (auto real = bridge_files::open_kept_folder(requests); !real)
      velto::log::warn(kTarget, "requests watch failed: {}", real.error());
    else if (auto r = requests_watch->watch(requests); !r)
      velto::log::warn(kTarget, "requests watch failed ({}): {}", requests.string(), r.error());
  }

  // 6-7.
  velto::log::info(kTarget, "File watcher armed (event-driven): {}", events.string());
  // Run after the watches are armed: a request that arrives in between still leaves a code in the
  // channel, so the loop gets to it.
  declare();

  // 8.
  while (auto batch = next_batch(stop, channel, clock, o)) {
    // Duplicates collapse here: codes {2, 0, 2} give one declare and one ingest, {2, 2} only a
    // declare.
    if (std::ranges::find(*batch, kRequestsCode) != batch->end()) declare();
    if (std::ranges::any_of(*batch, [](uint8_t c) { return c != kRequestsCode; })) {
      // The setting is read again for each batch, so a change applies without restarting the
      // thread. The refresh precedes the ingest so that the snapshot sent to the page can include
      // the new messages.
      if (std::ranges::find(*batch, kMessagesCode) != batch->end() && imessage_enabled(app)) refresh();
      ingest();
    }
  }
}

void start_file_watcher(std::stop_token stop, AppHandle& app) { run_file_watcher(stop, app, {}); }

}  // namespace velto_app
