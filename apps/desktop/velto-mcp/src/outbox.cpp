#include "outbox.h"

#include <chrono>
#include <filesystem>

#include "exchange/bridge_files.h"
#include "store.h"

namespace velto_mcp {

namespace {

namespace fs = std::filesystem;

constexpr auto kLiveWindow = std::chrono::seconds(120);

// Whether the file was written within the window; a time in the future or one that cannot
// be read is not fresh.
bool written_within(const fs::path& path, std::chrono::seconds window) {
  std::error_code ec;
  auto written = fs::last_write_time(path, ec);
  if (ec) return false;
  auto age = std::chrono::file_clock::now() - written;
  return age >= decltype(age)::zero() && age <= window;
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
  std::optional<Json> record;
  if (auto text = bridge_files::read_text_file(path)) {
    Json parsed = Json::parse(*text, nullptr, false);
    if (!parsed.is_discarded()) record = std::move(parsed);
  }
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

}  // namespace velto_mcp
