#include "connectors/notifications.h"

#include <plist/plist.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "connectors/binary_plist.h"
#include "local_state/row_reading.h"
#include "paths.h"
#include "velto/db.h"
#include "velto/home.h"
#include "velto/log.h"
#include "velto/text.h"
#include "velto/time.h"

namespace connectors {

namespace fs = std::filesystem;
using local_state::NotificationRow;
using velto::fail;
using velto::Result;

namespace {

constexpr std::string_view kLog = "app_lib";

// Far above any record macOS writes; also what keeps an XML list's nesting within what the
// parser's recursion survives.
constexpr int kMaxRecordBytes = 1 << 20;

constexpr std::string_view kQuery =
    "SELECT a.identifier, r.uuid, r.data, r.delivered_date FROM record r JOIN app a ON a.app_id = r.app_id "
    "WHERE r.data IS NOT NULL AND r.delivered_date > ?1 ORDER BY r.delivered_date ASC";

constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kAppNames{{
    {"com.apple.ical", "Calendar"},
    {"com.apple.mail", "Mail"},
    {"com.apple.ichat", "Messages"},
    {"com.apple.messages", "Messages"},
    {"com.apple.mobilesms", "Messages"},
    {"com.apple.facetime", "FaceTime"},
    {"com.apple.reminders", "Reminders"},
    {"com.apple.softwareupdatenotification", "Software Update"},
    {"com.google.chrome", "Chrome"},
    {"com.hnc.discord", "Discord"},
    {"ai.openclaw.mac", "OpenClaw"},
    {"com.microsoft.teams", "Teams"},
    {"com.microsoft.teams2", "Teams"},
    {"net.whatsapp.whatsapp", "WhatsApp"},
    {"ru.keepcoder.telegram", "Telegram"},
    {"com.tinyspeck.slackmacgap", "Slack"},
    {"com.readdle.smartemail-mac", "Spark"},
}};

// An opening counts only once the schema reads: SQLite defers most failures (a file that is
// no database, a writer's exclusive lock) to the first read.
Result<velto::Db> open_and_probe(const std::string& name, int flags) {
  auto db = velto::Db::open(name, flags);
  if (!db) return fail(db.error());
  auto st = db->prepare("SELECT count(*) FROM sqlite_schema");
  if (!st) return fail(st.error());
  if (auto r = st->step(); !r) return fail(r.error());
  return db;
}

// The URI form of a path; the characters a URI gives a meaning of its own are escaped.
std::string immutable_uri(const fs::path& path) {
  std::string uri = "file:";
  for (char c : velto::lossy_utf8(path.string())) {
    if (c == '%' || c == '?' || c == '#') uri += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    else uri += c;
  }
  return uri + "?immutable=1";
}

Result<velto::Db> open_read_only(const fs::path& path) {
  if (auto db = open_and_probe(path.string(), SQLITE_OPEN_READONLY)) return db;
  auto db = open_and_probe(immutable_uri(path), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
  if (!db) return fail("Failed to open Notification Center DB: " + db.error());
  return db;
}

struct PlistFree {
  void operator()(plist_t p) const { plist_free(p); }
};
using Plist = std::unique_ptr<std::remove_pointer_t<plist_t>, PlistFree>;

// The three strings of a record's "req", as they are in the list.
struct RequestText {
  std::optional<std::string> title, subtitle, body;
};

struct RequestField {
  const char* key;
  std::optional<std::string> RequestText::*field;
};
constexpr std::array<RequestField, 3> kRequestFields{
    {{"titl", &RequestText::title}, {"subt", &RequestText::subtitle}, {"body", &RequestText::body}}};

// None when the top level is no dictionary or holds no dictionary "req"; a failure when the
// list cannot be read at all.
Result<std::optional<RequestText>> binary_request(std::string_view data) {
  auto plist = BinaryPlist::read(data);
  if (!plist) return fail(plist.error());
  // dict_value finds nothing in what is no dictionary, the top included.
  auto req = plist->dict_value(plist->top(), "req");
  if (!req || !plist->is_dict(*req)) return std::nullopt;
  RequestText text;
  for (const auto& [key, field] : kRequestFields)
    if (auto value = plist->dict_value(*req, key)) text.*field = plist->string_value(*value);
  return text;
}

// The XML form, through libplist; strings are taken with their length.
Result<std::optional<RequestText>> xml_request(std::string_view data) {
  plist_t parsed = nullptr;
  plist_from_xml(data.data(), static_cast<uint32_t>(data.size()), &parsed);
  Plist root(parsed);
  if (!root) return fail("not a property list");
  if (plist_get_node_type(root.get()) != PLIST_DICT) return std::nullopt;
  plist_t req = plist_dict_get_item(root.get(), "req");
  if (!req || plist_get_node_type(req) != PLIST_DICT) return std::nullopt;
  RequestText text;
  for (const auto& [key, field] : kRequestFields) {
    plist_t node = plist_dict_get_item(req, key);
    if (!node || plist_get_node_type(node) != PLIST_STRING) continue;
    uint64_t length = 0;
    const char* value = plist_get_string_ptr(node, &length);
    if (!value) continue;
    // XML cannot carry U+0000, so a NUL here comes from a document that is no XML.
    if (std::memchr(value, 0, length)) return fail(fmt::format("\"{}\" holds a NUL byte", key));
    text.*field = velto::lossy_utf8(std::string_view(value, length));
  }
  return text;
}

// Trimmed; absent when blank.
std::optional<std::string> trimmed(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  const std::string_view t = velto::trim(*value);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// Truncated toward zero, saturating at the 64-bit range.
int64_t whole_seconds(double seconds) {
  if (std::isnan(seconds)) return 0;
  if (seconds >= 9.2e18) return std::numeric_limits<int64_t>::max();
  if (seconds <= -9.2e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(seconds);
}

// Years 0000 to 9999, the range RFC 3339 writes; anything else reads as now.
std::string delivered_at_text(double delivered) {
  constexpr int64_t kFirst = -62'167'219'200;  // 0000-01-01T00:00:00Z
  constexpr int64_t kLast = 253'402'300'799;   // 9999-12-31T23:59:59Z
  const int64_t since_2001 = whole_seconds(delivered);
  if (since_2001 >= kFirst - kAppleEpochOffset && since_2001 <= kLast - kAppleEpochOffset)
    return velto::rfc3339_millis(std::chrono::sys_seconds{std::chrono::seconds{since_2001 + kAppleEpochOffset}});
  return velto::rfc3339_millis(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
}

// The first character upper-cased by the full Unicode mapping ("ß" becomes "SS").
std::string capitalized(std::string_view s) {
  int32_t end = 0;
  UChar32 c = 0;
  U8_NEXT(s.data(), end, static_cast<int32_t>(s.size()), c);
  icu::UnicodeString first(c < 0 ? UChar32{0xFFFD} : c);
  first.toUpper(icu::Locale::getRoot());
  std::string out;
  first.toUTF8String(out);
  out.append(s.substr(static_cast<size_t>(end)));
  return out;
}

std::string app_name_for(const std::string& identifier) {
  const std::string lower = velto::to_lower_unicode(identifier);
  for (const auto& [id, name] : kAppNames)
    if (lower == id) return std::string(name);
  const auto dot = identifier.rfind('.');
  const std::string_view last = dot == std::string::npos ? std::string_view(identifier)
                                                         : std::string_view(identifier).substr(dot + 1);
  if (last.empty()) return identifier;
  return capitalized(last);
}

std::string hex_lower(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

// Names a skipped record in the log: its uuid, else its delivery time.
void log_skipped(const std::optional<std::string>& uuid, double delivered, std::string_view why) {
  if (uuid && !uuid->empty()) velto::log::warn(kLog, "notification record {} skipped: {}", hex_lower(*uuid), why);
  else velto::log::warn(kLog, "notification record delivered at {} skipped: {}", delivered, why);
}

// One record as a row, or none when it is unusable. The property list is read only within
// the size cap; a binary one by BinaryPlist (the object table checked before anything is
// read), an XML one by libplist.
std::optional<NotificationRow> read_record(const velto::Stmt& st) {
  std::string identifier, data;
  std::optional<std::string> uuid;
  double delivered = 0;
  std::string error;
  local_state::take_column(st.get_text(0), identifier, error);
  local_state::take_column(st.get_opt_blob(1), uuid, error);
  local_state::take_column(st.get_real(3), delivered, error);
  // Measured before it is copied (only a blob is read as data).
  if (sqlite3_column_type(st.handle(), 2) == SQLITE_BLOB && sqlite3_column_bytes(st.handle(), 2) > kMaxRecordBytes) {
    log_skipped(uuid, delivered, fmt::format("data larger than {} bytes", kMaxRecordBytes));
    return std::nullopt;
  }
  local_state::take_column(st.get_blob(2), data, error);
  if (!error.empty()) {
    log_skipped(uuid, delivered, "unreadable: " + error);
    return std::nullopt;
  }
  if (!velto::is_valid_utf8(identifier)) {
    log_skipped(uuid, delivered, "identifier is not UTF-8");
    return std::nullopt;
  }
  auto request = is_binary_plist(data) ? binary_request(data) : xml_request(data);
  if (!request) {
    log_skipped(uuid, delivered, "property list refused: " + request.error());
    return std::nullopt;
  }
  if (!*request) return std::nullopt;

  NotificationRow row;
  row.title = trimmed((*request)->title);
  row.subtitle = trimmed((*request)->subtitle);
  row.body = trimmed((*request)->body);
  if (!row.title && !row.subtitle && !row.body) return std::nullopt;

  if (uuid && !uuid->empty()) {
    row.id = hex_lower(*uuid);
  } else {
    row.id = fmt::format("{}|{}|{}", identifier, whole_seconds(delivered),
                         row.title ? *row.title : row.body.value_or(""));
  }
  if (identifier.find("continuity") != std::string::npos) {
    row.app_name = "iPhone";
    row.source = "iphone";
  } else {
    row.app_name = app_name_for(identifier);
    row.source = "mac";
  }
  row.delivered_at = delivered_at_text(delivered);
  row.delivered = delivered;
  row.bundle_id = std::move(identifier);
  return row;
}

}  // namespace

fs::path notif_db_path() {
  return velto_app::user_home() / "Library/Group Containers/group.com.apple.usernoted/db2/db";
}

Result<NotificationBatch> read_new_notifications(double after) {
  const fs::path path = notif_db_path();
  std::error_code ec;
  if (!fs::exists(path, ec)) return fail(std::string("Notification Center DB not found on this Mac."));
  auto db = open_read_only(path);
  if (!db) return fail(db.error());
  auto st = db->prepare(kQuery);
  if (!st) return fail("prepare failed: " + st.error());
  st->bind(1, after);
  if (!st->bind_error().empty()) return fail("query failed: " + st->bind_error());
  NotificationBatch batch;
  for (;;) {
    auto more = st->step();
    if (!more || !*more) break;  // a failure part-way keeps what was read
    if (auto delivered = st->get_real(3)) batch.newest = std::max(batch.newest.value_or(*delivered), *delivered);
    if (auto row = read_record(*st)) batch.rows.push_back(std::move(*row));
  }
  return batch;
}

}  // namespace connectors
