/*
 * Turns the page's requests into JSON commands queued for browser profiles. Ping, reload and
 * platform fetches go straight to the profile given; the others look up a source under the
 * AppState lock, refuse a missing or "local" one, and queue before the lock is released. A
 * returned text therefore means queued, not carried out. The last two functions queue nothing:
 * they start a desktop program through spawn_detached and report only whether it started.
 */
#include "native_messaging/extension_requests.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "local_state/connections.h"
#include "local_state/later_activity.h"
#include "native_messaging/action_routing.h"
#include "native_messaging/outbox.h"
#include "velto/home.h"

extern char** environ;

namespace velto_app::native_messaging {

namespace fs = std::filesystem;
using velto::fail;
using velto::Json;
using velto::Result;

namespace {

std::string no_browser(std::string_view platform) {
  return fmt::format("No connected browser fulfills {} — open it and connect first.", platform);
}

// A usable source: one that names a browser profile other than this computer.
bool usable(const std::optional<ActiveSource>& source) { return source && source->profile != "local"; }

// Keeps the key in the command with a null value when there is no text, instead of leaving it out.
Json text_or_null(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

int spawn_detached(const std::string& program, const std::vector<std::string>& args) {
  // Holds borrowed pointers into program and args, ended by the null that posix_spawnp needs; the
  // casts only satisfy its signature.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Opens /dev/null onto each standard descriptor in the child, so it neither reads from nor
  // writes to this process's streams.
  for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&fa, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A new session detaches the child from this process's terminal and process group, so signals
  // sent to that group do not reach it.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  // posix_spawnp searches PATH and returns the error number itself instead of setting errno, so rc
  // can be handed to strerror or compared with ENOENT.
  const int rc = ::posix_spawnp(&pid, program.c_str(), &fa, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return rc;
  // Without a wait the ended child would stay a zombie. The thread captures pid by value because
  // it outlives this call; it waits again after an interrupting signal and stops on any other
  // result.
  std::thread([pid] {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return 0;
}

// The profile is not looked up, so this needs neither the store nor its lock.
Result<std::string> ping_extension(const std::string& profile_id) {
  return queue_extension_command(profile_id, Json{{"type", "ping"}});
}

Result<std::string> reload_extension(const std::string& profile_id) {
  return queue_extension_command(profile_id, Json{{"type", "reload"}});
}

Result<std::string> request_extension_fetch(const std::string& profile_id, const std::vector<std::string>& platforms) {
  return queue_extension_command(profile_id, Json{{"type", "sync_request"}, {"platforms", platforms}});
}

Result<std::string> request_conversation_fetch(AppState& state, const std::string& platform,
                                               const std::string& conversation_id) {
  // Stays locked until the command is queued, so the connection cannot change through this lock
  // between choice and queueing.
  auto db = state.db.lock();
  if (!db) return fail(lock_error(db.error()));
  // The conversation's own connection decides; only a conversation without one falls back
  // to the platform's, so a fetch never goes through another account's browser.
  auto owner = conversation_connection(**db, platform, conversation_id);
  if (!owner) return fail(owner.error());
  auto source = active_source(**db, platform, *owner);
  if (!source) return fail(source.error());
  // A conversation whose own connection has no browser source is refused here, even when another
  // account of the platform has one.
  if (!usable(*source)) return fail(no_browser(platform));
  const auto hint = local_state::workspace_hint_for(**db, platform, conversation_id);
  return queue_extension_command((*source)->profile, Json{{"type", "fetch_conversation"},
                                                          {"platform", platform},
                                                          {"conversationId", conversation_id},
                                                          {"workspaceHint", text_or_null(hint)}});
}

Result<std::string> request_later_fetch(AppState& state, const std::optional<std::string>& workspace_hint) {
  auto db = state.db.lock();
  if (!db) return fail(lock_error(db.error()));
  auto source = active_source(**db, "slack", std::nullopt);
  if (!source) return fail(source.error());
  if (!usable(*source)) return fail(no_browser("Slack"));
  // Only an absent hint is looked up; a given one, even empty, is passed on as it is.
  std::optional<std::string> hint = workspace_hint;
  if (!hint) {
    // Asks the connection whose profile was just chosen, so hint and browser belong to the same
    // account.
    auto own = local_state::connection_workspace_hint(**db, (*source)->connection_id);
    if (!own) return fail(own.error());
    hint = *own;
  }
  return queue_extension_command(
      (*source)->profile, Json{{"type", "pull_saved"}, {"platform", "slack"}, {"workspaceHint", text_or_null(hint)}});
}

Result<std::string> request_activity_fetch(AppState& state) {
  auto db = state.db.lock();
  if (!db) return fail(lock_error(db.error()));
  // Unlike a single fetch, the refresh sweeps every workspace: each connection's primary
  // fetcher (any of its sources when it has none), every browser once.
  auto sources = local_state::serving_sources(
      **db, "slack",
      {.order = local_state::SourceOrder::kFetchersOldestFirst, .named_only = true, .skip_local = true},
      "prepare Activity sources: ", "collect Activity sources: ");
  if (!sources) return fail(sources.error());
  std::vector<std::string> profiles;
  for (auto& s : *sources) profiles.push_back(std::move(s.profile));
  if (profiles.empty()) return fail(no_browser("Slack"));
  // Stops at the first failure. With three profiles and a failure at the second, the first keeps
  // its queued command and the third gets none.
  for (const auto& profile : profiles) {
    if (auto q = queue_extension_command(profile, Json{{"type", "sync_request"}, {"platforms", {"slack"}}}); !q)
      return fail(q.error());
  }
  return fmt::format("Queued Slack Activity refresh in {} browser(s)", profiles.size());
}

Result<std::string> open_extension_folder() {
  std::optional<fs::path> found;
  if (auto home = velto::user_home_dir()) {
    // Tried in order below the user's home; the first that exists wins. The error code keeps an
    // unreadable path from throwing, so it counts as not found.
    for (const char* candidate : {"Developer/lunder-brook/velto/apps/extension/.output/chrome-mv3",
                                  "Developer/velto/.output/chrome-mv3"}) {
      std::error_code ec;
      if (fs::exists(*home / candidate, ec)) {
        found = *home / candidate;
        break;
      }
    }
  }
  if (!found) return fail(std::string("Extension build not found. Run 'pnpm build' in apps/extension first."));
  // Zero means xdg-open was started; whether it then managed to open the folder is not seen here.
  if (int rc = spawn_detached("xdg-open", {found->string()}); rc != 0)
    return fail(fmt::format("Failed to open Finder: xdg-open: {}", std::strerror(rc)));
  return "Opened: " + found->string();
}

Result<std::string> open_chrome_extensions() {
  int rc = spawn_detached("google-chrome", {"chrome://extensions"});
  // Chromium is tried only when google-chrome is not installed. Any other error keeps its code and
  // is reported below, and ENOENT after this line means both are missing.
  if (rc == ENOENT) rc = spawn_detached("chromium", {"chrome://extensions"});
  if (rc == ENOENT) return fail(std::string("Failed to open Chrome: neither google-chrome nor chromium is installed"));
  if (rc != 0) return fail(fmt::format("Failed to open Chrome: {}", std::strerror(rc)));
  return std::string("Opened Chrome extensions page");
}

}  // namespace velto_app::native_messaging
