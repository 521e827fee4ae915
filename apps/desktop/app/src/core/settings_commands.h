// The page's settings commands and the readers of the settings that set a background
// thread's period. Commands run on the main thread and hold the AppState lock for one
// statement; the readers run on their threads and fall back to defaults on any failure.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_state.h"
#include "velto/result.h"

namespace velto_app::settings_commands {

velto::Result<std::optional<std::string>> get_setting(velto::Db& db, const std::string& key);
velto::Status set_setting(velto::Db& db, const std::string& key, const std::string& value);

// An unsigned 64-bit decimal: an optional "+", then digits and nothing else.
std::optional<uint64_t> parse_unsigned(std::string_view text);

// Minutes between periodic syncs: the setting, 60 when unset, unreadable, below 5, or when
// the state is not registered or its lock is poisoned.
uint64_t sync_interval_minutes(AppHandle& app);
// Seconds between notification polls: the setting, 30 when unset or unreadable, at least 3.
uint64_t notif_poll_seconds(AppHandle& app);

// The longest wait a stored period can become, so a huge value cannot overflow a clock.
inline constexpr std::chrono::seconds kLongestPeriod{24 * 60 * 60};
std::chrono::seconds clamp_period(std::chrono::seconds::rep seconds_wanted);
std::chrono::seconds sync_wait(AppHandle& app);
std::chrono::seconds notif_poll_wait(AppHandle& app);

}  // namespace velto_app::settings_commands
