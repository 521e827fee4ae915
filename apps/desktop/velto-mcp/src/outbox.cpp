#include "outbox.h"

#include <chrono>
#include <filesystem>
#include <system_error>

#include "exchange/bridge_files.h"
#include "store.h"

namespace velto_mcp {

namespace {

namespace fs = std::filesystem;

constexpr auto kLiveWindow = std::chrono::seconds(120);

std::string error_text(const std::error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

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
  if (command.is_object() && !command.contains("_queuedAt")) command["_queuedAt"] = bridge_files::now_timestamp();

  // A command the browser could never receive leaves no folder behind either.
  const std::string text = bridge_files::compact_text(command);
  if (auto fits = bridge_files::check_command_size(text); !fits) return velto::fail(fits.error());
  const fs::path path = bridge_files::next_command_path(velto_home(), sanitized);
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return velto::fail(error_text(ec));
  if (auto r = bridge_files::write_file_atomic(path, text); !r) {
    return velto::fail(r.error());
  }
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
