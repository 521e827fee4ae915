/*
 * Turns what the store knows about a browser profile into a set_state command and hands it to the
 * outbox. The two commands at the end take the store lock and hold it while pushing; the push
 * functions work on the connection they are given and take no lock. Pushing to all instances reads
 * the profile ids from the presence records and repeats the single-profile push, so one failed
 * build is logged and the rest still go out.
 */
#include "native_messaging/plans.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "bridge_files/bridge_files.h"
#include "local_state/connections.h"
#include "local_state/plans.h"
#include "native_messaging/outbox.h"
#include "paths.h"
#include "velto/log.h"

namespace velto_app::native_messaging {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "plans";

// The live-instance listing: the "profileId" of every presence record in instances/, in
// directory order. Unreadable or unparsable records are skipped; no file-name test is made.
std::vector<std::string> live_instance_profiles() {
  std::vector<std::string> out;
  auto folder = bridge_files::open_kept_folder(bridge_files::instances_dir(velto_home()));
  if (!folder) return out;
  for (const auto& name : velto::folder_names(*folder)) {
    auto text = bridge_files::read_kept_file(*folder, name, bridge_files::kMaxPresenceRecord);
    if (!text) continue;
    auto record = velto::parse_json(*text);
    if (!record || !record->is_object()) continue;
    // The id comes from the record's content, not its file name. Two records with the same id list
    // it twice, which only writes the same plan again.
    if (auto id = record->find("profileId"); id != record->end() && id->is_string()) out.push_back(id->get<std::string>());
  }
  return out;
}

}  // namespace

velto::Result<velto::Json> connection_plan(velto::Db& db, std::string_view profile_id) {
  auto entries = local_state::connection_plan_for_profile(db, profile_id);
  if (!entries) return velto::fail(entries.error());
  // The type makes the outbox write the profile's one plan file, so a newer plan replaces an
  // unsent older one instead of queuing behind it.
  return velto::Json{{"connections", *entries}, {"type", "set_state"}};
}

void push_plan_to_profile(velto::Db& db, std::string_view profile_id) {
  auto plan = connection_plan(db, profile_id);
  if (!plan) {
    velto::log::warn(kTarget, "plan build failed for {}: {}", profile_id, plan.error());
    return;
  }
  (void)queue_extension_command(profile_id, *plan);
}

void push_plan_to_all_instances(velto::Db& db) {
  for (const auto& profile : live_instance_profiles()) push_plan_to_profile(db, profile);
}

std::string platform_display_name(std::string_view platform) {
  if (platform == "linkedin") return "LinkedIn";
  if (platform == "whatsapp") return "WhatsApp";
  if (platform == "imessage") return "iMessage";
  if (platform == "instagram") return "Instagram";
  if (platform == "x") return "X";
  // U8_NEXT reads a byte before it checks the length, so an empty name has to leave here.
  if (platform.empty()) return {};
  // Only the first code point changes; the rest keeps its bytes, valid or not.
  int32_t i = 0;
  UChar32 first = 0;
  // Moves i past the first code point: for "éa" (bytes C3 A9 61) i becomes 2, and the "a" is
  // appended unchanged below. Malformed leading bytes give a negative value.
  U8_NEXT(reinterpret_cast<const uint8_t*>(platform.data()), i, static_cast<int32_t>(platform.size()), first);
  if (first < 0) return std::string(platform);
  icu::UnicodeString upper(first);
  // The root locale keeps the label independent of the machine's language; Turkish rules would
  // turn "i" into a dotted capital.
  upper.toUpper(icu::Locale::getRoot());
  std::string out;
  upper.toUTF8String(out);
  out.append(platform.substr(static_cast<size_t>(i)));
  return out;
}

velto::Status push_connection_plan(AppState& state, const std::string& profile_id) {
  auto db = state.db.lock();
  if (!db) return velto::fail(lock_error(db.error()));
  push_plan_to_profile(**db, profile_id);
  return {};
}

velto::Status target_pending_connection(AppState& state, const std::string& connection_id,
                                        const std::string& profile_id) {
  auto db = state.db.lock();
  if (!db) return velto::fail(lock_error(db.error()));
  // A refusal returns before anything is queued, so plans are built only from an accepted change.
  if (auto r = local_state::target_pending_connection(**db, connection_id, profile_id); !r) return r;
  push_plan_to_all_instances(**db);
  return {};
}

}  // namespace velto_app::native_messaging
