// Declared connections on a browser profile's request (the host's files in requests/) or a
// deep link: the connection is declared under AppState's lock, every profile is planned
// again, then the window comes forward and the page is told which platform to set up.
// Callable from any thread; requests are consumed by the file watcher's thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/app_state.h"

namespace velto_app::native_messaging {

// The ids of the platform catalogue; only these are ever declared.
bool is_catalogue_platform(std::string_view platform);

// What a declare request's text asks for: "platform" when a text; "profileId" when a text
// that is neither empty nor "default"; "label" when a text that is not blank. Anything
// else (no text, not JSON, other types) counts as absent.
struct DeclareRequest {
  std::optional<std::string> platform;
  std::optional<std::string> profile_id;
  std::optional<std::string> label;
};
DeclareRequest read_declare_request(const std::optional<std::string>& text);

// Consumes every "*.json" regular file in requests/: each is deleted whatever it holds (one
// above the size cap unread), and one naming a platform is declared and focused. Other
// entries are left alone, and so is all of requests/ when it is a link.
void process_declare_requests(AppHandle& app);

// An unknown platform is only logged ("declare {platform}: unknown platform"). Otherwise
// declares the platform's extension connection for the profile (label: the given one
// trimmed, else the display name) and plans every profile; a failed declaration is logged
// ("declare {platform}: {cause}") and ends here. Then shows the window and emits
// "open-connection" with the platform. Without a usable AppState only the last two happen.
void declare_and_focus(AppHandle& app, std::string_view platform, const std::optional<std::string>& profile_id,
                       const std::optional<std::string>& label);

}  // namespace velto_app::native_messaging
