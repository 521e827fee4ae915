// Deep links of the "velto" scheme: each names a platform to connect through the browser
// extension, as the last segment of its path or as "platform=" in its query. The listener
// takes the links a launch delivered (in order) and declares and focuses each platform.
// Also the desktop's handler entry for the scheme (velto.desktop) that makes the links
// reach `app`. Runs on the thread that delivers the links; each is handled to its end.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/app_state.h"
#include "velto/json.h"
#include "velto/result.h"

namespace velto_app {

// The platform a link names, exactly as written (no case change, no decoding); none when
// the last segment is empty or holds a query without a non-empty "platform=" value.
std::optional<std::string> deep_link_platform(std::string_view url);

// Declares and focuses the link's platform, or logs "deep link with no platform: {url}".
void handle_deep_link(AppHandle& app, std::string_view url);

// The listener: a payload that is an array of URL texts is handled link by link, in order;
// anything else is ignored.
void deep_link_listener(AppHandle& app, const velto::Json& payload);

// The links among a launch's arguments (the program path, argument 0, left out): those
// beginning "velto:", in order, as the listener's payload.
velto::Json deep_links_of_launch(std::span<const std::string> argv);

// The desktop entry that hands velto: links to `app`: ${XDG_DATA_HOME:-~/.local/share}/
// applications/velto.desktop, written when its content differs, then made the scheme's
// default with xdg-mime when that program is on PATH. Fails with the cause (the caller
// warns and goes on).
velto::Status register_url_scheme(const std::filesystem::path& app_program);

// The content of that entry; fails for a path a desktop entry cannot carry (not UTF-8, or
// holding control characters).
velto::Result<std::string> url_handler_entry(const std::filesystem::path& app_program);

// `app` beside the running program (the desktop program runs from the same folder).
std::filesystem::path app_program_beside_self();

}  // namespace velto_app
