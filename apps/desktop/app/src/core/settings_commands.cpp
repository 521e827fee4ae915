/*
 * Passes the settings commands on to local_state, and turns stored text into the waits of the
 * background threads. A wait is built in steps: read_number fetches and parses the text, the
 * interval function applies the default and the minimum, and the wait function applies the upper
 * limit.
 */
#include "core/settings_commands.h"

#include <algorithm>
#include <limits>

#include "local_state/settings.h"

namespace velto_app::settings_commands {

velto::Result<std::optional<std::string>> get_setting(velto::Db& db, const std::string& key) {
  return local_state::get_setting(db, key);
}

velto::Status set_setting(velto::Db& db, const std::string& key, const std::string& value) {
  return local_state::set_setting(db, key, value);
}

std::optional<uint64_t> parse_unsigned(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, so value cannot wrap: 18446744073709551615 passes, while a last
    // digit of 6 makes the limit 1844674407370955160, one below value, and gives none.
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

namespace {
// The stored number under key, or none when anything on the way fails.
std::optional<uint64_t> read_number(AppHandle& app, std::string_view key) {
  auto* state = app.states().app_state();
  if (!state) return std::nullopt;
  std::optional<std::string> text;
  {
    auto db = state->db.lock();
    if (!db) return std::nullopt;
    auto v = local_state::get_setting(**db, key);
    if (!v || !*v) return std::nullopt;
    // Moved out so that the database lock ends with this block, before the parsing.
    text = std::move(**v);
  }
  return parse_unsigned(*text);
}
}  // namespace

uint64_t sync_interval_minutes(AppHandle& app) {
  auto v = read_number(app, "sync_interval_minutes");
  // Too small a value gives the default, not the minimum: 4 becomes 60, 5 stays 5.
  if (!v || *v < 5) return 60;
  return *v;
}

uint64_t notif_poll_seconds(AppHandle& app) {
  auto v = read_number(app, "notif_poll_seconds");
  if (!v) return 30;
  return std::max<uint64_t>(*v, 3);
}

std::chrono::seconds clamp_period(std::chrono::seconds::rep seconds_wanted) {
  return std::chrono::seconds(std::clamp<std::chrono::seconds::rep>(seconds_wanted, 0, kLongestPeriod.count()));
}

std::chrono::seconds sync_wait(AppHandle& app) {
  // Limited to 1440 minutes before the multiplication, which could otherwise wrap for a huge
  // setting.
  auto minutes = std::min<uint64_t>(sync_interval_minutes(app), kLongestPeriod.count() / 60);
  return clamp_period(static_cast<std::chrono::seconds::rep>(minutes * 60));
}

std::chrono::seconds notif_poll_wait(AppHandle& app) {
  // Limited while still unsigned; a value above the signed range could turn negative in the cast
  // and be clamped to 0.
  auto seconds = std::min<uint64_t>(notif_poll_seconds(app), kLongestPeriod.count());
  return clamp_period(static_cast<std::chrono::seconds::rep>(seconds));
}

}  // namespace velto_app::settings_commands
