// Connection plans: what each browser profile is told to serve, queued as its "set_state"
// command (the plan file of the outbox), and the two page commands that ask for them. The
// plan functions work on a store connection whose lock the caller holds; the commands take
// AppState's lock themselves. Callable from any thread.
#pragma once

#include <string>
#include <string_view>

#include "core/app_state.h"
#include "velto/db.h"
#include "velto/json.h"
#include "velto/result.h"

namespace velto_app::native_messaging {

// {"connections": [the profile's plan entries], "type": "set_state"}, or the store's error.
velto::Result<velto::Json> connection_plan(velto::Db& db, std::string_view profile_id);

// Queues the profile's plan. A store failure is logged ("plan build failed for {profile}:
// {cause}") and leaves the previous plan in place; a failed write is dropped.
void push_plan_to_profile(velto::Db& db, std::string_view profile_id);

// Queues a plan for every profile with a presence record, online or not, so a profile that
// comes back finds its plan waiting.
void push_plan_to_all_instances(velto::Db& db);

// The default label of a declared connection: LinkedIn, WhatsApp, iMessage, Instagram, X,
// else the platform with its first character upper-cased (Unicode, possibly several).
std::string platform_display_name(std::string_view platform);

// The page's commands. Both answer null; "Lock error: …" when the store's lock is poisoned.
velto::Status push_connection_plan(AppState& state, const std::string& profile_id);
// Points a pending connection at one profile (the store's refusals answer as they are),
// then plans every profile.
velto::Status target_pending_connection(AppState& state, const std::string& connection_id,
                                        const std::string& profile_id);

}  // namespace velto_app::native_messaging
