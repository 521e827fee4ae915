// The page's requests to the browser extension: each becomes one command queued for a
// browser profile (the host relays it later; nothing waits for the extension), plus the two
// developer conveniences that open the extension's build folder and the extensions page.
// The commands that choose a profile hold the AppState lock from the choice to the queueing.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/app_state.h"
#include "velto/result.h"

namespace velto_app::native_messaging {

// Starts the program in a session of its own with its streams on /dev/null, without
// waiting; a thread of its own reaps it. Gives errno when it could not be started.
int spawn_detached(const std::string& program, const std::vector<std::string>& args);

// For the given profile, unchecked: an offline one gets it when its host next runs.
velto::Result<std::string> ping_extension(const std::string& profile_id);
velto::Result<std::string> reload_extension(const std::string& profile_id);
velto::Result<std::string> request_extension_fetch(const std::string& profile_id,
                                                   const std::vector<std::string>& platforms);

// Through the conversation's own connection when its row names one, else through any active
// connection of the platform; "workspaceHint" is the conversation's Slack hint or null.
velto::Result<std::string> request_conversation_fetch(AppState& state, const std::string& platform,
                                                      const std::string& conversation_id);
// Through an active Slack connection; the hint given, else that connection's, else null.
velto::Result<std::string> request_later_fetch(AppState& state, const std::optional<std::string>& workspace_hint);
// A Slack sync to the primary profile of every active Slack connection (every source of one
// without a primary), each profile once.
velto::Result<std::string> request_activity_fetch(AppState& state);

// The extension's development build, opened with xdg-open.
velto::Result<std::string> open_extension_folder();
// chrome://extensions in google-chrome, else in chromium.
velto::Result<std::string> open_chrome_extensions();

}  // namespace velto_app::native_messaging
