// The Notification Center reader over databases the tests make under their own HOME.
#include "connectors/notifications.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include <fmt/format.h>

#include "notification_center_fixture.h"
#include "velto/log.h"
#include "velto_testing/testing.h"

namespace {

using local_state::NotificationRow;
using namespace notification_testing;
using namespace std::string_literals;

// Calls the reader directly, with no store or app. home_ is declared first, so it is set up before
// nc_ and outlives it, and the database lies inside the test's own home for as long as nc_ exists.
class Reader : public ::testing::Test {
 protected:
  velto_testing::TestHome home_;
  NotificationCenter nc_;
};

// The expected row without the bundle identifier and the numeric delivery time. Those two must
// pass through unchanged and are compared with the input record itself.
struct Want {
  std::string id;
  std::string app_name;
  std::string source;
  std::optional<std::string> title, subtitle, body;
  std::string delivered_at;
};

// One record and what must become of it. The name appears in the trace of a failing check.
struct RecordCase {
  std::string name;
  Record record;
  std::optional<Want> want;  // none: the record is skipped
};

// An identifier the reader knows by name: its rows carry the app name "Messages".
const std::string kSms = "com.apple.MobileSMS";

TEST_F(Reader, EachRecordAsARowOrSkipped) {
  // Without a uuid the id is built as identifier, whole seconds and title, or body when there is
  // no title: 762786000.75 with "Ana" ends in "|762786000|Ana". The time text drops the fraction
  // toward zero, so -1.5 becomes -1 and reads 23:59:59, where rounding down would give 23:59:58.
  const std::vector<RecordCase> cases = {
      {"uuid in hex",
       {kSms, std::string("\xAB\x01", 2), notification_plist({{"titl", "Ana"}, {"body", "hi"}}), 10.25},
       Want{"ab01", "Messages", "mac", "Ana", std::nullopt, "hi", "2001-01-01T00:00:10.000Z"}},
      {"no uuid, a title",
       {kSms, std::nullopt, notification_plist({{"titl", "Ana"}, {"body", "hi"}}), 762786000.75},
       Want{"com.apple.MobileSMS|762786000|Ana", "Messages", "mac", "Ana", std::nullopt, "hi",
            "2025-03-04T13:00:00.000Z"}},
      {"an empty uuid counts as none, a body only",
       {kSms, std::string(), notification_plist({{"body", "only body"}}), 5},
       Want{"com.apple.MobileSMS|5|only body", "Messages", "mac", std::nullopt, std::nullopt, "only body",
            "2001-01-01T00:00:05.000Z"}},
      {"a subtitle alone is kept, the id ends with the second bar",
       {kSms, std::nullopt, notification_plist({{"subt", "sub"}}), 7},
       Want{"com.apple.MobileSMS|7|", "Messages", "mac", std::nullopt, "sub", std::nullopt,
            "2001-01-01T00:00:07.000Z"}},
      {"blank strings are absent, text is trimmed",
       {kSms, std::string("\x01", 1), notification_plist({{"titl", "  \t"}, {"subt", ""}, {"body", "\n x \n"}}), 1},
       Want{"01", "Messages", "mac", std::nullopt, std::nullopt, "x", "2001-01-01T00:00:01.000Z"}},
      {"an XML property list",
       {"com.tinyspeck.slackmacgap", std::string("\x0f", 1), notification_plist({{"titl", "#general"}}, PlistForm::xml),
        1},
       Want{"0f", "Slack", "mac", "#general", std::nullopt, std::nullopt, "2001-01-01T00:00:01.000Z"}},
      {"an unknown identifier: its last segment capitalised",
       {"com.example.myApp", std::string("\x02", 1), notification_plist({{"titl", "t"}}), 0},
       Want{"02", "MyApp", "mac", "t", std::nullopt, std::nullopt, "2001-01-01T00:00:00.000Z"}},
      {"a first letter with a longer upper case",
       {"de.example.\xC3\x9F" "ahne", std::string("\x03", 1), notification_plist({{"titl", "t"}}), 0},
       Want{"03", "SSahne", "mac", "t", std::nullopt, std::nullopt, "2001-01-01T00:00:00.000Z"}},
      {"a trailing dot keeps the whole identifier",
       {"com.example.", std::string("\x04", 1), notification_plist({{"titl", "t"}}), 0},
       Want{"04", "com.example.", "mac", "t", std::nullopt, std::nullopt, "2001-01-01T00:00:00.000Z"}},
      {"the table is matched without case",
       {"NET.WhatsApp.WhatsApp", std::string("\x05", 1), notification_plist({{"titl", "t"}}), 0},
       Want{"05", "WhatsApp", "mac", "t", std::nullopt, std::nullopt, "2001-01-01T00:00:00.000Z"}},
      {"continuity is the iPhone",
       {"com.apple.continuity.mirroring", std::string("\x06", 1), notification_plist({{"titl", "t"}}), 0},
       Want{"06", "iPhone", "iphone", "t", std::nullopt, std::nullopt, "2001-01-01T00:00:00.000Z"}},
      {"a negative time before 2001", {kSms, std::string("\x07", 1), notification_plist({{"titl", "t"}}), -1.5},
       Want{"07", "Messages", "mac", "t", std::nullopt, std::nullopt, "2000-12-31T23:59:59.000Z"}},
      {"a UTF-16 title with U+0000 inside",
       {kSms, std::string("\x10", 1), binary_record({{"body", ascii("hi")}, {"titl", utf16(u"caf\u00e9\0after"s)}}), 1},
       Want{"10", "Messages", "mac", "caf\xC3\xA9\0after"s, std::nullopt, "hi", "2001-01-01T00:00:01.000Z"}},
      {"an ASCII title with a NUL inside, and no uuid",
       {kSms, std::nullopt, binary_record({{"titl", ascii("cafe\0after"s)}}), 1},
       Want{"com.apple.MobileSMS|1|cafe\0after"s, "Messages", "mac", "cafe\0after"s, std::nullopt, std::nullopt,
            "2001-01-01T00:00:01.000Z"}},
      {"an empty UTF-16 subtitle is absent",
       {kSms, std::string("\x11", 1), binary_record({{"subt", utf16(u"")}, {"titl", ascii("t")}}), 1},
       Want{"11", "Messages", "mac", "t", std::nullopt, std::nullopt, "2001-01-01T00:00:01.000Z"}},
      {"an 8-byte UID beside req",
       {kSms, std::string("\x12", 1), binary_record({{"titl", ascii("t")}}, {{"uid", uid(uint64_t{1} << 40, 8)}}), 1},
       Want{"12", "Messages", "mac", "t", std::nullopt, std::nullopt, "2001-01-01T00:00:01.000Z"}},
      {"one string referenced 5,000 times",
       {kSms, std::string("\x13", 1),
        binary_record({{"titl", utf16(u"\u00e9t\u00e9")}},
                      {{"thre", array(std::vector<PlistValue>(5000, utf16(u"\u00e9t\u00e9")))}}),
        1},
       Want{"13", "Messages", "mac", "\xC3\xA9t\xC3\xA9", std::nullopt, std::nullopt, "2001-01-01T00:00:01.000Z"}},
      {"title, subtitle and body all missing", {kSms, std::nullopt, notification_plist({}), 1}, std::nullopt},
      {"null data", {kSms, std::nullopt, std::nullopt, 1}, std::nullopt},
      {"an unparsable blob", {kSms, std::nullopt, std::string("not a property list"), 1}, std::nullopt},
      {"no req", {kSms, std::nullopt, plist_without_req(), 1}, std::nullopt},
      {"a number as the title", {kSms, std::nullopt, notification_plist({{"titl", 3.0}}), 1}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a new database. Otherwise rows would pile up and the check for exactly
    // one row would fail from the second kept case on.
    nc_.create();
    nc_.add(c.record);
    // The start is more than thirty years before 2001, so the case with a negative delivery time
    // is read as well.
    auto batch = connectors::read_new_notifications(-1e9);
    ASSERT_TRUE(batch) << batch.error();
    // A record with data counts toward newest even when it is skipped, which lets the poll step
    // move past it. A record with null data does not count.
    EXPECT_EQ(batch->newest, c.record.data ? std::optional<double>(c.record.delivered) : std::nullopt);
    if (!c.want) {
      // A skipped record is not an error: the read succeeds with no rows.
      EXPECT_TRUE(batch->rows.empty());
      continue;
    }
    ASSERT_EQ(batch->rows.size(), 1u);
    const NotificationRow& r = batch->rows.front();
    EXPECT_EQ(r.id, c.want->id);
    // The identifier keeps its letter case, even where the app name was found by a match that
    // ignores case.
    EXPECT_EQ(r.bundle_id, c.record.identifier);
    EXPECT_EQ(r.app_name, c.want->app_name);
    EXPECT_EQ(r.source, c.want->source);
    // The three texts are optionals, so a blank one has to be absent and not an empty string.
    EXPECT_EQ(r.title, c.want->title);
    EXPECT_EQ(r.subtitle, c.want->subtitle);
    EXPECT_EQ(r.body, c.want->body);
    EXPECT_EQ(r.delivered_at, c.want->delivered_at);
    // The number keeps its fraction although delivered_at loses it. A watermark cut to 10 would
    // make a record at 10.25 new again on every read.
    EXPECT_EQ(r.delivered, c.record.delivered);
  }
}

// Both rules matter to the poll step: a bound that included the moment would return the last
// record each time, and another order would break storing from the oldest on.
TEST_F(Reader, OnlyRecordsStrictlyAfterTheMomentOldestFirst) {
  nc_.create();
  // Added out of order, so the sorted result must come from the reader. The record at 10 lies
  // exactly on the moment asked for and must be left out.
  for (double t : {30.0, 10.0, 20.0, 40.5})
    nc_.add({kSms, std::nullopt, notification_plist({{"titl", "at " + std::to_string(static_cast<int>(t))}}), t});
  // An integer delivery time reads as a float.
  nc_.exec("UPDATE record SET delivered_date = CAST(delivered_date AS INTEGER) WHERE delivered_date = 30");

  auto batch = connectors::read_new_notifications(10);
  ASSERT_TRUE(batch) << batch.error();
  std::vector<double> times;
  for (const auto& r : batch->rows) times.push_back(r.delivered);
  EXPECT_EQ(times, (std::vector<double>{20, 30, 40.5}));
  EXPECT_EQ(batch->newest, 40.5);

  // No time can be later than the largest double, so this is an empty read. newest is then absent
  // and not zero, and a caller can tell that there is nothing to move to.
  auto none = connectors::read_new_notifications(std::numeric_limits<double>::max());
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->rows.empty());
  EXPECT_EQ(none->newest, std::nullopt);
}

// One bad record must cost only itself. Good records lie before and after the bad ones, and each
// refusal has to leave exactly one log line with its reason.
TEST_F(Reader, HostilePropertyListsAreSkippedAndTheOthersRead) {
  std::vector<std::string> logged;
  velto::log::set_sink([&](velto::log::Level, std::string_view, std::string_view message) {
    logged.emplace_back(message);
  });
  struct Hostile {
    std::string uuid;
    std::string data;
    std::string why;  // the end of its log line
  };
  // The 200,000 arrays are too many bytes and stop at the size cap, while 600 arrays are small
  // enough to reach the depth check. The long title fills the cap of 1048576 bytes by itself, so
  // the XML around it goes over. The doubling list is small as data and is refused for what it
  // unfolds into.
  const std::vector<Hostile> hostile = {
      {"\x21", nested_arrays(200'000), "data larger than 1048576 bytes"},
      {"\x22", doubling_arrays(40), "property list refused: unfolds into more than 1680 containers"},
      {"\x23", nested_arrays(600), "property list refused: nested deeper than 512"},
      {"\x24", notification_plist({{"titl", std::string(1 << 20, 'x')}}, PlistForm::xml),
       "data larger than 1048576 bytes"},
      {"\x26", binary_record({{"titl", utf16(u"a\xD800")}}),
       "property list refused: object 6: UTF-16 string holds a lone surrogate"},
      {"\x27", binary_record({{"titl", ascii("caf\xE9")}}),
       "property list refused: object 6: ASCII string holds a byte above 0x7F"},
      // XML has no way to write U+0000: a raw NUL makes a document no XML reader takes.
      {"\x28",
       "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>req</key><dict>"
       "<key>titl</key><string>a\0b</string></dict></dict></plist>"s,
       "property list refused: \"titl\" holds a NUL byte"},
      {"\x29", "<plist><dict><key>req</key>", "property list refused: not a property list"},
  };
  nc_.create();
  nc_.add({kSms, std::string("\x20", 1), notification_plist({{"titl", "before"}}), 1});
  // All share the delivery time 2, and the log check at the end needs them read back in the order
  // they are added here.
  for (const auto& h : hostile) nc_.add({kSms, h.uuid, h.data, 2});
  // XML has no references; the size cap alone keeps its nesting within what the parser's
  // recursion survives. This one is read (no "req", so no row and no log line).
  std::string deep_xml = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
  // One level costs 15 bytes, 7 to open and 8 to close. 1048576 / 15 is 69905, less 10 is 69895
  // levels or 1048425 bytes, and the 50 bytes around them bring the document to 1048475, just
  // under the cap.
  const size_t levels = (1 << 20) / 15 - 10;
  for (size_t i = 0; i < levels; ++i) deep_xml += "<array>";
  for (size_t i = 0; i < levels; ++i) deep_xml += "</array>";
  deep_xml += "</plist>";
  // Over the cap the document would be refused for its size and the parser would never meet the
  // nesting this case is about.
  ASSERT_LE(deep_xml.size(), size_t{1} << 20);
  nc_.add({kSms, std::string("\x25", 1), deep_xml, 2});
  nc_.add({kSms, std::nullopt, notification_plist({{"titl", "after"}}), 3});

  const auto started = std::chrono::steady_clock::now();
  auto batch = connectors::read_new_notifications(0);
  // A hang guard only: unchecked, the doubling list alone takes minutes and gigabytes.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
  // Taken down before the next assertion, which can leave the test early while the sink still
  // refers to the local vector.
  velto::log::set_sink({});
  ASSERT_TRUE(batch) << batch.error();
  EXPECT_EQ(batch->newest, 3);
  std::vector<std::optional<std::string>> titles;
  for (const auto& r : batch->rows) titles.push_back(r.title);
  EXPECT_EQ(titles, (std::vector<std::optional<std::string>>{"before", "after"}));
  std::vector<std::string> want;
  // The cast to unsigned keeps a uuid byte above 0x7F from becoming a negative number when it is
  // formatted as hex.
  for (const auto& h : hostile)
    want.push_back(fmt::format("notification record {:02x} skipped: {}", static_cast<unsigned char>(h.uuid[0]), h.why));
  // Compared as a whole, so the deep XML record 25 must not have left a line, nor the two good
  // ones.
  EXPECT_EQ(logged, want);
}

// Each way of failing must come back as an error with its own text, since that text ends up in the
// log and in the status the page shows.
TEST_F(Reader, DatabaseThatCannotBeRead) {
  namespace fs = std::filesystem;
  struct Case {
    std::string name;
    std::function<void()> make;
    std::string error;
  };
  // The cases stop at different stages: the file is missing, its content is no database, the path
  // cannot be read as a file, or the query cannot be prepared.
  const std::vector<Case> cases = {
      {"no file", [] {}, "Notification Center DB not found on this Mac."},
      {"a garbage file",
       [&] {
         fs::create_directories(nc_.path().parent_path());
         velto_testing::write_file(nc_.path(), std::string(4096, 'x'));
       },
       "Failed to open Notification Center DB: file is not a database"},
      {"a folder in its place (access refused)", [&] { fs::create_directories(nc_.path()); },
       "Failed to open Notification Center DB: disk I/O error"},
      {"no record table",
       [&] {
         // A valid database without the table opens without trouble, so the failure shows up only
         // when the query is prepared.
         nc_.create();
         nc_.exec("DROP TABLE record");
       },
       "prepare failed: no such table: record"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the case before left, be it a file or a folder. For the first case there is
    // nothing to remove, and that is no error.
    fs::remove_all(nc_.path());
    c.make();
    auto batch = connectors::read_new_notifications(0);
    ASSERT_FALSE(batch);
    EXPECT_EQ(batch.error(), c.error);
  }
}

// The system may hold its database locked at any time, and the reader must not wait for it or fail
// because of it.
TEST_F(Reader, ReadsPastAWriterHoldingAnExclusiveLock) {
  // Also under a home whose path holds URI characters: the immutable opening must still
  // name the same file.
  velto_testing::TempDir odd;
  // In a URI the # starts a fragment, the ? starts the query and %20 stands for a space. A path
  // put in without escaping would name another file.
  const auto odd_home = odd.path() / "a#b%20c?d";
  std::filesystem::create_directories(odd_home);
  for (const auto& home : {home_.home(), odd_home}) {
    SCOPED_TRACE(home.string());
    // Set before the database is made and read, so both use this home. The old value returns at
    // the end of each round.
    velto_testing::ScopedEnv env("HOME", home.string());
    NotificationCenter nc;
    nc.create();
    nc.add({kSms, std::string("\x0a", 1), notification_plist({{"titl", "committed"}}), 5});
    // Kept open until the end of the round, because closing the connection would release the lock
    // before the read.
    auto writer = velto::Db::open(nc.path().string(), SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(writer);
    // While this lock is held, an ordinary reading connection gets a busy error. The read below
    // has to return the committed row all the same.
    ASSERT_TRUE(writer->exec("PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE;")) << writer->errmsg();

    auto batch = connectors::read_new_notifications(0);
    ASSERT_TRUE(batch) << batch.error();
    ASSERT_EQ(batch->rows.size(), 1u);
    EXPECT_EQ(batch->rows.front().title, "committed");
  }
}

}  // namespace
