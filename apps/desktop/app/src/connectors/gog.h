// Finding and running gog, the command-line tool through which the desktop reaches Gmail
// and Google Calendar: one child per operation, arguments as a list (never a shell), the
// answer read as one JSON value. Every function may run on any thread; a run blocks its
// thread for up to the time limit, so callers hold no store lock meanwhile.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto/error.h"
#include "velto/json.h"
#include "velto/process.h"
#include "velto/result.h"

namespace connectors {

inline constexpr std::string_view kGogNotFound = "gog not found. Install it with: brew install gogcli";

// The waits of a run and of the lookup; the defaults are the application's, tests shorten them.
struct GogLimits {
  std::chrono::milliseconds run_limit{std::chrono::seconds(45)};
  // After gog ended and its process group was ended, how long its output may still take
  // (a descendant that left the group may hold the pipe).
  std::chrono::milliseconds output_wait{std::chrono::seconds(3)};
  // Past these sizes of standard output and standard error the run is ended.
  size_t max_out = size_t{64} << 20;
  size_t max_err = size_t{1} << 20;
  // Between the SIGTERM and the SIGKILL of a run past its limit.
  std::chrono::milliseconds kill_grace{std::chrono::seconds(1)};
  std::string login_shell = "/bin/zsh";
  std::chrono::milliseconds login_shell_limit{std::chrono::seconds(10)};
};

inline constexpr std::string_view kGogOutputTooLarge = "gog output too large";

// Looked up again for every operation, so a tool installed while the application runs is
// found: VELTO_GOG_BIN (any existing entry), the program's own PATH (an executable file),
// the Homebrew folders, ~/.bun/bin, ~/.local/bin, then the login shell's "command -v gog".
std::optional<std::string> gog_bin(const GogLimits& limits = {});

// Runs gog with the arguments (each passed as it is) and parses its standard output; both
// runners refuse first when check_gog_version does.
velto::Result<velto::Json> run_gog_json(const std::vector<std::string>& args, const GogLimits& limits = {});
// The same for a run that changes something (a send, a draft, a new event, an answer): once
// gog was started, a time-out, a signal, a flood or an exit other than one of gog's refusals
// (2, 4, 5, 6, 7, 10) leaves the outcome unknown (velto::ErrorKind::OutcomeUnknown, with
// velto::outcome_unknown's text), and an answer that reports its own error is a failure.
velto::KindResult<velto::Json> run_gog_change(const std::vector<std::string>& args, const GogLimits& limits = {});

// The reads of one sync (threads, messages, calendars) that do not depend on each other:
// each run as run_gog_json runs one, with the limits and output caps of one run, at most
// gog_reads_at_once() of them at a time, the answers in the order of the calls. A call that
// is an error is answered with it, without a run. gog is looked up and its version checked
// once for them all.
// Each answer is what that run alone would answer (gog not found, too old, its failure).
std::vector<velto::Result<velto::Json>> run_gog_reads(const std::vector<velto::Result<std::vector<std::string>>>& calls,
                                                      const GogLimits& limits = {});
// The same reads, each answer handed to take(i, answer) as soon as call i is answered rather
// than all kept until the last: the caller keeps what it makes of an answer, not gog's output.
// take is called once for every call, on the thread that ran it and so at the same time as for
// other calls (an error call, or every call when gog cannot be used, on the calling thread);
// the function returns when every answer was taken.
using GogAnswerTaker = std::function<void(size_t, velto::Result<velto::Json>)>;
void run_gog_reads(const std::vector<velto::Result<std::vector<std::string>>>& calls, const GogAnswerTaker& take,
                   const GogLimits& limits = {});
inline constexpr size_t kGogReadsAtOnce = 4;
// 1 runs the reads one after another: the command harness's --gog-reads, so that the bench
// measures both ways in one run. Any thread; a change applies to the next batch of reads.
void set_gog_reads_at_once(size_t n);
size_t gog_reads_at_once();

// Runs gog at `path` without a time limit (the authorisation, which waits for the user);
// the error is the system's description of why it could not start.
velto::Result<velto::ProcessOutput> run_gog_to_end(const std::string& path, const std::vector<std::string>& args,
                                                   const GogLimits& limits = {});

// gog's version. Older releases refuse some of Velto's calls and, worse, answer mail reads
// with less than Velto reads and no error: the first check of a process asks gog for its
// version ("--json version", else "--version") and keeps the verdict for the life of the
// process. Safe from any thread; a check that has to ask blocks the others meanwhile.
inline constexpr std::array<uint64_t, 3> kGogMinimumVersion = {0, 22, 0};
// "v0.37.0", "0.22.0-rc1": the numbers alone, a missing patch read as 0; none for "dev" or
// any other text.
std::optional<std::array<uint64_t, 3>> parse_gog_version(std::string_view text);
// "gog {version} is too old: Velto needs gog 0.22.0 or newer".
std::string gog_too_old(std::string_view version);
// The refusal when the gog found is older than the minimum; a gog that cannot be started is
// not judged (its run reports why). A "dev" or unreadable version passes until an answer shows
// it lacks what Velto reads.
velto::Status check_gog_version(const GogLimits& limits = {});
// For an answer that `lacks` what Velto reads (gmail get without "headers" and "body", a
// gmail search thread without "messageCount"): when the version could not tell, the refusal,
// kept from then on. A known version is not judged by its answers.
velto::Status check_gog_answer(bool lacks);
// Forgets the verdict, so the next check asks gog again (tests).
void reset_gog_version_check();

// An account that gog holds, as "-j auth list" answers it: its address and services.
struct GogAccount {
  std::string address;
  std::vector<std::string> services;
};
// Accounts without a non-empty "email" text are left out. gog lists an address once per OAuth
// client: its entries (addresses compared without regard to ASCII case) become one account,
// spelt as first listed, with their services in first-seen order and without duplicates.
std::vector<GogAccount> read_gog_accounts(const velto::Json& answer);
velto::Result<std::vector<GogAccount>> gog_accounts();

// The command lines of the mail operations (the arguments after gog's path). Every option
// value is joined to its long option ("--to=VALUE"), so no value is read as an option; a
// positional value that is empty or starts with "-" is refused before gog runs, as is a
// recipient that is not one address.
std::vector<std::string> gog_auth_list_args();
std::vector<std::string> gmail_search_args(const std::string& account, int days, int max);
velto::Result<std::vector<std::string>> gmail_thread_args(const std::string& account, const std::string& thread_id);
velto::Result<std::vector<std::string>> gmail_message_args(const std::string& account, const std::string& message_id);
// A known message id alone ("--reply-to-message-id", gog takes the thread from it), else the
// thread id: gog refuses the two together.
velto::Result<std::vector<std::string>> gmail_send_args(const std::string& account, const std::string& to,
                                                        const std::string& subject, const std::string& body,
                                                        const std::optional<std::string>& reply_to_message_id,
                                                        const std::optional<std::string>& thread_id, bool draft);
// `services`: names of gog's services joined with ","; any other name is refused.
velto::Result<std::vector<std::string>> gog_auth_add_args(const std::string& address, const std::string& services);

// The shared checks: an id or address passed on its own (not empty, no leading "-"), and one
// mail address (also no comma and no white space). `what` names the value in the error.
velto::Status check_positional(std::string_view what, const std::string& value);
velto::Status check_address(std::string_view what, const std::string& value);
// The service names that gog's "auth add --services" knows.
bool is_gog_service(std::string_view name);

}  // namespace connectors
