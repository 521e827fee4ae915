// Slack's Later list changed from the desktop: saving a message and marking an item done.
// Each change is recorded as the user's own action, applied to slack_later at once and
// written through to Slack by a "later_write" command for the browser extension. The
// commands hold the AppState lock for their whole run; execute_later_action expects the
// caller to hold it.
#pragma once

#include <string>

#include "local_state/actions.h"
#include "core/app_state.h"
#include "velto/db.h"
#include "velto/json.h"
#include "velto/result.h"

namespace commands {

// Queues the "later_write" command of a Later action ("op" "done" for "later_done", else
// "add") to the Slack browser profile of the channel and stores the outcome: "executing",
// or "failed" with the routing or queueing error. Answers the action as then stored, or the
// store's error. Also carries out approved Later actions; the caller holds the store lock.
velto::Result<local_state::Action> execute_later_action(velto::Db& db, const std::string& id,
                                                        const std::string& type, const std::string& channel,
                                                        const std::string& ts);

// Command: records a "later_add", saves the message to slack_later (a saved item becomes
// "in_progress"/"saved" again) and writes it through. Answers the action record.
velto::Result<velto::OrderedJson> save_to_later(velto::Db& db, const std::string& conversation_id,
                                                const std::string& ts);

// Command: records a "later_done", completes the slack_later item when there is one and
// writes it through. Answers the action record.
velto::Result<velto::OrderedJson> mark_later_done(velto::Db& db, const std::string& conversation_id,
                                                  const std::string& ts);

}  // namespace commands
