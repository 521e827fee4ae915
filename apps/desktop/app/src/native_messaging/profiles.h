// The browser profiles the desktop knows: their presence records in instances/ (listed with
// a fresh online judgement), forgetting one (its files and its role as a source go, its
// connections stay) and removing one with the connections only it served. The listing takes
// no lock and runs on any thread; the other two take the AppState lock themselves.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "core/app_state.h"
#include "velto/json.h"
#include "velto/result.h"

namespace velto_app::native_messaging {

// A record is online while its "lastSeen" lies less than this many whole seconds back.
inline constexpr int64_t kOnlineSeconds = 91;

// Whether the record's "lastSeen" is an RFC 3339 time less than 91 whole seconds before
// `now` (a time ahead of it included).
bool is_fresh_record(const velto::Json& record, std::chrono::system_clock::time_point now);

// Every *.json file of instances/ that parses (through the bounded reader: a record too deep
// or not JSON is left out with a warning), in directory order; a stale object's "online"
// is set to false. Never fails: an unreadable folder or file is left out, and so are a
// folder that is a link and a file above the presence record's cap.
std::vector<velto::Json> list_instances();
// The command "list_extension_instances": the same as one array.
velto::Json list_extension_instances();

// Deletes the profile's presence record, queued commands, plan file and its legacy bridge
// files in inbox/ ("velto-P.json", "velto-P-<digits>.json"), then drops it as a source:
// primaries re-elected, active extension connections left without a source demoted to
// "needs_session", its label setting deleted. Answers "Lock error: …" or SQLite's text.
velto::Status forget_extension_instance(AppState& state, const std::string& profile_id);

// What queues the connection plan of every browser profile from the store; called with the
// store lock held.
using PlanPusher = std::function<void(velto::Db&)>;

// Removes the connections only this profile served (with their conversations) through the
// store, pushes plans while its presence record still exists, then deletes its files and
// label. Answers {"connectionsRemoved","conversationsRemoved","ok":true}.
velto::Result<velto::Json> remove_browser_and_connections(AppState& state, const std::string& profile_id,
                                                          const PlanPusher& push_plans);

}  // namespace velto_app::native_messaging
