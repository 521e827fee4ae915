// The iMessage transport: one message to one chat of the Messages database, sent by the
// Messages application through `osascript`. The chat's guid is read on a read-only
// connection of its own, closed before the script runs. Blocks its caller until osascript
// ends or its time limit passes; any thread, never under the store lock.
#pragma once

#include <chrono>
#include <string>

#include "velto/error.h"

namespace connectors::imessage {

// A hung Messages application must not hold an approval for ever.
inline constexpr std::chrono::milliseconds kOsascriptTimeout{std::chrono::seconds(60)};

// The script that osascript runs: the chat guid and the text are its arguments, never part
// of its source.
extern const char* const kSendScript;

// Sends `text` unchanged to the chat whose ROWID is `conversation_id` (an optional sign, then
// digits). Fails with "iMessage conversation id is not a chat ROWID", the open error of the
// Messages database, "No iMessage chat for id {}: {}", "Failed to run osascript: {}", the
// Automation text, or "iMessage send failed: {}" (the trimmed standard error); a time-out or
// an end by a signal is an unknown outcome (velto::ErrorKind::OutcomeUnknown) with the text
// of "iMessage send failed: osascript timed out after {limit}" or "… osascript ended by
// signal {n}".
velto::KindResult<void> send_imessage(const std::string& conversation_id, const std::string& text,
                                      std::chrono::milliseconds timeout = kOsascriptTimeout);

}  // namespace connectors::imessage
