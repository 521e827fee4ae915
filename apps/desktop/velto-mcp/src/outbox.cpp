/*
 * Exchanges commands, presence records and results with the browser extension through files under
 * the velto home folder. Commands are queued under a cleaned profile name, and a result is found
 * by polling for a file named after the request id. Presence counts only while its file is recent,
 * so both the record's content and its modification time matter. No state is kept in memory here
 * between calls; whatever lasts is on disk.
 */
#include "outbox.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include <fmt/format.h>

#include "bridge_files/bridge_files.h"
#include "store.h"
#include "velto/folder.h"
#include "velto/text.h"

namespace velto_mcp {

namespace {

namespace fs = std::filesystem;

constexpr auto kLiveWindow = std::chrono::seconds(120);
// Shorter than the live window, so a record 100 seconds old that says online still passes
// require_live_extension but is listed as offline.
constexpr auto kListedOnlineWindow = std::chrono::seconds(90);

// Whether the file was written within the window; a time in the future or one that cannot
// be read is not fresh.
bool written_within(const velto::Folder& folder, std::string_view name, std::chrono::seconds window) {
  auto st = velto::entry_stat(folder, name);
  if (!st) return false;
  // The cast is needed where the system clock ticks more coarsely than nanoseconds, as there the
  // conversion isn't implicit.
  const auto written = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st->st_mtim.tv_sec) + std::chrono::nanoseconds(st->st_mtim.tv_nsec)));
  auto age = std::chrono::system_clock::now() - written;
  return age >= decltype(age)::zero() && age <= window;
}

// Folds an unread file and malformed JSON into the same empty answer, so callers can't tell them
// apart. A file holding just null still counts as a value.
std::optional<Json> parse_or_nothing(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto parsed = velto::parse_json(*text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

}  // namespace

velto::Result<std::string> enqueue_extension_command(std::string_view profile, Json command) {
  const std::string sanitized = bridge_files::sanitize_profile(profile);
  auto written = bridge_files::queue_command(velto_home(), sanitized, std::move(command), {.folder_error_number = true});
  if (!written) return velto::fail(written.error());
  return sanitized;
}

velto::Status require_live_extension(std::string_view profile, std::string_view label) {
  const fs::path base = velto_home();
  auto folder = bridge_files::open_kept_folder(bridge_files::instances_dir(base));
  const std::string name = bridge_files::presence_path(base, profile).filename().native();
  const std::optional<Json> record =
      folder ? parse_or_nothing(bridge_files::read_kept_file(*folder, name, bridge_files::kMaxPresenceRecord))
             : std::nullopt;
  if (!record) {
    return velto::fail("The connected Chrome extension is not active. Open the Chrome profile used for " +
                       std::string(label) + " and try again.");
  }
  // Only a JSON true counts; 1, "true" or a missing key doesn't. The object test comes first
  // because value() throws on other types.
  const bool online = record->is_object() && record->value("online", Json()) == Json(true);
  // A record can go on saying online after its writer has stopped, hence the age check. The folder
  // is open here, since without it there would be no record.
  if (!online || !written_within(*folder, name, kLiveWindow)) {
    return velto::fail("The connected Chrome extension has not been active recently. Open the Chrome profile used for " +
                       std::string(label) + " and try again.");
  }
  return {};
}

std::string next_operation_id() {
  // Clamped so that a clock set before 1970 can't put a minus sign in the id. An id looks like
  // pull_1700000000000_4242_7, where the process id keeps two processes apart within one
  // millisecond.
  const auto millis = std::max<int64_t>(0, bridge_files::now_millis());
  return fmt::format("{}_{}_{}_{}", "pull", millis, ::getpid(), bridge_files::next_outbox_sequence());
}

// The deadline is a length of time, not a moment, and is tested only between polls. With 1000 ms
// and a period of 300 ms it looks at about 0, 300, 600 and 900, then gives up near 1200; with zero
// it never looks.
std::optional<Json> wait_for_operation_result(std::string_view request_id, velto::Clock& clock,
                                              std::chrono::milliseconds deadline, std::chrono::milliseconds period) {
  const fs::path dir = bridge_files::operation_results_dir(velto_home());
  const std::string name = bridge_files::sanitize_profile(request_id) + ".json";
  const auto until = clock.now() + deadline;
  bool too_large = false;  // logged once, then only looked at
  while (clock.now() < until) {
    // Opened afresh each time: the host makes the folder with its first result.
    if (auto folder = bridge_files::open_kept_folder(dir)) {
      auto st = velto::entry_stat(*folder, name);
      const bool over = st && S_ISREG(st->st_mode) && static_cast<uint64_t>(st->st_size) > bridge_files::kMaxOperationResult;
      // The first oversized sighting still goes to the reader, later ones are skipped. If the file
      // shrinks to the limit, the flag resets and reading resumes.
      if (!over || !too_large) {
        too_large = over;
        if (auto result = parse_or_nothing(bridge_files::read_kept_file(*folder, name, bridge_files::kMaxOperationResult))) {
          // Removed only once parsed, so a result is handed out once, while a half-written file
          // stays for the next poll.
          velto::remove_regular_file(*folder, name);
          return result;
        }
      }
    }
    clock.wait_for({}, period);
  }
  return std::nullopt;
}

PresenceMap extension_instances() {
  PresenceMap out;
  auto folder = bridge_files::open_kept_folder(bridge_files::instances_dir(velto_home()));
  if (!folder) return out;
  for (const auto& name : velto::folder_names(*folder)) {
    // The part after the last dot, so ".json" itself counts and "a.JSON" does not.
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || name.compare(dot + 1, std::string::npos, "json") != 0) continue;
    auto record = parse_or_nothing(bridge_files::read_kept_file(*folder, name, bridge_files::kMaxPresenceRecord));
    if (!record) continue;
    // Changes the copy in memory, not the file. Records that aren't objects are left as they are,
    // since setting a key on an array would throw.
    if (!written_within(*folder, name, kListedOnlineWindow) && record->is_object()) (*record)["online"] = false;
    std::string key;
    if (const Json* id = find_arg(*record, "profileId"); id && id->is_string()) {
      key = id->get<std::string>();
    } else {
      key = name.substr(0, dot);
      // A file name can be any bytes, so this fallback key is checked before use. The name ".json"
      // gives an empty key.
      if (!velto::is_valid_utf8(key)) continue;
    }
    // If two files carry the same profileId, the one read later replaces the earlier.
    out.insert_or_assign(std::move(key), std::move(*record));
  }
  return out;
}

}  // namespace velto_mcp
