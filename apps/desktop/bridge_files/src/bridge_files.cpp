/*
 * Names, writes and reads small files beneath a base folder: commands and plans in outbox,
 * presence records, operation results, declare requests, a change marker and two line-per-value
 * JSON logs. Caller-supplied ids pass through sanitize_profile before they become part of a file
 * name. File content goes out through write_at, which fills a temporary file beside the target and
 * renames it into place, so a reader meets the old content or the new, not a mixture. The logs add
 * a file lock around a read of the newest lines and such a replacement. Process-wide counters,
 * combined with the process id, keep generated names apart.
 */
#include "bridge_files/bridge_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "velto/fd.h"
#include "velto/log.h"
#include "velto/private_files.h"
#include "velto/text.h"
#include "velto/time.h"

namespace bridge_files {

namespace {

// The alphabetic property takes letters of any script, and the three number categories add digits
// such as "٣", numerals such as "Ⅻ" and superscripts such as "²". Dots, slashes and spaces fail
// every test here, which is what keeps a sanitized id from forming ".." or a path.
bool keeps(UChar32 c) {
  if (c == '-' || c == '_') return true;
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  switch (u_charType(c)) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

// Atomic because two threads may ask for a name in the same millisecond. It starts at 0 in each
// process, so names also carry the process id.
std::atomic<uint64_t> g_outbox_sequence{0};
// Separate from the outbox counter, so temporary files leave no gaps in the command sequence.
std::atomic<uint64_t> g_temp_sequence{0};

// True for an empty view, so callers pass slices whose length is already settled. Only ASCII
// digits count, whatever the locale.
bool all_digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Reads errno at the time of the call, so it must run before any cleanup that could change errno.
// A missing file gives "open x: No such file or directory (os error 2)".
std::string errno_text(std::string_view what) {
  return fmt::format("{}: {} (os error {})", what, std::strerror(errno), errno);
}

// Counted in bytes, not characters, so a name in a non-Latin script reaches it with fewer letters.
constexpr size_t kNameMax = 255;
constexpr const char* kLogTarget = "bridge_files";

// The leading dot and the ".tmp" ending keep the name from matching is_queued_command_name, so a
// half-written command is not taken for a queued one. The process id and the counter keep
// simultaneous writers of one target on different temporary files.
std::string temp_name_for(std::string_view target) {
  auto seq = g_temp_sequence.fetch_add(1);
  const std::string tail = fmt::format(".{}-{}.tmp", ::getpid(), seq);
  // The temporary name must fit wherever the final name fits, so a long name is shortened
  // in it rather than making the write fail.
  std::string name(target);
  // With process 1234 and sequence 7 the tail ".1234-7.tmp" has 11 bytes, so a 255-byte target is
  // cut to 243 and the result is 1 + 243 + 11 = 255.
  if (1 + name.size() + tail.size() > kNameMax) name.resize(kNameMax - tail.size() - 1);
  return "." + name + tail;
}

// Folds "no text" and "text that does not parse" into one empty result, since the presence
// functions treat both as having no earlier record.
std::optional<velto::Json> parse_quietly(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto parsed = velto::parse_json(*text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// Gives -1 when the two characters are not both digits or lie past the end, so a caller's lower
// bound check also rejects malformed text.
int two(std::string_view s, size_t at) {
  if (at + 2 > s.size() || s[at] < '0' || s[at] > '9' || s[at + 1] < '0' || s[at + 1] > '9') return -1;
  return (s[at] - '0') * 10 + (s[at + 1] - '0');
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // January and February count as months of the year before, which puts the leap day at the end of
  // the counted year and out of the month arithmetic.
  y -= m <= 2;
  // Subtracting 399 makes the division round down for negative years. January of year 0000 becomes
  // year -1, which must fall in era -1 as its year 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Days since 1 March. The fraction reproduces the uneven month lengths: April, one month on,
  // gives 155 / 5 = 31, and May gives 308 / 5 = 61.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days. For 1970-01-01 the values are era 4, year 369 and day
  // 306, so doe is 135080 and 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

}  // namespace

// Copies the kept characters as their original bytes and drops the rest, so different ids can give
// one name: "my work" and "mywork" do. Applying it to its own result changes nothing, which lets
// callers sanitize an id before handing it to a function that does so again.
std::string sanitize_profile(std::string_view id) {
  std::string out;
  const auto* s = reinterpret_cast<const uint8_t*>(id.data());
  int32_t i = 0;
  const auto length = static_cast<int32_t>(id.size());
  while (i < length) {
    int32_t start = i;
    UChar32 c;
    // U8_NEXT moves i past the sequence even when it is malformed, so the loop advances each time
    // and start to i is exactly the span to copy.
    U8_NEXT(s, i, length, c);
    if (c < 0) continue;  // an invalid sequence is dropped like any other character
    if (keeps(c)) out.append(id.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
  }
  // An id with nothing left, such as " . / ..", still needs a usable file name.
  if (out.empty()) return "default";
  return out;
}

std::string timestamp_text(Clock::time_point t) {
  return velto::rfc3339_text(t, velto::Subseconds::shortest, velto::UtcMark::offset);
}

std::string now_timestamp() { return timestamp_text(Clock::now()); }

// Accepts a date only when the whole text matches, and gives none otherwise, without throwing. The
// length check comes first because 19 characters of date and time plus at least one for the zone
// make 20, and the fixed positions below are read without further checks.
std::optional<Clock::time_point> parse_rfc3339(std::string_view s) {
  // YYYY-MM-DDTHH:MM:SS[.fraction](Z|+hh:mm|-hh:mm)
  if (s.size() < 20) return std::nullopt;
  if (!all_digits(s.substr(0, 4)) || s[4] != '-' || s[7] != '-' || s[13] != ':' || s[16] != ':')
    return std::nullopt;
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
  // Cannot throw: the four characters were just checked to be digits.
  const int year = std::stoi(std::string(s.substr(0, 4)));
  const int month = two(s, 5), day = two(s, 8), hour = two(s, 11), minute = two(s, 14), second = two(s, 17);
  // A field that two() refused is -1 and fails here, except that day has its upper bound checked
  // below once the month is known to be valid. Second 60 is allowed for leap seconds and simply
  // runs on into the next minute.
  if (month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
      second < 0 || second > 60)
    return std::nullopt;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // The month must already be in range, since it indexes the table.
  if (day > kDays[month - 1] + (month == 2 && leap ? 1 : 0)) return std::nullopt;
  size_t at = 19;
  int64_t frac_ns = 0;
  if (at < s.size() && s[at] == '.') {
    ++at;
    size_t digits = 0;
    // The first fraction digit is worth a hundred million nanoseconds, so ".12" adds 100000000 +
    // 20000000. Digits after the ninth are still consumed, so the zone is found, but they add
    // nothing.
    int64_t scale = 100'000'000;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
      if (digits < 9) {
        frac_ns += (s[at] - '0') * scale;
        scale /= 10;
      }
      ++digits;
      ++at;
    }
    if (digits == 0) return std::nullopt;
  }
  if (at >= s.size()) return std::nullopt;
  int64_t offset_s = 0;
  if (s[at] == 'Z' || s[at] == 'z') {
    ++at;
  } else if (s[at] == '+' || s[at] == '-') {
    // Both calls check the length themselves and give -1 past the end. The size test below stands
    // before s[at + 3] for the same reason, so the order of that condition matters.
    const int oh = two(s, at + 1), om = two(s, at + 4);
    if (at + 6 > s.size() || s[at + 3] != ':' || oh < 0 || oh > 23 || om < 0 || om > 59) return std::nullopt;
    offset_s = (oh * 3600 + om * 60) * (s[at] == '-' ? -1 : 1);
    at += 6;
  } else {
    return std::nullopt;
  }
  // Anything after the zone, as in "Zjunk", makes the text invalid.
  if (at != s.size()) return std::nullopt;
  const int64_t days = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  // The offset is subtracted to reach UTC: 00:13:20+02:00 on the 15th less 7200 seconds is
  // 22:13:20 on the 14th.
  const int64_t secs = days * 86400 + hour * 3600 + minute * 60 + second - offset_s;
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(
      std::chrono::seconds(secs) + std::chrono::nanoseconds(frac_ns)));
}

// Floor rather than a plain cast, so a time half a millisecond before 1970 gives -1 and not 0.
int64_t epoch_millis(Clock::time_point t) {
  return std::chrono::floor<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

int64_t now_millis() { return epoch_millis(Clock::now()); }

uint64_t next_outbox_sequence() { return g_outbox_sequence.fetch_add(1); }

// Zero padding makes the text order of one profile's names follow time, then process id, then
// sequence. The widths must agree with is_queued_command_name, which accepts exactly 20, 10 and 10
// digits.
std::string command_file_name(std::string_view profile, uint64_t millis, uint64_t pid, uint64_t seq) {
  return fmt::format("cmd-{}-{:020}-{:010}-{:010}.json", sanitize_profile(profile), millis, pid, seq);
}

std::string plan_file_name(std::string_view profile) {
  return "plan-" + sanitize_profile(profile) + ".json";
}

// Compares the profile as it stands, so it must already be sanitized: command_file_name writes
// "mywork" for "my work". Besides the generated form it takes the plain "cmd-<profile>.json".
bool is_queued_command_name(std::string_view name, std::string_view profile) {
  const std::string exact = fmt::format("cmd-{}.json", profile);
  if (name == exact) return true;
  const std::string prefix = fmt::format("cmd-{}-", profile);
  // The rest after the prefix: 20 digits, "-", 10 digits, "-", 10 digits, ".json".
  constexpr size_t kRest = 20 + 1 + 10 + 1 + 10 + 5;
  // The fixed length of 47 after the prefix separates profiles that begin alike: for "work", a
  // command of "work-2" is two bytes too long. It also makes the slices below stay inside the
  // name.
  if (name.size() != prefix.size() + kRest || !name.starts_with(prefix)) return false;
  std::string_view rest = name.substr(prefix.size());
  return all_digits(rest.substr(0, 20)) && rest[20] == '-' && all_digits(rest.substr(21, 10)) &&
         rest[31] == '-' && all_digits(rest.substr(32, 10)) && rest.substr(42) == ".json";
}

fs::path outbox_dir(const fs::path& base) { return base / "outbox"; }

fs::path next_command_path(const fs::path& base, std::string_view profile) {
  // A clock set before 1970 gives a negative number, which would turn into a huge one when made
  // unsigned.
  const auto millis = static_cast<uint64_t>(std::max<int64_t>(0, now_millis()));
  const uint64_t seq = next_outbox_sequence();
  return outbox_dir(base) / command_file_name(profile, millis, static_cast<uint64_t>(::getpid()), seq);
}
// The name is fixed for each profile, so a newer plan replaces the older one, while commands get a
// new file each.
fs::path plan_path(const fs::path& base, std::string_view profile) {
  return outbox_dir(base) / plan_file_name(profile);
}

std::string command_kind(const velto::Json& command) {
  if (command.is_object()) {
    if (auto it = command.find("type"); it != command.end() && it->is_string()) return it->get<std::string>();
  }
  return "command";
}

// Takes the command by value because it may add a member to it. The size is judged on the final
// text before the folder is made, so an oversized command leaves nothing on disk. The returned
// path is where the command now stands.
velto::Result<fs::path> queue_command(const fs::path& base, std::string_view profile, velto::Json command,
                                      const QueueOptions& options) {
  const bool plan = options.plan_file_for_set_state && command_kind(command) == "set_state";
  // A time already present is kept. The object test must come before the assignment, because
  // indexing an array by a text key throws. Plans are written without a time.
  if (!plan && command.is_object() && !command.contains("_queuedAt")) command["_queuedAt"] = now_timestamp();
  const std::string text = compact_text(command);
  if (auto fits = check_command_size(text); !fits) return velto::fail(fits.error());

  // Creating the folder is a separate step so that its failure can be worded with or without the
  // error number, as the caller's option asks.
  if (std::error_code ec = velto::create_private_directories(outbox_dir(base))) {
    return velto::fail(options.folder_error_number
                           ? fmt::format("{} (os error {})", ec.message(), ec.value())
                           : ec.message());
  }
  // The handle opened here is the one written through, so swapping the folder for a link after
  // this point does not redirect the file. Only the last part of target is used for the write.
  auto outbox = open_kept_folder(outbox_dir(base));
  if (!outbox) return velto::fail(outbox.error());
  const fs::path target = plan ? plan_path(base, profile) : next_command_path(base, profile);
  if (auto written = write_file_atomic(*outbox, target.filename().native(), text); !written)
    return velto::fail(written.error());
  return target;
}

fs::path instances_dir(const fs::path& base) { return base / "instances"; }
fs::path operation_results_dir(const fs::path& base) { return base / "operation-results"; }
fs::path requests_dir(const fs::path& base) { return base / "requests"; }
fs::path events_dir(const fs::path& base) { return base / "events"; }
fs::path activity_log_path(const fs::path& base) { return base / "activity.jsonl"; }
fs::path trace_log_path(const fs::path& base) { return base / "dev-trace.jsonl"; }
fs::path presence_path(const fs::path& base, std::string_view profile) {
  return instances_dir(base) / (sanitize_profile(profile) + ".json");
}

// The limit itself is still allowed, and it is measured in bytes of the serialized text.
velto::Status check_command_size(std::string_view text) {
  if (text.size() <= kMaxBrowserMessage) return {};
  return velto::fail(fmt::format("Command too large for the browser: {} bytes (the limit is {})", text.size(),
                                 kMaxBrowserMessage));
}

// append_jsonl depends on this text holding no raw line feed, since each value takes one line of a
// log.
std::string compact_text(const velto::Json& value) { return velto::json_text(value); }

// Bytes that are not valid UTF-8 become the replacement character, where the default handler would
// throw. No line feed is added at the end.
std::string pretty_text(const velto::Json& value) {
  return value.dump(2, ' ', false, velto::Json::error_handler_t::replace);
}

namespace {

// The whole write beneath dir_fd; `shown` names the folder in messages.
velto::Status write_at(int dir_fd, const fs::path& shown, std::string_view name, std::string_view content) {
  // Serves the messages only: every file operation below goes through dir_fd, so it stays in the
  // opened folder even if that folder is renamed meanwhile.
  const fs::path path = shown / name;
  // Checked first: the shortened temporary name would be written, and only the rename fail.
  if (name.size() > kNameMax)
    return velto::fail(fmt::format("write {}: file name too long ({} bytes, the limit is {})", path.string(),
                                   name.size(), kNameMax));
  if (!velto::is_plain_name(name))
    return velto::fail(fmt::format("write {}: not a file name", path.string()));
  // The temporary file stands in the target's own folder, because a rename is a single step only
  // within one file system.
  const std::string temp = temp_name_for(name);
  const fs::path temp_path = shown / temp;
  // O_NOFOLLOW: a link left under the temporary name is never written through.
  int fd = ::openat(dir_fd, temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                    velto::kPrivateFileMode);
  if (fd < 0) return velto::fail(errno_text("create " + temp_path.string()));
  // A temporary file left behind by a crash keeps its mode through O_TRUNC; whatever
  // replaces the target (a log among them) is private.
  const bool written = ::fchmod(fd, velto::kPrivateFileMode) == 0 && velto::write_all(fd, content);
  // Saved because the close below can overwrite the reason the write failed.
  const int saved = errno;
  // close comes first in the condition so that it runs whether or not the write succeeded. Its own
  // failure counts too, as some file systems report a failed write only then.
  if (::close(fd) != 0 || !written) {
    if (!written) errno = saved;  // the write's cause, not what close left
    // The message is built before the temporary file is removed, since that call may change errno.
    auto text = errno_text("write " + temp_path.string());
    ::unlinkat(dir_fd, temp.c_str(), 0);
    return velto::fail(text);
  }
  const std::string target(name);
  // Replaces an existing target in one step. A process that already has the old file open goes on
  // reading the old content.
  if (::renameat(dir_fd, temp.c_str(), dir_fd, target.c_str()) != 0) {
    auto text = errno_text("rename " + temp_path.string());
    ::unlinkat(dir_fd, temp.c_str(), 0);
    return velto::fail(text);
  }
  return {};
}

}  // namespace

// For callers with a path and no opened folder: makes the parent if needed, opens it and continues
// as the other overload does.
velto::Status write_file_atomic(const fs::path& path, std::string_view content) {
  // Checked first, before the folder is made.
  if (const size_t length = path.filename().native().size(); length > kNameMax)
    return velto::fail(fmt::format("write {}: file name too long ({} bytes, the limit is {})", path.string(),
                                   length, kNameMax));
  // A bare file name has an empty parent, which open would refuse, so the current folder stands in
  // for it.
  const fs::path parent = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  if (std::error_code ec = velto::create_private_directories(parent))
    return velto::fail(fmt::format("create folder {}: {} (os error {})", parent.string(), ec.message(),
                                   ec.value()));
  const velto::UniqueFd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd < 0) return velto::fail(errno_text("open " + parent.string()));
  return write_at(dir.fd, path.parent_path(), path.filename().native(), content);
}

// The caller's folder must stay open for the call. Several operations on one opened folder are
// certain to concern the same folder.
velto::Status write_file_atomic(const velto::Folder& folder, std::string_view name, std::string_view content) {
  return write_at(folder.fd.fd, folder.path, name, content);
}

// Turns each refusal into its text, but logs only the link, which deserves notice even where the
// caller passes the error on quietly.
velto::Result<velto::Folder> open_kept_folder(const fs::path& dir, bool create) {
  auto folder = velto::open_folder(dir, create);
  if (folder) return std::move(*folder);
  if (folder.error().kind == velto::FolderRefusal::link)
    velto::log::warn(kLogTarget, "{}: refused, nothing in it is used", folder.error().text);
  return velto::fail(folder.error().text);
}

// Gives none for a file that cannot be read, is above cap or is not valid UTF-8, so callers carry
// on as if there were no file. Only the size case is logged.
std::optional<std::string> read_kept_file(const velto::Folder& folder, std::string_view name, size_t cap) {
  auto text = velto::read_regular_file(folder, name, cap);
  if (!text) {
    if (text.error().kind == velto::ReadRefusal::too_large)
      velto::log::warn(kLogTarget, "skipping {}: {} bytes is above the {} bytes such a file may have",
                       (folder.path / name).string(), text.error().size, cap);
    return std::nullopt;
  }
  if (!velto::is_valid_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

std::optional<std::string> read_text_file(const fs::path& path) {
  // Without O_NONBLOCK, opening a FIFO that another process left under a file's name would
  // wait for a writer that never comes; only regular files are read.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st{};
  // The type is asked of the opened descriptor and not of the path, so what was checked is what
  // gets read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  auto text = velto::read_all(fd);
  ::close(fd);
  if (!text || !velto::is_valid_utf8(*text)) return std::nullopt;
  return text;
}

namespace {

constexpr size_t kTailChunk = 64 * 1024;

// Fills `chunk` with the `want` bytes of fd that end at `end`; false when a read fails or
// the file shrank under us.
bool read_before(int fd, uint64_t end, size_t want, std::string& chunk) {
  // The string is reused between calls, so after the first full chunk resizing seldom allocates.
  chunk.resize(want);
  size_t got = 0;
  while (got < want) {
    // pread may return fewer bytes than asked. With end 100 and want 40 it starts at 60, and after
    // 15 bytes it goes on at 75. It leaves the descriptor's own offset alone.
    const ssize_t n = ::pread(fd, chunk.data() + got, want - got, static_cast<off_t>(end - want + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

// The last `keep` readable lines of the regular file open at fd, `size` bytes long, oldest
// first. Read backwards from the end, never more than kMaxLogScan bytes, holding no more
// than kMaxLogTail bytes of lines. A line that is not valid UTF-8 or longer than
// kMaxLogTail is passed over and the lines before it are still read; the first line that
// would overflow what is held ends the reading, as does the scan's limit, where a line that
// began before it is dropped. None when a read fails.
std::optional<std::vector<std::string>> tail_lines(int fd, uint64_t size, size_t keep) {
  std::vector<std::string> found;  // newest first
  const uint64_t lowest = size > kMaxLogScan ? size - kMaxLogScan : 0;  // the farthest back read
  uint64_t at = size;        // the bytes before this are not read yet
  uint64_t line_end = size;  // where the line being gathered ends, its line feed included
  bool terminated = false;   // whether that line ends with a line feed
  std::vector<std::string> pieces;  // of the line being gathered, newest first
  bool too_long = false;
  size_t held = 0;
  std::string chunk;
  // The line being gathered starts at `start`; false once nothing older is to be kept.
  auto finish_line = [&](uint64_t start) {
    // Counts the line's bytes in the file, its line feed and any carriage return included.
    const uint64_t span = line_end - start;
    const bool readable = !too_long;
    std::string line;
    if (readable) {
      for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) line.append(*it);
      // The carriage return belongs to the line ending only when a line feed followed it. An
      // unterminated last line keeps its own.
      if (terminated && line.ends_with('\r')) line.pop_back();
    }
    pieces.clear();
    too_long = false;
    // The next older line ends where this one starts, and the byte before that point is its line
    // feed.
    line_end = start;
    terminated = true;
    // An unreadable line uses up neither the byte allowance nor the line count, so the search goes
    // on past it.
    if (!readable || !velto::is_valid_utf8(line)) return true;
    if (held + span > kMaxLogTail) return false;
    held += static_cast<size_t>(span);
    found.push_back(std::move(line));
    return found.size() < keep;
  };
  bool more = keep > 0;
  while (more && at > lowest) {
    // The last step is shortened so that reading does not pass the scan limit or the start of the
    // file.
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kTailChunk, at - lowest));
    if (!read_before(fd, at, want, chunk)) return std::nullopt;
    const uint64_t chunk_at = at - want;
    size_t end = want;
    if (at == size && chunk.back() == '\n') {
      // The final line feed ends the last line; it makes no empty line after it.
      terminated = true;
      --end;
    }
    while (more) {
      // Searches backwards within the part not yet handled. For "a\nbc\n" end begins at 4, the
      // feed at 1 is found, "bc" is finished from position 2, and end becomes 1, leaving "a".
      const void* nl = end > 0 ? ::memrchr(chunk.data(), '\n', end) : nullptr;
      const size_t start = nl ? static_cast<size_t>(static_cast<const char*>(nl) - chunk.data()) + 1 : 0;
      if (!too_long) {
        // Once the line passes the limit its pieces are thrown away and no more are gathered until
        // its start is found, so a huge line costs no more memory than the limit.
        too_long = line_end - (chunk_at + start) > kMaxLogTail;
        if (too_long) pieces.clear();
        else pieces.emplace_back(chunk, start, end - start);
      }
      // The line began in an older chunk, so its piece waits in pieces until the next chunk is
      // read.
      if (!nl) break;
      more = finish_line(chunk_at + start);
      end = start - 1;
    }
    at = chunk_at;
  }
  // An empty file has no line at all, which the size test covers. Otherwise the oldest line has no
  // line feed before it in what was read, so the loop could not finish it.
  if (more && size > 0) {
    // The line gathered last is whole when it begins at the start of the file or just after
    // a line feed; one that began before the scan's limit is dropped.
    char before = '\n';
    if (at > 0 && ::pread(fd, &before, 1, static_cast<off_t>(at - 1)) != 1) return std::nullopt;
    if (before == '\n') finish_line(at);
  }
  return std::vector<std::string>(found.rbegin(), found.rend());
}

void warn_left_alone(const fs::path& path, std::string_view cause) {
  velto::log::warn(kLogTarget, "{}: {}; left alone", path.string(), cause);
}

std::string open_failure(const velto::OpenRefusal& refusal) {
  if (refusal.kind == velto::OpenRefusal::link) return "a symbolic link";
  if (refusal.kind == velto::OpenRefusal::not_regular) return "not a regular file";
  return fmt::format("cannot be opened: {} (os error {})", std::strerror(refusal.error), refusal.error);
}

}  // namespace

// Adds one line and keeps the newest keep lines, the new one included. It returns nothing:
// problems are at most logged, so logging cannot fail the caller's work. The file is rewritten by
// replacement, so the lock taken here guards the whole sequence of reading, adding and renaming.
void append_jsonl(const fs::path& path, const velto::Json& value, size_t keep) {
  const fs::path parent = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  auto folder = velto::open_folder(parent, true);
  if (!folder) {
    velto::log::warn(kLogTarget, "{}: not written: {}", path.string(), folder.error().text);
    return;
  }
  const std::string name = path.filename().native();
  // The lock is on the file that is in place; a writer that got the lock on a file that was
  // replaced meanwhile starts again on the new one.
  for (int attempt = 0; attempt < 100; ++attempt) {
    // The file is created empty when missing, since a writer needs something to lock. O_EXCL lets
    // just one creator win, and the others go round again and open its file.
    auto opened = velto::open_regular_file(*folder, name, O_RDWR);
    if (!opened && opened.error().kind == velto::OpenRefusal::missing) {
      opened = velto::open_regular_file(*folder, name, O_RDWR | O_CREAT | O_EXCL, velto::kPrivateFileMode);
      if (!opened && opened.error().error == EEXIST) continue;  // another writer made it first
    }
    if (!opened) return warn_left_alone(path, open_failure(opened.error()));
    // Owns the descriptor for this attempt. Leaving the attempt, by continue or return, closes it
    // and so drops the lock.
    const velto::UniqueFd file = std::move(opened->fd);
    struct stat held = opened->st;
    int rc;
    // Waits as long as another writer holds the lock. A signal may interrupt the wait, which is
    // then resumed.
    do rc = ::flock(file.fd, LOCK_EX);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) return;
    auto current = velto::entry_stat(*folder, name);
    // While this writer waited, the lock's holder renamed a new file into place. Appending from
    // the old one would lose the holder's line, so the entry must still be the same inode on the
    // same device.
    if (!current || current->st_ino != held.st_ino || current->st_dev != held.st_dev) continue;
    // Read after the lock, so the size is the one the last writer left.
    if (::fstat(file.fd, &held) != 0) return;
    auto kept = tail_lines(file.fd, static_cast<uint64_t>(held.st_size), keep);
    if (!kept) return warn_left_alone(path, "cannot be read");
    std::vector<std::string> lines = std::move(*kept);
    lines.push_back(compact_text(value));
    // With keep 3 and three old lines there are four now, so the oldest one is dropped. Lines
    // passed over by tail_lines are gone after this rewrite too.
    const size_t drop = lines.size() > keep ? lines.size() - keep : 0;
    // The rename happens while the old file is still locked, so a waiting writer finds a different
    // inode and starts again.
    std::string out;
    for (size_t i = drop; i < lines.size(); ++i) {
      out.append(lines[i]);
      out.push_back('\n');
    }
    (void)write_at(folder->fd.fd, folder->path, name, out);
    return;  // closing the file releases the lock
  }
}

// Takes no lock, because a writer replaces the log instead of changing it in place, so the opened
// file stays whole. A missing log is normal and passes silently, while other refusals are logged;
// the result is empty in both cases.
std::vector<std::string> read_log_tail(const fs::path& path, size_t lines) {
  const fs::path parent = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  auto folder = velto::open_folder(parent, false);
  if (!folder) {
    if (folder.error().kind != velto::FolderRefusal::missing)
      velto::log::warn(kLogTarget, "{}: not read: {}", path.string(), folder.error().text);
    return {};
  }
  auto opened = velto::open_regular_file(*folder, path.filename().native(), O_RDONLY);
  if (!opened) {
    if (opened.error().kind != velto::OpenRefusal::missing) warn_left_alone(path, open_failure(opened.error()));
    return {};
  }
  return tail_lines(opened->fd.fd, static_cast<uint64_t>(opened->st.st_size), lines)
      .value_or(std::vector<std::string>{});
}

void append_activity(const fs::path& base, const velto::Json& value) {
  append_jsonl(activity_log_path(base), value, kActivityLines);
}

void append_trace(const fs::path& base, const velto::Json& value) {
  append_jsonl(trace_log_path(base), value, kTraceLines);
}

// Builds the record without touching any file, with the time and process id passed in. It starts
// from an empty object, so only the connect time, names, version and workspaces of an earlier
// record survive, and other members are dropped.
velto::Json presence_record(const std::optional<std::string>& previous, std::string_view profile,
                            const std::optional<std::string>& profile_name,
                            const std::optional<std::string>& version, int64_t pid,
                            Clock::time_point now) {
  velto::Json prev = velto::Json::object();
  if (auto parsed = parse_quietly(previous); parsed && parsed->is_object()) prev = std::move(*parsed);
  // A member of the wrong type counts as missing, so an odd earlier record cannot put a number
  // where a text belongs.
  auto text_member = [&](const char* key) -> velto::Json {
    auto it = prev.find(key);
    if (it != prev.end() && it->is_string()) return *it;
    return nullptr;
  };
  const std::string now_text = timestamp_text(now);
  velto::Json record = velto::Json::object();
  velto::Json connected = text_member("connectedAt");
  // Kept from the earlier record whenever it is a text there, so it tells the first connection
  // while lastSeen moves on.
  record["connectedAt"] = connected.is_null() ? velto::Json(now_text) : connected;
  record["lastSeen"] = now_text;
  record["online"] = true;
  record["pid"] = pid;
  record["profileId"] = std::string(profile);
  record["profileName"] = profile_name ? velto::Json(*profile_name) : text_member("profileName");
  auto ws = prev.find("slackWorkspaces");
  // Copied whatever its type, unlike the text members.
  record["slackWorkspaces"] = ws != prev.end() ? *ws : velto::Json(nullptr);
  record["version"] = version ? velto::Json(*version) : text_member("version");
  return record;
}

// Reads and replaces the record through one opened folder. A record that is missing, too large or
// unreadable is treated as none, and a fresh one is written over it.
velto::Status rewrite_presence(const fs::path& base, std::string_view profile,
                               const std::optional<std::string>& profile_name,
                               const std::optional<std::string>& version) {
  const std::string id = sanitize_profile(profile);
  auto folder = open_kept_folder(instances_dir(base), true);
  if (!folder) return velto::fail(folder.error());
  const std::string name = presence_path(base, id).filename().native();
  auto record = presence_record(read_kept_file(*folder, name, kMaxPresenceRecord), id, profile_name, version,
                                static_cast<int64_t>(::getpid()), Clock::now());
  return write_file_atomic(*folder, name, pretty_text(record));
}

// Changes one member and leaves the others, process id and times included, as they were. With no
// readable record it writes one holding just the id and the workspaces.
velto::Status set_presence_workspaces(const fs::path& base, std::string_view profile,
                                      const velto::Json& workspaces) {
  const std::string id = sanitize_profile(profile);
  auto folder = open_kept_folder(instances_dir(base), true);
  if (!folder) return velto::fail(folder.error());
  const std::string name = presence_path(base, id).filename().native();
  velto::Json record;
  if (auto parsed = parse_quietly(read_kept_file(*folder, name, kMaxPresenceRecord))) {
    record = std::move(*parsed);
    // A record that parses but is no object, such as [1,2], has no place for the member and is
    // written back with its content unchanged.
    if (record.is_object()) record["slackWorkspaces"] = workspaces;
  } else {
    record = velto::Json{{"profileId", id}, {"slackWorkspaces", workspaces}};
  }
  return write_file_atomic(*folder, name, pretty_text(record));
}

// The id serves only for the file name, so a second result under the same id replaces the first.
velto::Status write_operation_result(const fs::path& base, std::string_view request_id,
                                     const velto::Json& message) {
  auto folder = open_kept_folder(operation_results_dir(base), true);
  if (!folder) return velto::fail(folder.error());
  return write_file_atomic(*folder, sanitize_profile(request_id) + ".json", compact_text(message));
}

// The file name uses the sanitized platform, while the content keeps the platform as given:
// "slack/x" goes into declare-slackx-<profile>.json. Repeating a request for the same pair
// replaces it.
velto::Status write_declare_request(const fs::path& base, std::string_view platform,
                                    const std::optional<std::string>& label, std::string_view profile) {
  velto::Json request = {
      {"label", velto::json_or_null(label)},
      {"platform", std::string(platform)},
      {"profileId", std::string(profile)},
      {"ts", now_timestamp()},
  };
  auto folder = open_kept_folder(requests_dir(base), true);
  if (!folder) return velto::fail(folder.error());
  return write_file_atomic(*folder,
                           fmt::format("declare-{}-{}.json", sanitize_profile(platform), sanitize_profile(profile)),
                           compact_text(request));
}

// The same file is replaced on each call, so both its content and its modification time move on.
velto::Status touch_data_event(const fs::path& base) {
  auto folder = open_kept_folder(events_dir(base), true);
  if (!folder) return velto::fail(folder.error());
  return write_file_atomic(*folder, "data-changed", now_timestamp());
}

}  // namespace bridge_files
