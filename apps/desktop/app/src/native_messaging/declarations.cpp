/*
 * Turns requests to connect a platform into declared connections. process_declare_requests drains
 * the request folder, read_declare_request reduces each text to optional fields, and
 * declare_and_focus does the work, also for callers that have no file. Unreadable input ends up as
 * an absent platform, so it is dropped without an error.
 */
#include "native_messaging/declarations.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>
#include <vector>

#include "bridge_files/bridge_files.h"
#include "local_state/connections.h"
#include "native_messaging/plans.h"
#include "paths.h"
#include "velto/json.h"
#include "velto/log.h"
#include "velto/text.h"

namespace velto_app::native_messaging {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "declare";

constexpr std::array<std::string_view, 13> kCatalogue = {"instagram", "linkedin", "slack",    "whatsapp", "x",
                                                         "messenger", "telegram", "signal",   "tinder",   "imessage",
                                                         "email",     "calendar", "zimo"};

}  // namespace

// The match is exact and case-sensitive: "slack" is known, "Slack" is not.
bool is_catalogue_platform(std::string_view platform) {
  return std::find(kCatalogue.begin(), kCatalogue.end(), platform) != kCatalogue.end();
}

DeclareRequest read_declare_request(const std::optional<std::string>& text) {
  DeclareRequest out;
  if (!text) return out;
  auto body = velto::parse_json(*text);
  if (!body || !body->is_object()) return out;
  out.platform = velto::json_string(*body, "platform");
  // Leaving "default" and the empty text out makes them equal to a request that names no profile.
  if (auto p = velto::json_string(*body, "profileId"); p && !p->empty() && *p != "default") out.profile_id = std::move(p);
  // Blankness is tested on the trimmed text but the label is kept as sent; declare_and_focus trims
  // it.
  if (auto l = velto::json_string(*body, "label"); l && !velto::trim(*l).empty()) out.label = std::move(l);
  return out;
}

void process_declare_requests(AppHandle& app) {
  auto folder = bridge_files::open_kept_folder(bridge_files::requests_dir(velto_home()));
  if (!folder) return;
  // Only regular files are read and removed, so any other entry is left as it is.
  for (const auto& name : velto::folder_names(*folder)) {
    // A file named just ".json" has no extension by the path rules, so it is skipped too.
    if (fs::path(name).extension() != ".json") continue;
    DeclareRequest request =
        read_declare_request(bridge_files::read_kept_file(*folder, name, bridge_files::kMaxDeclareRequest));
    // Consumed whatever it holds, too large included: a request that cannot be understood
    // is never retried.
    velto::remove_regular_file(*folder, name);
    // The file is already gone here, so a declaration that fails is not tried again from it.
    if (request.platform) declare_and_focus(app, *request.platform, request.profile_id, request.label);
  }
}

void declare_and_focus(AppHandle& app, std::string_view platform, const std::optional<std::string>& profile_id,
                       const std::optional<std::string>& label) {
  if (!is_catalogue_platform(platform)) {
    velto::log::warn(kTarget, "declare {}: unknown platform", platform);
    return;
  }
  if (AppState* state = app.states().app_state()) {
    if (auto db = state->db.lock()) {
      // A view into label, valid as long as the argument is; name below takes its own copy. "
      // Work " becomes "Work", and a blank label gives the display name.
      std::string_view trimmed = label ? velto::trim(*label) : std::string_view();
      const std::string name = trimmed.empty() ? platform_display_name(platform) : std::string(trimmed);
      if (auto r = local_state::ensure_declared_for_source(**db, platform, "extension", name, profile_id); !r) {
        velto::log::warn(kTarget, "declare {}: {}", platform, r.error());
        return;
      }
      // Runs under the lock that covered the declaration, so the plans are made from a store that
      // already holds it.
      push_plan_to_all_instances(**db);
    }
  }
  // The database guard has gone out of scope by now, so the window and the page are called without
  // the lock.
  app.show_main_window();
  app.emit("open-connection", velto::Json(std::string(platform)));
}

}  // namespace velto_app::native_messaging
