/*
 * Lists browser profiles from their presence records and clears away what is kept for one profile,
 * on disk and in the store. Forgetting deletes the files first and then changes the store. Removal
 * starts with the store, because the plans pushed in between need the presence record to be there
 * still, and deletes the files afterwards. In both, the store lock is not held while files are
 * deleted, and a file that cannot be deleted is not reported.
 */
#include "native_messaging/profiles.h"

#include <cctype>
#include <string_view>
#include <system_error>

#include "bridge_files/bridge_files.h"
#include "local_state/connections.h"
#include "local_state/settings.h"
#include "native_messaging/outbox.h"
#include "paths.h"
#include "velto/log.h"

namespace velto_app::native_messaging {

namespace fs = std::filesystem;
using velto::fail;
using velto::Json;
using velto::Result;
using velto::Status;

namespace {

constexpr const char* kTarget = "native_messaging::profiles";

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

// "velto-P.json" or "velto-P-<digits>.json": a profile whose id merely begins with P
// ("work" and "workshop") keeps its files.
bool is_legacy_file_of(std::string_view name, std::string_view profile) {
  const std::string head = "velto-" + std::string(profile);
  if (!name.starts_with(head) || !name.ends_with(".json")) return false;
  // The 5 is the length of ".json". For profile "work", "velto-work-12.json" leaves "-12" and
  // matches, while "velto-workshop.json" leaves "shop" and fails for want of the dash. A lone "-"
  // is refused too.
  std::string_view rest = name.substr(head.size(), name.size() - head.size() - 5);
  if (rest.empty()) return true;
  if (rest.front() != '-' || rest.size() < 2) return false;
  for (char c : rest.substr(1))
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

void remove_legacy_files(std::string_view profile) {
  std::error_code ec;
  // A missing or unreadable inbox sets ec, which ends the loop before its first step; an error
  // while advancing ends it as well.
  for (fs::directory_iterator it(velto_home() / "inbox", ec), end; !ec && it != end; it.increment(ec)) {
    if (is_legacy_file_of(it->path().filename().native(), profile)) remove_quietly(it->path());
  }
}

// The presence record, the queued commands and the plan file; every failure ignored.
void remove_profile_files(const std::string& profile_id) {
  const fs::path base = velto_home();
  // Only the file name of presence_path is used; the deletion itself happens beneath the opened
  // folder.
  if (auto instances = bridge_files::open_kept_folder(bridge_files::instances_dir(base)))
    velto::remove_regular_file(*instances, bridge_files::presence_path(base, profile_id).filename().native());
  // This leaves the plan file alone, hence the separate deletion that follows.
  remove_outbox_commands(profile_id);
  if (auto outbox = bridge_files::open_kept_folder(bridge_files::outbox_dir(base)))
    velto::remove_regular_file(*outbox, bridge_files::plan_file_name(profile_id));
}

// The name the page gave the profile goes with it; a failure is ignored.
void delete_label(velto::Db& db, const std::string& profile_id) {
  (void)local_state::delete_setting(db, "source_label:" + profile_id);
}

}  // namespace

bool is_fresh_record(const Json& record, std::chrono::system_clock::time_point now) {
  if (!record.is_object()) return false;
  auto it = record.find("lastSeen");
  if (it == record.end() || !it->is_string()) return false;
  auto seen = bridge_files::parse_rfc3339(it->get_ref<const std::string&>());
  if (!seen) return false;
  // The cast cuts off fractions: 90.9 seconds counts as 90 and is fresh, 91.0 is stale. A time in
  // the future gives a negative count and is fresh.
  return std::chrono::duration_cast<std::chrono::seconds>(now - *seen).count() < kOnlineSeconds;
}

std::vector<Json> list_instances() {
  // One reading of the clock serves the whole listing, so all records are judged against the same
  // moment.
  const auto now = std::chrono::system_clock::now();
  std::vector<Json> out;
  auto folder = bridge_files::open_kept_folder(bridge_files::instances_dir(velto_home()));
  if (!folder) return out;
  for (const auto& name : velto::folder_names(*folder)) {
    if (fs::path(name).extension() != ".json") continue;
    auto text = bridge_files::read_kept_file(*folder, name, bridge_files::kMaxPresenceRecord);
    if (!text) continue;
    auto parsed = velto::parse_json(*text);
    if (!parsed) {
      velto::log::warn(kTarget, "skipping {}: {}", name, parsed.error());
      continue;
    }
    Json value = std::move(*parsed);
    // The judgement only ever turns "online" off: a fresh record keeps whatever it says, and a
    // value that is not an object passes through unchanged.
    if (value.is_object() && !is_fresh_record(value, now)) value["online"] = false;
    out.push_back(std::move(value));
  }
  return out;
}

Json list_extension_instances() {
  Json out = Json::array();
  for (auto& r : list_instances()) out.push_back(std::move(r));
  return out;
}

Status forget_extension_instance(AppState& state, const std::string& profile_id) {
  // Files first: they go even when the store step fails.
  remove_profile_files(profile_id);
  // Legacy names are matched against the sanitized id, whereas the step above takes the id as
  // passed.
  remove_legacy_files(bridge_files::sanitize_profile(profile_id));

  auto db = state.db.lock();
  if (!db) return fail(lock_error(db.error()));
  // When the store refuses, the label stays, though the files are already gone.
  if (auto r = local_state::forget_profile_sources(**db, profile_id); !r) return r;
  delete_label(**db, profile_id);
  return {};
}

Result<Json> remove_browser_and_connections(AppState& state, const std::string& profile_id,
                                            const PlanPusher& push_plans) {
  local_state::BrowserRemoval removed;
  {
    // The block ends this lock before the files are deleted and before the same thread locks again
    // for the label. The counts are copied out to outlive it.
    auto db = state.db.lock();
    if (!db) return fail(lock_error(db.error()));
    auto r = local_state::remove_browser_and_connections(**db, profile_id);
    // On a store error nothing has been pushed or deleted yet.
    if (!r) return fail(r.error());
    removed = *r;
    // While the profile's record still exists, so it gets a plan too, deleted just below.
    if (push_plans) push_plans(**db);
  }
  remove_profile_files(profile_id);
  // The connections are already removed here, so a failed lock costs only the label and the answer
  // stays a success.
  if (auto db = state.db.lock()) delete_label(**db, profile_id);
  return Json{{"connectionsRemoved", removed.connections_removed},
              {"conversationsRemoved", removed.conversations_removed},
              {"ok", true}};
}

}  // namespace velto_app::native_messaging
