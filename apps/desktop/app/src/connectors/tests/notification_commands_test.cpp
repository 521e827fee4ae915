// The poll step over a real store and a Notification Center database of the test's own, and
// the notification commands as the page reaches them, through the headless harness.
#include "connectors/notification_commands.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "local_state/open.h"
#include "notification_center_fixture.h"
#include "core/tests/fake_app.h"
#include "velto/log.h"
#include "velto_testing/child.h"
#include "velto_testing/harness.h"
#include "velto_testing/wait_until.h"
#include "local_state_testing/store_fixture.h"

namespace {

using velto::Json;
using namespace notification_testing;
using namespace std::string_literals;

// The one event these tests look for, compared whole, so an extra field or a payload other than
// null fails the check. It is expected once for a step that stores new rows, and once for each
// accepted call of the switch command.
const Json kUpdated = {{"event", "notifications-updated"}, {"payload", nullptr}};

// A title with a NUL inside in each of the binary list's two string forms, as UTF-8, and
// records holding them; and one whose title no reader takes (a lone surrogate).
const std::string kUtf16NulTitle = "caf\xC3\xA9\0after"s;
// The s suffix makes a string of all ten bytes. Built from a plain literal it would stop at the
// NUL and hold just "cafe", and the checks would pass on a cut title.
const std::string kAsciiNulTitle = "cafe\0after"s;
// The id expected later is the uuid byte in lowercase hex, so 0x0b is stored as "0b". The title is
// the same text as kUtf16NulTitle, which is what the reader must turn these UTF-16 units into.
Record utf16_nul_record(char uuid_byte, double delivered) {
  return {"com.apple.mail", std::string(1, uuid_byte), binary_record({{"titl", utf16(u"caf\u00e9\0after"s)}}),
          delivered};
}
Record ascii_nul_record(char uuid_byte, double delivered) {
  return {"com.apple.mail", std::string(1, uuid_byte), binary_record({{"titl", ascii(kAsciiNulTitle)}}), delivered};
}
// 0xD800 opens a surrogate pair that nothing completes, so the title has no UTF-8 form and the
// reader refuses the whole property list. The record still has a delivery time, which moves the
// watermark.
Record unreadable_record(char uuid_byte, double delivered) {
  return {"com.apple.mail", std::string(1, uuid_byte), binary_record({{"titl", utf16(u"a\xD800")}}), delivered};
}
// A fresh database: a sane record, the two titles with a NUL and an unreadable record last,
// delivered in the minute before `now`.
void add_nul_titles_beside_a_sane_one(NotificationCenter& nc, double now) {
  // The unreadable record is added with the latest time on purpose: a watermark of now - 30 can
  // only come from it, which shows that a skipped record is passed and not met again.
  nc.create();
  nc.add({"com.apple.mail", std::string("\x0a", 1), notification_plist({{"titl", "sane"}}), now - 60});
  nc.add(utf16_nul_record(0x0b, now - 50));
  nc.add(ascii_nul_record(0x0c, now - 40));
  nc.add(unreadable_record(0x0d, now - 30));
}
// The text after the record's id in the log line. The object number depends on how binary_record
// lays out a record with a single title, so a change to that layout changes this string too.
const std::string kUnreadableWhy = "skipped: property list refused: object 6: UTF-16 string holds a lone surrogate";

// Seconds on the scale of the database's delivery times, which count from the start of 2001. The
// clock is floored to whole seconds first, so offsets such as now - 60 are exact and their
// watermark text has no fraction.
double apple_now() {
  auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  return static_cast<double>(now.time_since_epoch().count() - connectors::kAppleEpochOffset);
}

// Runs the step in the test's own process. The app holds an open store on the same file that the
// inherited query helpers look at, and the notification database exists but is empty, so each test
// adds its records, sets the settings, calls step() and then reads the rows, the watermark and the
// events.
class PollStep : public velto_testing::FreshStore {
 protected:
  void SetUp() override {
    FreshStore::SetUp();
    auto db = local_state::open_store(home_.db_path());
    ASSERT_TRUE(db) << db.error();
    // The store moves into the state that app_ holds. The step is given nothing but app_, so it
    // has to find the store there, and without this line it would have nowhere to write.
    ASSERT_TRUE(app_.states().manage(std::make_unique<velto_app::AppState>(std::move(*db))));
    nc_.create();
  }
  // A record whose id is the byte in hex.
  void add(char uuid_byte, double delivered) {
    nc_.add({"com.apple.mail", std::string(1, uuid_byte), notification_plist({{"titl", "mail"}}), delivered});
  }
  // Runs one step on the calling thread. The tests check rows, settings and events right after it
  // returns, so the work has to be finished by then.
  void step() { connectors::refresh_notifications_to_db(app_); }
  // Gives nullopt while no watermark has been written, which the tests tell apart from a stored
  // value.
  std::optional<std::string> watermark() { return text("SELECT value FROM settings WHERE key = 'notif_last_delivered'"); }
  int64_t stored() { return count("SELECT count(*) FROM notifications"); }
  // The value has to be exactly lowercase true. OffReadsAndWritesNothing shows that other
  // spellings leave the step off.
  void enable() { run("INSERT OR REPLACE INTO settings (key, value) VALUES ('notifications_enabled', 'true')"); }
  // Stores the text as given, so a test can plant a form the step itself would not write, such as
  // one with a leading plus or one that is no number.
  void set_watermark(const std::string& v) {
    run("INSERT OR REPLACE INTO settings (key, value) VALUES ('notif_last_delivered', ?1)", v);
  }

  shell_testing::RecordingApp app_;
  NotificationCenter nc_;
};

// The record is a minute old and would be stored if the step ran, so empty results here come from
// the switch and not from a lack of data.
TEST_F(PollStep, OffReadsAndWritesNothing) {
  add(0x01, apple_now() - 60);
  for (const char* value : {"", "false", "TRUE"}) {
    SCOPED_TRACE(value);
    // An empty value inserts nothing, so that round runs with no setting row at all.
    if (*value) run("INSERT OR REPLACE INTO settings (key, value) VALUES ('notifications_enabled', ?1)",
                    std::string(value));
    step();
    EXPECT_EQ(stored(), 0);
    EXPECT_EQ(watermark(), std::nullopt);
    EXPECT_TRUE(app_.events().empty());
  }
}

// Takes the three outcomes of a successful step in turn: new rows, nothing to read, and rows that
// are read again but already stored.
TEST_F(PollStep, FirstStepReadsThreeDaysThenOnlyWhatIsNew) {
  enable();
  const double now = apple_now();
  // With no watermark the step looks back three days. Four days ago falls outside that window and
  // one day ago inside it, so 0b alone is read.
  add(0x0a, now - 4 * 86400);
  add(0x0b, now - 86400);
  step();
  EXPECT_EQ(stored(), 1);
  EXPECT_EQ(text("SELECT id FROM notifications"), "0b");
  EXPECT_EQ(watermark(), connectors::watermark_text(now - 86400));
  EXPECT_EQ(app_.events(), std::vector<Json>{kUpdated});

  // Nothing new: no write, no event.
  set_watermark("+" + connectors::watermark_text(now - 86400));
  step();
  EXPECT_EQ(watermark(), "+" + connectors::watermark_text(now - 86400));
  EXPECT_EQ(app_.events().size(), 1u);

  // Records already stored: the watermark moves, no event.
  set_watermark("not a number");  // reads as the last three days again
  step();
  EXPECT_EQ(stored(), 1);
  // The unreadable text was replaced by the delivery time of 0b, although 0b was already stored
  // and gave no new row.
  EXPECT_EQ(watermark(), connectors::watermark_text(now - 86400));
  EXPECT_EQ(app_.events().size(), 1u);
}

// The watermark may move only when the whole batch is stored. If it moved past a failed row, that
// row would never be read again.
TEST_F(PollStep, AFailedStoreKeepsTheWatermarkAndTheNextStepStoresTheRest) {
  enable();
  // The delivery times below are seconds after the start of 2001, far outside the three-day
  // window, so a stored watermark is needed for them to be read at all.
  set_watermark("5");
  add(0x0a, 10);
  add(0x0b, 20);
  add(0x0c, 30.5);
  // Rows go in oldest first, so 0a is stored, 0b is refused and the step stops before 0c. ABORT
  // undoes the failing insert alone and leaves the row before it in place.
  exec("CREATE TRIGGER refuse_b BEFORE INSERT ON notifications WHEN NEW.id = '0b' "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  step();
  EXPECT_EQ(watermark(), "5");
  EXPECT_EQ(stored(), 1);  // the row before the failure stays
  // No event is sent although 0a was stored. The page hears of it with the next step that
  // succeeds.
  EXPECT_TRUE(app_.events().empty());

  exec("DROP TRIGGER refuse_b");
  // The watermark is still 5, so all three records are read again. 0a is already there and must
  // not fail or double, while 0b and 0c are new.
  step();
  EXPECT_EQ(count("SELECT count(*) FROM notifications WHERE id IN ('0a', '0b', '0c')"), 3);
  EXPECT_EQ(watermark(), "30.5");
  EXPECT_EQ(app_.events(), std::vector<Json>{kUpdated});
}

// Covers both string forms that can carry a NUL and a record that cannot be read, over two
// batches.
TEST_F(PollStep, NulTitlesAreStoredAndAnUnreadableRecordIsPassedOnce) {
  enable();
  set_watermark("5");
  std::vector<std::string> logged;
  // The sink writes into the local vector through a reference, so it has to be taken down before
  // the vector goes out of scope.
  velto::log::set_sink([&](velto::log::Level, std::string_view, std::string_view message) {
    logged.emplace_back(message);
  });
  add(0x0a, 10);
  nc_.add(utf16_nul_record(0x0b, 11));
  nc_.add(ascii_nul_record(0x0c, 12));
  nc_.add(unreadable_record(0x0d, 13));
  step();
  EXPECT_EQ(count("SELECT count(*) FROM notifications WHERE id IN ('0a', '0b', '0c')"), 3);
  // Compared at full length: a binding or a column read that stopped at the NUL would give only
  // the part before it.
  EXPECT_EQ(text("SELECT title FROM notifications WHERE id = '0b'"), kUtf16NulTitle);
  EXPECT_EQ(text("SELECT title FROM notifications WHERE id = '0c'"), kAsciiNulTitle);
  // 13 is the delivery time of the unreadable record. The last stored row would have given 12.
  EXPECT_EQ(watermark(), "13");
  EXPECT_EQ(app_.events(), std::vector<Json>{kUpdated});

  // Only an unreadable record is new: the watermark passes it, nothing is stored or sent, and
  // the next step does not meet it again.
  nc_.add(unreadable_record(0x0e, 14));
  step();
  // Run a second time to show that 0e is behind the watermark. If it were read again, its log line
  // would appear twice below.
  step();
  velto::log::set_sink({});
  EXPECT_EQ(watermark(), "14");
  EXPECT_EQ(stored(), 3);
  EXPECT_EQ(app_.events().size(), 1u);
  EXPECT_EQ(logged, (std::vector<std::string>{"notification record 0d " + kUnreadableWhy,
                                              "notification record 0e " + kUnreadableWhy}));
}

TEST_F(PollStep, AFailedReadIsLoggedAndChangesNothing) {
  enable();
  // SetUp made the file, so removing it leaves the switch on and makes the read itself fail.
  std::filesystem::remove(nc_.path());
  std::vector<std::string> logged;
  velto::log::set_sink([&](velto::log::Level, std::string_view target, std::string_view message) {
    logged.push_back(std::string(target) + " " + std::string(message));
  });
  step();
  velto::log::set_sink({});
  // The target is joined in front of the message so that one comparison checks both.
  EXPECT_EQ(logged, std::vector<std::string>{"app_lib notification read failed: Notification Center DB not found on this Mac."});
  EXPECT_EQ(watermark(), std::nullopt);
}

// The watermark is stored as text and read back as a number, so it has to be plain digits that
// give the same double. 0.1 must not turn into its long binary expansion, and 1e21 is written out
// in full where common formatting would switch to an exponent.
TEST(WatermarkText, ShortestFormWithoutExponent) {
  const std::vector<std::pair<double, std::string>> cases = {
      {762786000, "762786000"}, {762786000.5, "762786000.5"}, {0.1, "0.1"}, {1e21, "1000000000000000000000"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(connectors::watermark_text(value), text) << value;
}

// Sends the commands to the harness program as JSON lines. Answers come back in request order,
// parsed in answers and as raw text in answer_lines, the latter for checks on key order and
// escapes. What one harness() call stores is still there for the next.
class Commands : public velto_testing::HarnessStore {
 protected:
  Commands() : HarnessStore(VELTO_COMMAND_HARNESS) {}
};

// Reads ok with at(), so an error answer throws and fails the test where an empty list might have
// passed for a valid result.
std::vector<std::string> ids_of(const Json& answer) {
  std::vector<std::string> out;
  for (const auto& n : answer.at("ok")) out.push_back(n.at("id"));
  return out;
}

TEST_F(Commands, ListAndMarkHandled) {
  // Each row stands for one case: n1 has no mute setting, n2 is muted, n3 comes from the phone,
  // and n4 has a mute setting of false, which must not hide it. The actionable column covers NULL,
  // 0 and 1.
  seed(R"SQL(
    INSERT INTO notifications (id, bundle_id, app_name, source, title, delivered_at, actionable) VALUES
      ('n1', 'com.apple.mail', 'Mail', 'mac', 'oldest', '2025-01-01T00:00:01.000Z', NULL),
      ('n2', 'com.tinyspeck.slackmacgap', 'Slack', 'mac', 'muted', '2025-01-01T00:00:02.000Z', 0),
      ('n3', 'com.apple.continuity', 'iPhone', 'iphone', 'phone', '2025-01-01T00:00:03.000Z', 1),
      ('n4', 'com.hnc.discord', 'Discord', 'mac', 'not muted', '2025-01-01T00:00:04.000Z', NULL);
    INSERT INTO settings (key, value) VALUES ('notif_muted:com.tinyspeck.slackmacgap', 'true'),
                                             ('notif_muted:com.hnc.discord', 'false');
  )SQL");
  // The place of a request in this list is its index in the checks below. Marking n4 as handled
  // comes after the listings that expect it, and the last request shows its effect.
  auto r = harness({
      R"({"cmd":"list_notifications","args":{}})",
      R"({"cmd":"list_notifications","args":{"includeMuted":true}})",
      R"({"cmd":"list_notifications","args":{"bundle":"com.tinyspeck.slackmacgap"}})",
      R"({"cmd":"list_notifications","args":{"bundle":"com.tinyspeck.slackmacgap","includeMuted":true}})",
      R"({"cmd":"list_notifications","args":{"source":"iphone"}})",
      R"({"cmd":"list_notifications","args":{"limit":2,"includeMuted":true}})",
      R"({"cmd":"list_notifications","args":{"limit":0}})",
      R"({"cmd":"list_notifications","args":{"limit":-1}})",
      R"({"cmd":"mark_notification_handled","args":{"id":"n4"}})",
      R"({"cmd":"mark_notification_handled","args":{"id":"no such id"}})",
      R"({"cmd":"mark_notification_handled","args":{}})",
      R"({"cmd":"list_notifications","args":{}})",
  });
  const auto& a = r.answers;
  ASSERT_EQ(a.size(), 12u);
  EXPECT_EQ(ids_of(a[0]), (std::vector<std::string>{"n4", "n3", "n1"}));
  EXPECT_EQ(ids_of(a[1]), (std::vector<std::string>{"n4", "n3", "n2", "n1"}));
  // Asking for a bundle by name does not lift its mute. The next answer shows that includeMuted
  // does.
  EXPECT_EQ(ids_of(a[2]), std::vector<std::string>{});
  EXPECT_EQ(ids_of(a[3]), std::vector<std::string>{"n2"});
  EXPECT_EQ(ids_of(a[4]), std::vector<std::string>{"n3"});
  EXPECT_EQ(ids_of(a[5]), (std::vector<std::string>{"n4", "n3"}));
  // A limit of zero means no rows, not no limit.
  EXPECT_EQ(ids_of(a[6]), std::vector<std::string>{});
  ASSERT_TRUE(a[7].contains("error")) << a[7];
  // A negative limit is refused when the arguments are read, and the message names the argument
  // and the command.
  EXPECT_TRUE(a[7]["error"].get<std::string>().starts_with("invalid args `limit` for command `list_notifications`"))
      << a[7];
  EXPECT_EQ(a[8], (Json{{"ok", nullptr}}));
  // An unknown id is no error: the answer is the same as for a row that exists.
  EXPECT_EQ(a[9], (Json{{"ok", nullptr}}));
  EXPECT_TRUE(a[10].contains("error")) << a[10];
  // n4 has been handled and drops out, and n2 is still muted.
  EXPECT_EQ(ids_of(a[11]), (std::vector<std::string>{"n3", "n1"}));

  // The record: keys in order, actionable null, false and true, muted as the settings say.
  const auto& listed = r.answer_lines[1];
  // Searched in the raw line because the order of the keys is part of the check. Columns the seed
  // leaves out come back as null or false.
  EXPECT_NE(listed.find(R"({"id":"n2","bundleId":"com.tinyspeck.slackmacgap","appName":"Slack","source":"mac",)"
                        R"("title":"muted","subtitle":null,"body":null,"deliveredAt":"2025-01-01T00:00:02.000Z",)"
                        R"("platform":null,"personHint":null,"kind":null,"actionable":false,"enriched":false,)"
                        R"("handled":false,"muted":true})"),
            std::string::npos)
      << listed;
  // Element 0 is n4, whose NULL stays null and does not become false, and element 1 is n3.
  EXPECT_EQ(a[1]["ok"][0]["actionable"], nullptr);
  EXPECT_EQ(a[1]["ok"][0]["muted"], false);
  EXPECT_EQ(a[1]["ok"][1]["actionable"], true);
}

TEST_F(Commands, SwitchAndStatus) {
  // Only constructed, not created, so there is no database file during the first run.
  NotificationCenter nc;
  auto r = harness({
      R"({"cmd":"notification_stream_status","args":{}})",
      R"({"cmd":"set_notifications_enabled","args":{"enabled":false}})",
      R"({"cmd":"get_setting","args":{"key":"notifications_enabled"}})",
      R"({"cmd":"notification_stream_status","args":{}})",
      R"({"cmd":"set_notifications_enabled","args":{"enabled":true}})",
      R"({"cmd":"notification_stream_status","args":{}})",
      R"({"cmd":"set_notifications_enabled","args":{}})",
  });
  ASSERT_EQ(r.answers.size(), 7u);
  EXPECT_EQ(r.answer_lines[0], R"({"ok":{"available":false,"enabled":false}})");
  EXPECT_EQ(r.answers[1], (Json{{"ok", nullptr}}));
  EXPECT_EQ(r.answers[2], (Json{{"ok", "false"}}));
  EXPECT_EQ(r.answer_lines[3], R"({"ok":{"available":false,"enabled":false}})");
  EXPECT_EQ(r.answers[4], (Json{{"ok", nullptr}}));
  // The reason appears only while the switch is on. The two status answers before this one have
  // the same missing file and give none.
  EXPECT_EQ(r.answer_lines[5], R"({"ok":{"available":false,"enabled":true,"reason":"no notification DB on this Mac"}})");
  EXPECT_TRUE(r.answers[6].contains("error"));
  // One event for switching off and one for switching on. The call without its argument is refused
  // and sends nothing.
  EXPECT_EQ(r.events, (std::vector<Json>{kUpdated, kUpdated}));

  // A file that is no database, then a working one; switching on reads it at once.
  std::filesystem::create_directories(nc.path().parent_path());
  // The file exists, so the check for a missing one passes, and SQLite then finds no database
  // header in it. That gives a different reason from the one above.
  velto_testing::write_file(nc.path(), std::string(4096, 'x'));
  r = harness({R"({"cmd":"notification_stream_status","args":{}})"});
  EXPECT_EQ(r.answer_lines.at(0), R"({"ok":{"available":false,"enabled":true,)"
                                  R"("reason":"Failed to open Notification Center DB: file is not a database"}})");
  nc.create();
  // No read has succeeded so far, so no watermark is stored and a record one minute old lies
  // within the three-day window.
  nc.add({"com.apple.mail", std::string("\x0c", 1), notification_plist({{"titl", "new"}}), apple_now() - 60});
  r = harness({R"({"cmd":"set_notifications_enabled","args":{"enabled":true}})",
           R"({"cmd":"notification_stream_status","args":{}})", R"({"cmd":"list_notifications","args":{}})"});
  EXPECT_EQ(r.answer_lines.at(1), R"({"ok":{"available":true,"enabled":true}})");
  // The list is asked for in the same run as the switch, so the row must be stored before that
  // request is answered.
  EXPECT_EQ(ids_of(r.answers.at(2)), std::vector<std::string>{"0c"});
  EXPECT_EQ(r.events, (std::vector<Json>{kUpdated, kUpdated}));  // the new row's, then the switch's
}

// A title with a NUL inside is stored and listed with it, beside the sane record, when the
// switch's own step reads them.
TEST_F(Commands, NulTitlesThroughTheSwitch) {
  NotificationCenter nc;
  const double now = apple_now();
  add_nul_titles_beside_a_sane_one(nc, now);
  auto r = harness({R"({"cmd":"set_notifications_enabled","args":{"enabled":true}})",
                    R"({"cmd":"list_notifications","args":{}})",
                    R"({"cmd":"get_setting","args":{"key":"notif_last_delivered"}})"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.answers.at(0), (Json{{"ok", nullptr}}));
  std::vector<std::pair<std::string, std::string>> listed;
  for (const auto& n : r.answers.at(1).at("ok")) listed.emplace_back(n.at("id"), n.at("title"));
  // Newest first. The unreadable 0d is missing from the list, yet the watermark checked below is
  // its delivery time.
  EXPECT_EQ(listed, (std::vector<std::pair<std::string, std::string>>{
                        {"0c", kAsciiNulTitle}, {"0b", kUtf16NulTitle}, {"0a", "sane"}}));
  // The parsed titles cannot show how the NUL travelled. The raw line must hold the JSON escape,
  // as a bare NUL is not allowed in a JSON string.
  EXPECT_NE(r.answer_lines.at(1).find(R"("title":"cafe\u0000after")"), std::string::npos) << r.answer_lines.at(1);
  EXPECT_EQ(r.answers.at(2), (Json{{"ok", connectors::watermark_text(now - 30)}}));
}

// A start with the threads: the poller's first step reads the same records, and the process
// lives on and ends cleanly.
TEST_F(Commands, NulTitlesThroughAStartWithThreads) {
  NotificationCenter nc;
  const double now = apple_now();
  add_nul_titles_beside_a_sane_one(nc, now);
  // Written before the process starts, so the poller's first step already finds the switch on.
  seed("INSERT INTO settings (key, value) VALUES ('notifications_enabled', 'true')");

  velto_testing::Child harness(VELTO_COMMAND_HARNESS, {"--base", home.velto_home().string(), "--threads"}, {},
                               home.root() / "harness.err");
  std::optional<int> ended;
  // Opens the store afresh for each look, and takes a failed open, prepare or step as not written
  // yet, since the harness is using the same file at that time.
  auto watermark = [&]() -> std::optional<std::string> {
    auto db = velto::Db::open(home.db_path().string(), SQLITE_OPEN_READONLY);
    if (!db) return std::nullopt;
    auto st = db->prepare("SELECT value FROM settings WHERE key = 'notif_last_delivered'");
    if (!st) return std::nullopt;
    if (auto row = st->step(); !row || !*row) return std::nullopt;
    return st->text(0);
  };
  // Done when the step has written the watermark, or when the harness has ended.
  ASSERT_TRUE(velto_testing::wait_until(
      [&] {
        // A wait of zero only asks whether the process has ended. Without it, a crash at the start
        // would be noticed only after the full five minutes.
        ended = harness.wait_for(std::chrono::milliseconds(0));
        return ended || watermark();
      },
      std::chrono::minutes(5), "the poller's first step", std::chrono::milliseconds(200)));
  // Tests whether there is a status, not its value, so an early end with status 0 fails here as
  // well.
  ASSERT_FALSE(ended) << "the harness ended with status " << *ended << ": " << harness.err();
  EXPECT_EQ(watermark(), connectors::watermark_text(now - 30));

  // The harness runs until its input closes, so this has to come before the wait, which would
  // otherwise not return.
  harness.close_input();
  const int status = harness.wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << ": " << harness.err();
  auto db = velto::Db::open(home.db_path().string(), SQLITE_OPEN_READONLY);
  ASSERT_TRUE(db) << db.error();
  auto st = db->prepare("SELECT id, title FROM notifications ORDER BY id");
  ASSERT_TRUE(st) << st.error();
  std::vector<std::pair<std::string, std::string>> stored;
  // An error ends the loop through the condition, and the end of the rows through the break.
  while (auto row = st->step()) {
    if (!*row) break;
    stored.emplace_back(st->text(0), st->text(1));
  }
  EXPECT_EQ(stored, (std::vector<std::pair<std::string, std::string>>{
                        {"0a", "sane"}, {"0b", kUtf16NulTitle}, {"0c", kAsciiNulTitle}}));
}

// The poller thread itself: the first step after its fixed start, the next after the stored
// period.
TEST_F(Commands, ThePollerStoresNewRecords) {
  // The first record is there before the process starts and the second is added while it runs, so
  // the two can only be stored by different steps.
  NotificationCenter nc;
  nc.create();
  nc.add({"com.apple.mail", std::string("\x0d", 1), notification_plist({{"titl", "first"}}), apple_now() - 60});
  seed("INSERT INTO settings (key, value) VALUES ('notifications_enabled', 'true'), ('notif_poll_seconds', '3')");

  velto_testing::Child harness(VELTO_COMMAND_HARNESS, {"--base", home.velto_home().string(), "--threads"}, {},
                               home.root() / "harness.err");
  // Looks for the id every 200 ms with a new connection, and retries when the store cannot be
  // opened or queried. The steady clock keeps the limit right if the system time is changed.
  auto stored_within = [&](const std::string& id, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      auto db = velto::Db::open(home.db_path().string(), SQLITE_OPEN_READONLY);
      if (db) {
        auto st = db->prepare("SELECT 1 FROM notifications WHERE id = ?1");
        if (st) {
          st->bind(1, id);
          if (auto row = st->step(); row && *row) return true;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
  };
  // An assertion that ends the test: adding the second record proves a later step only once the
  // first step is known to have run.
  ASSERT_TRUE(stored_within("0d", std::chrono::seconds(30)));
  // Delivered now, which is later than the watermark the first record left, so the next read takes
  // it. The limit of 30 seconds leaves room for several periods of three.
  nc.add({"com.apple.mail", std::string("\x0e", 1), notification_plist({{"titl", "second"}}), apple_now()});
  EXPECT_TRUE(stored_within("0e", std::chrono::seconds(30)));
}

}  // namespace
