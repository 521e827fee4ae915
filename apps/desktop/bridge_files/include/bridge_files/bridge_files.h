// The files through which the native-messaging host, the desktop application and the
// agent server talk: profile ids as file-name parts, command and plan file names, presence
// records, operation results, declare requests, the change marker and the two logs.
// Every function takes the base directory, so both programs resolve it their own way.
// Thread-safe: the only shared state is the atomic command sequence; log appends lock the file.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto/folder.h"
#include "velto/json.h"
#include "velto/result.h"

namespace bridge_files {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

// Keeps Unicode letters (Alphabetic), digits and numbers (Nd, Nl, No), "-" and "_";
// drops everything else; nothing kept gives "default". Invalid UTF-8 bytes are dropped.
std::string sanitize_profile(std::string_view id);

// RFC 3339 in UTC with "+00:00"; a fraction of 3, 6 or 9 digits only when not a whole second.
std::string timestamp_text(Clock::time_point t);
std::string now_timestamp();
// Any offset ("Z" or "+hh:mm"), optional fraction; nullopt when the text is not one.
std::optional<Clock::time_point> parse_rfc3339(std::string_view text);
// Signed milliseconds since the Unix epoch.
int64_t epoch_millis(Clock::time_point t);
int64_t now_millis();

// The process-wide queue sequence: each call gives the next number, starting at 0.
uint64_t next_outbox_sequence();

// "cmd-{profile}-{millis:020}-{pid:010}-{seq:010}.json", the profile sanitised.
std::string command_file_name(std::string_view profile, uint64_t millis, uint64_t pid, uint64_t seq);
// "plan-{profile}.json", the profile sanitised.
std::string plan_file_name(std::string_view profile);
// Whether a file name is a queued command of the (already sanitised) profile: exactly
// "cmd-P.json" or "cmd-P-" + 20 digits + "-" + 10 digits + "-" + 10 digits + ".json".
bool is_queued_command_name(std::string_view name, std::string_view sanitized_profile);
// A new command file path in the base directory's outbox, for this process and the current
// time; each call takes the next sequence number and creates nothing.
fs::path next_command_path(const fs::path& base, std::string_view profile);

// The profile's plan file in the base directory's outbox.
fs::path plan_path(const fs::path& base, std::string_view profile);

// The folders and files under the base directory.
fs::path outbox_dir(const fs::path& base);
fs::path instances_dir(const fs::path& base);
fs::path operation_results_dir(const fs::path& base);
fs::path requests_dir(const fs::path& base);
fs::path events_dir(const fs::path& base);
fs::path activity_log_path(const fs::path& base);
fs::path trace_log_path(const fs::path& base);
fs::path presence_path(const fs::path& base, std::string_view profile);

inline constexpr size_t kActivityLines = 400;
inline constexpr size_t kTraceLines = 200;

// The browser drops the port on a message to the extension above 1 MiB, so no command
// larger than that is queued by either program.
inline constexpr size_t kMaxBrowserMessage = 1024 * 1024;
// The longest frame the host takes from the browser.
inline constexpr size_t kMaxHostFrame = 64 * 1024 * 1024;

// The largest file of each kind that is read; a larger one is skipped unread, with a log
// line. Presence records and declare requests are a few hundred bytes; a queued command is
// refused above the browser's limit when written; an operation result is a whole message
// from the browser, which may carry a conversation.
inline constexpr size_t kMaxPresenceRecord = 1024 * 1024;
inline constexpr size_t kMaxDeclareRequest = 1024 * 1024;
inline constexpr size_t kMaxOutboxFile = kMaxBrowserMessage;
inline constexpr size_t kMaxOperationResult = kMaxHostFrame;

// Refuses a command text the browser could never receive.
velto::Status check_command_size(std::string_view text);

// A command's kind: its "type" when that is a text, else "command".
std::string command_kind(const velto::Json& command);

// What differs between the programs that queue commands.
struct QueueOptions {
  // A "set_state" command (a connection plan) replaces the profile's plan file, unchanged.
  bool plan_file_for_set_state = false;
  // A failure to create the outbox also names the error number.
  bool folder_error_number = false;
};
// Queues one command for the profile's host: "_queuedAt" (now) added to an object that lacks
// it, then a new command file in the base directory's outbox, written whole (temporary name,
// then rename). A command the browser could never receive is refused before anything is
// created. Gives the written file's path, or the error's text.
velto::Result<fs::path> queue_command(const fs::path& base, std::string_view profile, velto::Json command,
                                      const QueueOptions& options = {});

// JSON as files hold it: keys sorted; compact, or pretty with two-space indentation.
std::string compact_text(const velto::Json& value);
std::string pretty_text(const velto::Json& value);

// Writes the whole content under a temporary dot-name beside the target, then renames it
// into place, so a reader sees the old file or the new one and never a part. Creates the
// folder. Fails, naming the cause, when the folder cannot be made, the name is longer than
// a file name may be (255 bytes) or a write fails; the temporary name never fails a name
// that fits.
velto::Status write_file_atomic(const fs::path& path, std::string_view content);
// The folders kept under the base folder (outbox, instances, requests, ...) are used only
// when they are real folders: opened without following a link at their name, and every
// entry read, written and removed beneath that descriptor. A folder that is a link is
// refused and logged; a missing one is made (0700) only with `create`.
velto::Result<velto::Folder> open_kept_folder(const fs::path& dir, bool create = false);
// A regular file of a kept folder, read whole unless larger than `cap`, which is logged and
// skipped before any byte is read; nullopt too when it is no regular file (a link, a FIFO),
// cannot be read or is not valid UTF-8.
std::optional<std::string> read_kept_file(const velto::Folder& folder, std::string_view name, size_t cap);
// write_file_atomic beneath an open folder; the temporary file and the rename stay in it.
velto::Status write_file_atomic(const velto::Folder& folder, std::string_view name, std::string_view content);

// Reads a whole regular file without ever blocking on it; nullopt when it is no regular
// file, cannot be read or is not valid UTF-8.
std::optional<std::string> read_text_file(const fs::path& path);

// A log is used only as a regular file of its folder: the folder is opened without
// following a link at its name, the log beneath it without following a link and without
// blocking; anything else under the log's name is left alone, with a log line. A log is
// read backwards from its end, holding at most kMaxLogTail bytes of its newest lines. A
// line that cannot be read (not valid UTF-8, longer than kMaxLogTail) costs only itself:
// it is passed over, not counted, and left out when the log is rewritten.
inline constexpr size_t kMaxLogTail = 4 * 1024 * 1024;
// How far back from its end a log is read: past any line the host writes from one frame
// (written out again, numbers such as 1e14 come out nearly four times as long) and a tail
// before it. A line that began further back is dropped, with whatever stands before it.
inline constexpr uint64_t kMaxLogScan = uint64_t{4} * kMaxHostFrame + kMaxLogTail;

// Appends one compact line to a JSON-lines log, keeping its last `keep` lines (the
// readable ones, the new line among them). Holds an exclusive lock on the log file for the
// read, trim and rewrite, so concurrent writers of several processes lose no line. A new
// log is made (0600) only where nothing stands; the rewrite is a temporary file renamed
// over the log in the same folder, so a writer's crash leaves the old log or the new one.
// Never fails (a failure, a read's among them, leaves the log as it was).
void append_jsonl(const fs::path& path, const velto::Json& value, size_t keep);
// The last `lines` readable lines of a log, oldest first, "\r\n" read as "\n"; empty when
// the log is missing, is no regular file or cannot be read.
std::vector<std::string> read_log_tail(const fs::path& path, size_t lines);
void append_activity(const fs::path& base, const velto::Json& value);
void append_trace(const fs::path& base, const velto::Json& value);

// The presence record that replaces `previous` (the file's text, if any) for a message of
// the profile; name and version as the message carries them.
velto::Json presence_record(const std::optional<std::string>& previous, std::string_view profile,
                            const std::optional<std::string>& profile_name,
                            const std::optional<std::string>& version, int64_t pid,
                            Clock::time_point now);
// The writers below give the cause when the file could not be written (write_file_atomic).
// Rewrites the profile's presence record (pretty).
velto::Status rewrite_presence(const fs::path& base, std::string_view profile,
                               const std::optional<std::string>& profile_name,
                               const std::optional<std::string>& version);
// Sets "slackWorkspaces" in the profile's record (creating a two-member record when there
// is none usable; a non-object record is written back unchanged).
velto::Status set_presence_workspaces(const fs::path& base, std::string_view profile,
                                      const velto::Json& workspaces);

// operation-results/{sanitised request id}.json with the whole message, compact.
velto::Status write_operation_result(const fs::path& base, std::string_view request_id,
                                     const velto::Json& message);
// requests/declare-{platform}-{profile}.json with label, platform, profileId and ts.
velto::Status write_declare_request(const fs::path& base, std::string_view platform,
                                    const std::optional<std::string>& label, std::string_view profile);
// events/data-changed with the current timestamp text.
velto::Status touch_data_event(const fs::path& base);

}  // namespace bridge_files
