/*
 * Finds the gog program, judges its version, builds its argument lists and runs it, turning what
 * it prints into JSON or an error. Single reads, changes and batches of reads first get a path
 * from usable_gog and then go through run_gog_at, which decides what a failure means. A failed
 * read is just an error, while a failed change is either known not to have happened or of unknown
 * outcome, so that callers do not repeat something already done. Threads share the version
 * verdict, kept under a mutex until it is reset, and the atomic limit on concurrent reads.
 */
#include "connectors/gog.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "velto/home.h"
#include "velto/log.h"
#include "velto/outcome.h"
#include "velto/process.h"
#include "velto/text.h"

namespace connectors {

using velto::fail;
namespace fs = std::filesystem;

namespace {

bool entry_exists(const fs::path& p) {
  std::error_code ec;
  // The error_code form does not throw on a path that cannot be examined; such a path counts as
  // absent.
  return fs::exists(p, ec);
}

std::optional<std::string> from_login_shell(const GogLimits& limits) {
  // A profile's background jobs end with the shell; its output is bounded as gog's is.
  auto run = velto::run_process({.program = limits.login_shell,
                                 .args = {"-lc", "command -v gog"},
                                 .timeout = limits.login_shell_limit,
                                 .output_wait_after_exit = limits.output_wait,
                                 .max_out = limits.max_out,
                                 .max_err = limits.max_err,
                                 .end_group_on_exit = true});
  // A path cut short could name something else, so incomplete output counts as no answer at all.
  if (!run || run->timed_out || run->output_cut || run->output_too_large || run->exit_code != 0)
    return std::nullopt;
  std::string path(velto::trim(velto::lossy_utf8(run->out)));
  // For an alias or a function "command -v" prints a definition or a bare name instead of a path,
  // which the existence test is there to turn down.
  if (path.empty() || !entry_exists(path)) return std::nullopt;
  return path;
}

// The program's own PATH: a login shell may reset it (as /etc/profile does on some systems).
std::optional<std::string> from_path() {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view rest(path);
  while (true) {
    const size_t colon = rest.find(':');
    // Without a colon, substr takes all that is left, so the last entry is tried before the loop
    // breaks. "/a::/b" gives "/a", an empty entry that is passed over, and "/b".
    const std::string_view dir = rest.substr(0, colon);
    // An empty entry means the working folder, which is not where a tool is looked for.
    if (!dir.empty() && dir.front() == '/') {
      const fs::path candidate = fs::path(dir) / "gog";
      std::error_code ec;
      // X_OK also holds for a folder that may be entered, so the regular file test is what keeps
      // out a folder named gog.
      if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

std::string exit_status_text(const velto::ProcessOutput& out) {
  if (out.signal != 0) return fmt::format("signal: {} ({})", out.signal, ::strsignal(out.signal));
  return fmt::format("exit status: {}", out.exit_code);
}

// run_process says "spawn <program>: <cause>"; the user is told the cause alone.
std::string spawn_cause(const std::string& error, const std::string& program) {
  // "spawn /usr/local/bin/gog: no such file" becomes "no such file". The program must be spelled
  // as it was given to run_process, which is why launch passes program and not bin; any other text
  // is returned unchanged.
  const std::string prefix = "spawn " + program + ": ";
  return error.starts_with(prefix) ? error.substr(prefix.size()) : error;
}

// A name without a slash would be looked up on PATH; the found path is meant as it is.
std::string program_path(const std::string& bin) { return bin.find('/') == std::string::npos ? "./" + bin : bin; }

// The time limit is a parameter of its own because the authorisation runs without one, while the
// output limits hold for each run.
velto::Result<velto::ProcessOutput> launch(const std::string& bin, const std::vector<std::string>& args,
                                           std::chrono::milliseconds limit, const GogLimits& limits,
                                           bool end_group = true) {
  const std::string program = program_path(bin);
  auto run = velto::run_process({.program = program,
                                 .args = args,
                                 .timeout = limit,
                                 .output_wait_after_exit = limits.output_wait,
                                 .max_out = limits.max_out,
                                 .max_err = limits.max_err,
                                 .kill_grace = limits.kill_grace,
                                 .end_group_on_exit = end_group});
  // An error here means that run_process gave no result. A non-zero exit, a signal or a timeout
  // comes back as a value, and the caller has to judge it.
  if (!run) return fail(spawn_cause(run.error(), program));
  return run;
}

}  // namespace

// Blocks until gog ends, however long the user takes in the browser, so it belongs on a thread
// that nothing waits for.
velto::Result<velto::ProcessOutput> run_gog_to_end(const std::string& path, const std::vector<std::string>& args,
                                                   const GogLimits& limits) {
  // The authorisation may leave the browser it opened running: its group is not ended.
  return launch(path, args, velto::kNoTimeLimit, limits, false);
}

// The order is the environment variable, PATH, the usual install folders, the home folder and last
// the login shell, which costs a process and may take up to login_shell_limit. A variable naming a
// missing file is passed over without an error. Nothing is remembered, so each call searches
// again.
std::optional<std::string> gog_bin(const GogLimits& limits) {
  if (const char* env = std::getenv("VELTO_GOG_BIN"); env && velto::is_valid_utf8(env) && *env && entry_exists(env)) {
    return std::string(env);
  }
  if (auto found = from_path()) return found;
  for (const char* fixed : {"/opt/homebrew/bin/gog", "/usr/local/bin/gog"}) {
    if (entry_exists(fixed)) return std::string(fixed);
  }
  if (auto home = velto::user_home_dir()) {
    for (const char* rel : {".bun/bin/gog", ".local/bin/gog"}) {
      if (auto p = *home / rel; entry_exists(p)) return p.string();
    }
  }
  return from_login_shell(limits);
}

namespace {

// gog's statuses for a call it turned down before carrying it out: usage, authorisation
// needed, not found, permission denied, rate limited, configuration. Any other failure
// (1 generic, 8 retryable: its own HTTP client gave up) may come after Google took the call.
bool gog_refused(int exit_code) {
  switch (exit_code) {
    // A status listed here makes a failed change count as not made, and callers may then try
    // again. Add one only if gog gives it before the request can have been carried out.
    case 2: case 4: case 5: case 6: case 7: case 10:
      return true;
    default:
      return false;
  }
}

// Declared ahead because usable_gog needs it, while its definition stands below with the version
// state it uses.
velto::Status check_version_of(const std::string& bin, const GogLimits& limits);

// gog as found once for a run or a batch of reads, for its version and the runs.
velto::Result<std::string> usable_gog(const GogLimits& limits) {
  auto bin = gog_bin(limits);
  if (!bin) return fail(std::string(kGogNotFound));
  // Only a gog judged too old is stopped here; one whose version could not be read or asked still
  // goes on to the run.
  if (auto ok = check_version_of(*bin, limits); !ok) return fail(ok.error());
  return std::move(*bin);
}

// The command words of a run ("gmail send"), for the log: never its values.
std::string change_name(const std::vector<std::string>& args) {
  // {"--account=x", "--json", "gmail", "drafts", "create", "--to=y"} gives "gmail drafts": words
  // starting with "-" are passed over, and the second word ends the loop.
  std::string name;
  for (const auto& a : args) {
    if (a.starts_with("-")) continue;
    if (!name.empty()) name += ' ';
    name += a;
    if (name.find(' ') != std::string::npos) break;
  }
  return name;
}

// A failure of a run that changes something: once gog was started and did not end by itself,
// nobody knows whether the change was made.
velto::KindResult<velto::Json> run_gog_at(const std::string& bin, const std::vector<std::string>& args,
                                          const GogLimits& limits, bool changes) {
  auto run = launch(bin, args, limits.run_limit, limits);
  // A plain failure even for a change, since gog never started and nothing can have been done.
  if (!run) return fail("Failed to launch gog: " + run.error());
  auto unknown = [&](std::string cause) -> velto::KindResult<velto::Json> {
    if (changes) return velto::fail_outcome_unknown(cause);
    return fail(std::move(cause));
  };
  // Output size and time are looked at before the exit code, because a run that was cut off has no
  // status of its own to go by.
  if (run->output_too_large) return unknown(std::string(kGogOutputTooLarge));
  if (run->timed_out) {
    // The cast drops fractions: a limit of 1500 ms is reported as 1s.
    return unknown(fmt::format("gog timed out after {}s",
                               std::chrono::duration_cast<std::chrono::seconds>(limits.run_limit).count()));
  }
  if (run->exit_code != 0) {
    // Error output that is not valid UTF-8 is left out, so that the message stays valid text.
    std::string err = velto::is_valid_utf8(run->err) ? std::string(velto::trim(run->err)) : std::string();
    std::string cause = fmt::format("gog exited with {}: {}", exit_status_text(*run), err);
    // For a change, exit 4 is a plain failure and exit 1 an unknown outcome. For a read both end
    // as a plain failure, as unknown only marks changes.
    if (run->signal != 0 || !gog_refused(run->exit_code)) return unknown(std::move(cause));
    return fail(std::move(cause));
  }
  // What gog printed before it exited counts, even while a descendant held the pipe.
  const std::string& out = run->out;
  // Exit 0 of a change is gog's word that it was carried out: an answer that cannot be read
  // takes nothing back (a second try would make the change twice), it only tells nothing.
  auto unreadable = [&](std::string cause) -> velto::KindResult<velto::Json> {
    if (!changes) return fail(std::move(cause));
    velto::log::warn("app_lib", "gog {} succeeded, its answer unread: {}", change_name(args), cause);
    // Null stands for "done, but nothing to tell"; send_reply reads it as a send without an id.
    return velto::Json();
  };
  if (!velto::is_valid_utf8(out)) return unreadable(std::string("gog produced invalid UTF-8: invalid utf-8 sequence"));
  auto value = velto::parse_json(out);
  if (!value) return unreadable("gog returned invalid JSON: " + value.error());
  // A change can exit with 0 and still report an error in its answer, which is then a plain
  // failure. A read's answer goes to the caller unexamined.
  if (changes) {
    if (auto error = velto::answer_error(*value)) return fail(std::move(*error));
  }
  return std::move(*value);
}

// Looks for gog anew on each call; run_gog_reads does so once for its whole batch.
velto::KindResult<velto::Json> run_gog(const std::vector<std::string>& args, const GogLimits& limits, bool changes) {
  auto bin = usable_gog(limits);
  if (!bin) return fail(bin.error());
  return run_gog_at(*bin, args, limits, changes);
}

// Atomic because it may be set while other threads read it. A batch reads it once at its start, so
// a new value counts from the next batch on.
std::atomic<size_t> g_reads_at_once{kGogReadsAtOnce};

// read(0) .. read(count - 1), each once, on this thread and up to at_once - 1 others; returns
// when all have ended. A thread that cannot be had leaves its share to the others.
void run_bounded(size_t count, size_t at_once, const std::function<void(size_t)>& read) {
  // fetch_add hands each index to one thread only. With a count of 5 and two threads, indices 0 to
  // 4 are shared out and each thread then draws one past the end and stops, leaving next at 7.
  // read must not throw, since an exception escaping a helper thread ends the process.
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) read(i);
  };
  // Each jthread joins when destroyed, and helpers, declared after next, is destroyed before it.
  // Declared the other way round, running threads would count on a counter that is gone.
  std::vector<std::jthread> helpers;
  // Starts at 1 because this thread takes a share too. With one read, or a limit of 1, no helper
  // is started.
  for (size_t n = 1; n < std::min(at_once, count); ++n) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error& e) {
      velto::log::warn("app_lib", "gog: reading with {} run(s) at once: {}", n, e.what());
      break;
    }
  }
  // Working here as well means the reads get done even when no helper could be started.
  work();
}

}  // namespace

velto::Result<velto::Json> run_gog_json(const std::vector<std::string>& args, const GogLimits& limits) {
  // The kind of failure can be dropped, because a read leaves nothing behind whose outcome could
  // be in doubt.
  return velto::without_kind(run_gog(args, limits, false));
}

// Passing true lets a failure come back as outcome unknown, has the answer searched for an error,
// and makes an unreadable answer after exit 0 a success.
velto::KindResult<velto::Json> run_gog_change(const std::vector<std::string>& args, const GogLimits& limits) {
  return run_gog(args, limits, true);
}

// take is called once for each index, but from several threads and possibly at the same moment, so
// it must bear concurrent calls. Calls whose arguments could not be built are answered first, on
// the calling thread. The function returns only when all reads have ended, so what take refers to
// need live no longer than that.
void run_gog_reads(const std::vector<velto::Result<std::vector<std::string>>>& calls, const GogAnswerTaker& take,
                   const GogLimits& limits) {
  std::vector<size_t> runs;
  for (size_t i = 0; i < calls.size(); ++i) {
    if (calls[i]) runs.push_back(i);
    else take(i, fail(calls[i].error()));
  }
  if (runs.empty()) return;
  auto bin = usable_gog(limits);
  if (!bin) {
    // Without a usable gog the remaining calls each still get an answer, so a caller counting
    // answers is not left short.
    for (size_t i : runs) take(i, fail(bin.error()));
    return;
  }
  run_bounded(runs.size(), gog_reads_at_once(), [&](size_t k) {
    // k counts the runs, and runs[k] is the place in calls: with calls 0 and 2 good and 1 failed,
    // runs is {0, 2} and k = 1 answers index 2.
    take(runs[k], velto::without_kind(run_gog_at(*bin, *calls[runs[k]], limits, false)));
  });
}

std::vector<velto::Result<velto::Json>> run_gog_reads(const std::vector<velto::Result<std::vector<std::string>>>& calls,
                                                      const GogLimits& limits) {
  // Sized in full beforehand, so threads write to separate elements of a vector that does not
  // move. The empty errors are placeholders that the answers replace.
  std::vector<velto::Result<velto::Json>> answers(calls.size(), fail(std::string()));
  // Each read fills its own answer; nothing else is shared but what gog.cpp guards.
  run_gog_reads(calls, [&](size_t i, velto::Result<velto::Json> answer) { answers[i] = std::move(answer); }, limits);
  return answers;
}

// Zero is stored as 1, which means reading on the calling thread alone.
void set_gog_reads_at_once(size_t n) { g_reads_at_once.store(std::max<size_t>(n, 1)); }

size_t gog_reads_at_once() { return g_reads_at_once.load(); }

// Reads two or three numbers after an optional "v" and ignores what follows: "v0.9" gives {0, 9,
// 0} and "1.2.3-rc1" gives {1, 2, 3}. A missing third number counts as 0.
std::optional<std::array<uint64_t, 3>> parse_gog_version(std::string_view text) {
  std::string_view rest = velto::trim(text);
  if (rest.starts_with('v') || rest.starts_with('V')) rest.remove_prefix(1);
  std::array<uint64_t, 3> out{};
  size_t parts = 0;
  while (parts < out.size()) {
    size_t digits = 0;
    while (digits < rest.size() && std::isdigit(static_cast<unsigned char>(rest[digits])) != 0) ++digits;
    // Eighteen digits stay below 10^18 and so fit in 64 bits; a longer number ends the parse
    // instead of overflowing.
    if (digits == 0 || digits > 18) break;
    for (char c : rest.substr(0, digits)) out[parts] = out[parts] * 10 + static_cast<uint64_t>(c - '0');
    ++parts;
    rest.remove_prefix(digits);
    if (!rest.starts_with('.')) break;
    rest.remove_prefix(1);
  }
  // A lone number is not taken for a version, so a stray "7" in the text ask_version searches is
  // passed over.
  if (parts < 2) return std::nullopt;
  return out;
}

std::string gog_too_old(std::string_view version) {
  return fmt::format("gog {} is too old: Velto needs gog {}.{}.{} or newer", version.empty() ? "(no version)" : version,
                     kGogMinimumVersion[0], kGogMinimumVersion[1], kGogMinimumVersion[2]);
}

namespace {

// kUnsure means gog answered but no version could be read from it: it may run until
// check_gog_answer is told that something is lacking. kUnasked also remains when gog could not be
// started.
enum class Verdict { kUnasked, kRecent, kUnsure, kTooOld };

// One verdict serves the whole process and is not tied to a path, so a gog replaced meanwhile is
// judged again only after reset_gog_version_check. The mutex guards both other fields.
struct VersionCheck {
  std::mutex mutex;
  Verdict verdict = Verdict::kUnasked;
  std::string reported;  // as gog reports it
};

VersionCheck& version_check() {
  static VersionCheck check;
  return check;
}

// The result must hold a value; ask_version returns on a failed launch before calling this.
bool answered(const velto::Result<velto::ProcessOutput>& run) {
  return run->exit_code == 0 && run->signal == 0 && !run->timed_out && !run->output_too_large &&
         velto::is_valid_utf8(run->out);
}

// The version as gog reports it: "version" of "--json version" (gog's newer releases), else the
// version word of the first line of "--version", else that line; empty when neither answers.
// None when gog cannot be started.
std::optional<std::string> ask_version(const std::string& bin, const GogLimits& limits) {
  auto run = launch(bin, {"--json", "version"}, limits.run_limit, limits);
  if (!run) return std::nullopt;
  if (answered(run)) {
    if (auto value = velto::parse_json(run->out); value && value->is_object()) {
      if (auto v = value->find("version"); v != value->end() && v->is_string()) {
        return std::string(velto::trim(v->get_ref<const std::string&>()));
      }
    }
  }
  // A gog that hung or flooded is not given a second full time limit.
  if (run->timed_out || run->signal != 0 || run->output_too_large) return std::string();
  run = launch(bin, {"--version"}, limits.run_limit, limits);
  if (!run) return std::nullopt;
  if (!answered(run)) return std::string();
  std::string_view line = run->out;
  line = velto::trim(line.substr(0, line.find('\n')));
  // In "gog version v0.9.0 (abc)", "gog" and "version" do not parse and "v0.9.0" is returned.
  // Doubled spaces only give empty words, which do not parse either.
  for (std::string_view words = line; !words.empty();) {
    const size_t space = words.find(' ');
    const std::string_view word = words.substr(0, space);
    if (parse_gog_version(word)) return std::string(word);
    if (space == std::string_view::npos) break;
    words.remove_prefix(space + 1);
  }
  // No word was a version. The whole line is kept so that a later "too old" message can quote it.
  return std::string(line);
}

velto::Status check_version_of(const std::string& bin, const GogLimits& limits) {
  auto& check = version_check();
  // The lock is held while gog is asked, so threads arriving together wait for one answer instead
  // of each starting gog. That wait can last two run limits, one for each way of asking.
  std::lock_guard lock(check.mutex);
  if (check.verdict == Verdict::kUnasked) {
    auto reported = ask_version(bin, limits);
    // The verdict stays kUnasked, so the next call asks again. The run that follows reports for
    // itself why gog does not start.
    if (!reported) return {};
    const auto number = parse_gog_version(*reported);
    check.reported = std::move(*reported);
    // Arrays compare number by number from the left, so {0, 9, 5} is below {0, 10, 0}, which a
    // comparison of the texts would get wrong.
    check.verdict = !number                        ? Verdict::kUnsure
                    : *number < kGogMinimumVersion ? Verdict::kTooOld
                                                   : Verdict::kRecent;
  }
  if (check.verdict == Verdict::kTooOld) return fail(gog_too_old(check.reported));
  return {};
}

}  // namespace

velto::Status check_gog_version(const GogLimits& limits) {
  auto bin = gog_bin(limits);
  // A missing gog is no fault of its version; usable_gog reports it when a run is tried.
  if (!bin) return {};
  return check_version_of(*bin, limits);
}

velto::Status check_gog_answer(bool lacks) {
  auto& check = version_check();
  std::lock_guard lock(check.mutex);
  // Missing data decides only an unsure verdict: a version known to be recent enough stays
  // accepted. Once changed to kTooOld, the verdict makes check_version_of refuse later runs as
  // well.
  if (lacks && check.verdict == Verdict::kUnsure) check.verdict = Verdict::kTooOld;
  if (check.verdict == Verdict::kTooOld) return fail(gog_too_old(check.reported));
  return {};
}

void reset_gog_version_check() {
  auto& check = version_check();
  // Taking the same lock makes a reset wait for a check in progress, so verdict and text are
  // cleared together.
  std::lock_guard lock(check.mutex);
  check.verdict = Verdict::kUnasked;
  check.reported.clear();
}

// An answer without an "accounts" array gives an empty list, not an error, and entries without a
// non-empty "email" string are passed over.
std::vector<GogAccount> read_gog_accounts(const velto::Json& answer) {
  std::vector<GogAccount> out;
  if (!answer.is_object()) return out;
  auto it = answer.find("accounts");
  if (it == answer.end() || !it->is_array()) return out;
  for (const auto& a : *it) {
    if (!a.is_object()) continue;
    auto email = a.find("email");
    if (email == a.end() || !email->is_string() || email->get_ref<const std::string&>().empty()) continue;
    // gog lists an address once per OAuth client; Google's addresses ignore letter case.
    const std::string key = velto::to_lower_ascii(email->get_ref<const std::string&>());
    auto same = std::find_if(out.begin(), out.end(),
                             [&](const GogAccount& o) { return velto::to_lower_ascii(o.address) == key; });
    // Entries that differ only in letter case become one account under the first spelling:
    // services "gmail" and then "gmail", "drive" give {"gmail", "drive"}. The reference stays
    // valid because out grows again only in the next round.
    GogAccount& account = same != out.end() ? *same : out.emplace_back(GogAccount{email->get<std::string>(), {}});
    if (auto s = a.find("services"); s != a.end() && s->is_array()) {
      for (const auto& svc : *s) {
        if (!svc.is_string()) continue;
        const auto& name = svc.get_ref<const std::string&>();
        if (std::find(account.services.begin(), account.services.end(), name) == account.services.end()) {
          account.services.push_back(name);
        }
      }
    }
  }
  return out;
}

velto::Result<std::vector<GogAccount>> gog_accounts() {
  auto answer = run_gog_json(gog_auth_list_args());
  // A failed listing must stay apart from an empty one: services_to_authorize stops on the first
  // and goes on after the second.
  if (!answer) return fail(answer.error());
  return read_gog_accounts(*answer);
}

// Needed for values that stand as words of their own, where a leading "-" would be read as an
// option. Values joined to their option, as in "--body=...", do not need it.
velto::Status check_positional(std::string_view what, const std::string& value) {
  if (value.empty()) return fail(fmt::format("{} is empty", what));
  if (value.front() == '-') return fail(fmt::format("{} may not start with \"-\": {}", what, value));
  return {};
}

velto::Status check_address(std::string_view what, const std::string& value) {
  // The unsigned char parameter matters: isspace is undefined for the negative values a plain char
  // can hold in non-ASCII text.
  const bool spaced = std::any_of(value.begin(), value.end(), [](unsigned char c) { return std::isspace(c) != 0; });
  if (value.empty() || value.front() == '-' || value.find(',') != std::string::npos || spaced) {
    return fail(fmt::format("{} is not one address: {}", what, value));
  }
  return {};
}

bool is_gog_service(std::string_view name) {
  // The size must equal the number of names. A larger one would leave empty entries at the end,
  // and "" would then count as a service. Names match exactly, so "Gmail" is refused.
  static constexpr std::array<std::string_view, 26> kServices = {
      "gmail", "calendar", "chat", "classroom", "drive", "driveactivity", "drivelabels", "docs", "slides",
      "contacts", "tasks", "people", "sheets", "forms", "sites", "meet", "appscript", "analytics",
      "searchconsole", "ads", "groups", "keep", "admin", "youtube", "photos", "photospicker"};
  return std::find(kServices.begin(), kServices.end(), name) != kServices.end();
}

std::vector<std::string> gog_auth_list_args() { return {"--json", "auth", "list"}; }

std::vector<std::string> gmail_search_args(const std::string& account, int days, int max) {
  // With days 3 and max 50 this asks for "newer_than:3d" and "--max=50".
  return {"--account=" + account, "--json", "gmail", "search", fmt::format("newer_than:{}d", days),
          "--max=" + std::to_string(max)};
}

velto::Result<std::vector<std::string>> gmail_thread_args(const std::string& account, const std::string& thread_id) {
  if (auto ok = check_positional("thread id", thread_id); !ok) return fail(ok.error());
  return std::vector<std::string>{"--account=" + account, "--json", "gmail", "thread", "get", thread_id};
}

velto::Result<std::vector<std::string>> gmail_message_args(const std::string& account, const std::string& message_id) {
  if (auto ok = check_positional("message id", message_id); !ok) return fail(ok.error());
  return std::vector<std::string>{"--account=" + account, "--json", "gmail", "get", message_id, "--format=full"};
}

velto::Result<std::vector<std::string>> gmail_send_args(const std::string& account, const std::string& to,
                                                        const std::string& subject, const std::string& body,
                                                        const std::optional<std::string>& reply_to_message_id,
                                                        const std::optional<std::string>& thread_id, bool draft) {
  if (auto ok = check_address("recipient", to); !ok) return fail(ok.error());
  std::vector<std::string> a{"--account=" + account, "--json", "gmail"};
  if (draft) {
    a.insert(a.end(), {"drafts", "create"});
  } else {
    a.push_back("send");
  }
  // Each text is joined to its option in one argument, so a body starting with "-" or holding
  // spaces stays a value.
  a.insert(a.end(), {"--to=" + to, "--subject=" + subject, "--body=" + body});
  // At most one of the two ids is passed, and the message id wins when both are known.
  if (reply_to_message_id) {
    a.push_back("--reply-to-message-id=" + *reply_to_message_id);
  } else if (thread_id) {
    a.push_back("--thread-id=" + *thread_id);
  }
  return a;
}

velto::Result<std::vector<std::string>> gog_auth_add_args(const std::string& address, const std::string& services) {
  // Checked first for its clearer message on an empty value or a leading "-"; check_address then
  // also refuses commas and spaces.
  if (auto ok = check_positional("account address", address); !ok) return fail(ok.error());
  if (auto ok = check_address("account address", address); !ok) return fail(ok.error());
  // Each piece must be a known name, the last one included: "gmail," passes "gmail", then fails on
  // the empty piece after the comma. An empty list fails the same way.
  for (std::string_view rest = services;;) {
    const size_t comma = rest.find(',');
    const std::string_view name = rest.substr(0, comma);
    if (!is_gog_service(name)) return fail(fmt::format("unknown gog service: {}", name));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  // No "--json" here, as authorize_in_background looks only at the exit code and the error output.
  return std::vector<std::string>{"auth", "add", address, "--services=" + services};
}

}  // namespace connectors
