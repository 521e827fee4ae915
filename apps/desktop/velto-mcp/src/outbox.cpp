#include "outbox.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "bridge_files/bridge_files.h"
#include "store.h"
#include "velto/text.h"

namespace velto_mcp {

namespace {

namespace fs = std::filesystem;

constexpr auto kLiveWindow = std::chrono::seconds(120);
constexpr auto kListedOnlineWindow = std::chrono::seconds(90);

// Empty members: the monotonic clock and a real sleep.
WaitClock wait_clock;

// Whether the file was written within the window; a time in the future or one that cannot
// be read is not fresh.
bool written_within(const fs::path& path, std::chrono::seconds window) {
  std::error_code ec;
  auto written = fs::last_write_time(path, ec);
  if (ec) return false;
  auto age = std::chrono::file_clock::now() - written;
  return age >= decltype(age)::zero() && age <= window;
}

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
  const fs::path path = bridge_files::presence_path(velto_home(), profile);
  const std::optional<Json> record = parse_or_nothing(bridge_files::read_text_file(path));
  if (!record) {
    return velto::fail("The connected Chrome extension is not active. Open the Chrome profile used for " +
                       std::string(label) + " and try again.");
  }
  const bool online = record->is_object() && record->value("online", Json()) == Json(true);
  if (!online || !written_within(path, kLiveWindow)) {
    return velto::fail("The connected Chrome extension has not been active recently. Open the Chrome profile used for " +
                       std::string(label) + " and try again.");
  }
  return {};
}

std::string next_operation_id() {
  const auto millis = std::max<int64_t>(0, bridge_files::now_millis());
  return fmt::format("{}_{}_{}_{}", "pull", millis, ::getpid(), bridge_files::next_outbox_sequence());
}

WaitClock set_wait_clock(WaitClock clock) {
  WaitClock previous = std::move(wait_clock);
  wait_clock = std::move(clock);
  return previous;
}

std::optional<Json> wait_for_operation_result(std::string_view request_id, std::chrono::milliseconds deadline,
                                              std::chrono::milliseconds period) {
  const fs::path path =
      bridge_files::operation_results_dir(velto_home()) / (bridge_files::sanitize_profile(request_id) + ".json");
  const auto now = [] { return wait_clock.now ? wait_clock.now() : std::chrono::steady_clock::now(); };
  const auto until = now() + deadline;
  while (now() < until) {
    if (auto result = parse_or_nothing(bridge_files::read_text_file(path))) {
      std::error_code ignored;
      fs::remove(path, ignored);
      return result;
    }
    if (wait_clock.sleep) {
      wait_clock.sleep(period);
    } else {
      std::this_thread::sleep_for(period);
    }
  }
  return std::nullopt;
}

PresenceMap extension_instances() {
  PresenceMap out;
  std::error_code ec;
  fs::directory_iterator it(bridge_files::instances_dir(velto_home()), ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& path = it->path();
    const std::string name = path.filename().string();
    // The part after the last dot, so ".json" itself counts and "a.JSON" does not.
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || name.compare(dot + 1, std::string::npos, "json") != 0) continue;
    auto record = parse_or_nothing(bridge_files::read_text_file(path));
    if (!record) continue;
    if (!written_within(path, kListedOnlineWindow) && record->is_object()) (*record)["online"] = false;
    std::string key;
    if (const Json* id = find_arg(*record, "profileId"); id && id->is_string()) {
      key = id->get<std::string>();
    } else {
      key = name.substr(0, dot);
      if (!velto::is_valid_utf8(key)) continue;
    }
    out.insert_or_assign(std::move(key), std::move(*record));
  }
  return out;
}

}  // namespace velto_mcp
