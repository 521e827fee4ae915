// The agent server's side of the exchange with the browser extension: queuing a command
// file in the base directory's outbox for a browser profile's host to relay, the presence
// check that refuses a command nobody would relay, the wait for a pull's result file and
// the map of presence records. The file formats are bridge_files'. Safe on one
// thread; the sequence number is process-wide and atomic.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "tool_handler.h"
#include "velto/clock.h"

namespace velto_mcp {

// Writes the command (with "_queuedAt" added to an object that lacks it) as one complete
// file in outbox/; gives the sanitized profile id, or the file system's error text.
velto::Result<std::string> enqueue_extension_command(std::string_view profile, Json command);

// Passes when the profile's presence record says "online": true and its file was written
// at most 120 s ago; `label` names the platform in the refusal texts.
velto::Status require_live_extension(std::string_view profile, std::string_view label);

// "pull_{ms}_{pid}_{n}": n from the command files' sequence, so the pull's command file,
// queued next, carries n + 1.
std::string next_operation_id();

// How long a pull waits for its result, and how often it looks.
inline constexpr std::chrono::milliseconds kOperationResultDeadline = std::chrono::seconds(20);
inline constexpr std::chrono::milliseconds kOperationResultPeriod = std::chrono::milliseconds(100);

// The parsed operation-results/<sanitized id>.json, deleted once read. Read at once, then
// every `period` until `deadline` has passed on `clock`; a file that does not parse
// yet is left and read again. Nothing after the deadline, when the file is left alone.
std::optional<Json> wait_for_operation_result(std::string_view request_id, velto::Clock& clock,
                                              std::chrono::milliseconds deadline = kOperationResultDeadline,
                                              std::chrono::milliseconds period = kOperationResultPeriod);

// Browser profile id -> presence record, from the files of instances/: keyed by the record's
// "profileId" when a text, else by the file's stem; a record older than 90 s (or of an
// unreadable or future time) has "online" false in the copy. Never fails; read afresh.
using PresenceMap = std::map<std::string, Json>;
PresenceMap extension_instances();

}  // namespace velto_mcp
