// The outbox of the base directory: queuing extension commands and connection plans for
// one browser profile, and the relay with which a profile's native-messaging host sends
// them to the extension (plan first, then queued commands oldest first) and deletes them.
// Queuing is thread-safe (names carry the process id and an atomic sequence); each host
// runs one relay thread for its profile. Several relays of one profile (hosts of one browser
// profile, threads) may run at once: a relay claims a file by renaming it into its process's
// claim folder, outbox/.claims/{pid}/, before sending it, so each file goes out once.
// The outbox and its claim folders are used only as real folders: one that is a link is
// refused, and entries are read, moved and removed beneath them without following a link.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "native_messaging/framing.h"
#include "velto/clock.h"
#include "velto/json.h"
#include "velto/result.h"

namespace velto_app::native_messaging {

namespace fs = std::filesystem;

// Writes a "set_state" command into the profile's plan file, any other command (with
// "_queuedAt" added unless present) into a new command file; both through a temporary
// dot-name and a rename. Answers "Queued {kind} for {profile id as passed}". A command
// whose text is above the browser's frame limit is refused.
velto::Result<std::string> queue_extension_command(std::string_view profile_id, const velto::Json& command);

fs::path outbox_plan_path(std::string_view profile_id);
// A new command file path; each call takes a new sequence number and creates nothing.
fs::path next_outbox_cmd_path(std::string_view profile_id);
// The profile's queued command files in queue order; empty when the outbox is unreadable.
// Claimed files are not queued ones.
std::vector<fs::path> queued_command_paths(std::string_view profile_id);
// Deletes the profile's queued command files (not its plan file), and those that hosts
// which died while sending left claimed; ignores failures.
void remove_outbox_commands(std::string_view profile_id);

// The folder in which the relay of process `pid` holds the files it is sending.
fs::path outbox_claim_folder(const fs::path& outbox, int64_t pid);

// What became of one relayed file.
enum class RelayOutcome {
  Sent,          // sent and deleted
  Dropped,       // deleted unsent: unparsable, stale or too large for the browser
  Unreadable,    // left for a later pass
  Taken,         // another relay claimed it first
  WriteFailed,   // the frame could not be written: put back for the profile's next host
};

// reset, fetch_conversation and sync_request queued more than 300 whole seconds ago.
bool is_stale_command(const velto::Json& command, std::chrono::system_clock::time_point now);

// Claims the file, sends it and deletes it; a file that cannot be sent goes back under its
// name, unless a newer one took the name meanwhile (a plan), which then wins. A file above
// the browser's limit is dropped without being read.
RelayOutcome relay_file(const fs::path& path, const FrameWriter& writer);
// First puts back the files that dead hosts left claimed (and, at this process's first pass
// over the outbox, those of an earlier process with its id); then the plan file, then every
// queued command file. Stops at the first failed write and then answers false.
bool relay_outbox(const fs::path& plan_path, std::string_view profile_id, const FrameWriter& writer);

// The relay thread of one host: a pass at once, then one pass each time the outbox has
// been quiet for `settle` after a creation or modification. Ends when stopped, after a pass
// whose write failed (the port is gone) or, after the first pass, when the outbox cannot be
// watched. The settle time is measured on `clock`, which must outlive the thread (none: the
// relay's own monotonic clock).
std::jthread start_outbox_watcher(std::string profile_id, FrameWriter writer,
                                  std::chrono::milliseconds settle = std::chrono::milliseconds(150),
                                  velto::Clock* clock = nullptr);

}  // namespace velto_app::native_messaging
