/*
 * Exercises listing the presence records of browser profiles, forgetting one profile, and removing
 * one together with the connections that it alone served. The tests lay out rows through db_ and
 * files under the home folder, run a command, then compare what is left in both places. The
 * commands that change the store work through state_, which has its own connection, so the checks
 * through db_ read what another connection wrote. The two commands differ on failure: forgetting
 * deletes the files even when the store cannot be used, while removal leaves them alone unless its
 * work in the store succeeded.
 */
#include "native_messaging/profiles.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "bridge_test_support.h"
#include "bridge_files/bridge_files.h"
#include "native_messaging/outbox.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace velto_app::native_messaging;
using velto::Json;
using velto_testing::write_file;

// A record of exactly `size` bytes, offline (it has no lastSeen).
std::string padded(size_t size) {
  // The fixed text takes 25 bytes, so a size of 100 gets 75 letters of padding. The size must be
  // at least 25, because the unsigned subtraction below would wrap around for less.
  const std::string head = R"({"online":false,"pad":")", tail = R"("})";
  return head + std::string(size - head.size() - tail.size(), 'a') + tail;
}

// A negative duration gives a time in the future, which the listing test uses for a clock that
// runs ahead.
std::string ago(std::chrono::milliseconds d) { return bridge_files::timestamp_text(std::chrono::system_clock::now() - d); }

// The store of the test and, beside it, the AppState the commands lock, on a connection of its own.
class Profiles : public bridge_testing::StateStore {
 protected:
  fs::path base() const { return home_.velto_home(); }
  void connection(const std::string& id, const std::string& status, const std::string& method = "extension") {
    run("INSERT INTO connections (id, platform, status, method) VALUES (?1, 'slack', ?2, ?3)", id, status, method);
  }
  void source(const std::string& connection, const std::string& profile, bool primary) {
    run("INSERT INTO connection_sources (connection_id, chrome_profile_id, is_primary) VALUES (?1, ?2, ?3)",
        connection, profile, primary);
  }
  // "connection:profile:primary" for every source, in rowid order.
  std::vector<std::string> sources() {
    // The rowid order follows the order of the source() calls, and changing is_primary does not
    // move a row, so expected lists can be written in the order of insertion.
    std::vector<std::string> out;
    auto st = db_.prepare("SELECT connection_id, chrome_profile_id, is_primary FROM connection_sources ORDER BY rowid");
    EXPECT_TRUE(st);
    // EXPECT_TRUE does not end the function, so the loop tests the statement again before using
    // it. A failed step ends the loop in the same way as the last row.
    while (st && st->step().value_or(false))
      out.push_back(st->text(0) + ":" + st->text(1) + ":" + std::to_string(st->int64(2)));
    return out;
  }
  // The files a profile owns, queued for it before the command.
  void profile_files(const std::string& profile) {
    // Leaves three kinds of trace: the presence record, a queued command and a plan file. The ping
    // becomes the queued command and the set_state becomes the plan, which is why a later test
    // finds one queued command and not two.
    write_file(bridge_files::presence_path(base(), profile), R"({"profileId":"x"})");
    ASSERT_TRUE(queue_extension_command(profile, Json{{"type", "ping"}}));
    ASSERT_TRUE(queue_extension_command(profile, Json{{"type", "set_state"}}));
  }
  // True as soon as one of the three kinds is left. A false result therefore proves that all are
  // gone, while a true one does not prove that all are still there.
  bool has_profile_files(const std::string& profile) {
    return fs::exists(bridge_files::presence_path(base(), profile)) || !queued_command_paths(profile).empty() ||
           fs::exists(outbox_plan_path(profile));
  }
};

TEST_F(Profiles, ListingJudgesEachRecordAndLeavesOutWhatIsNoRecord) {
  struct Case {
    std::string file;
    std::string content;
    std::optional<Json> want;  // none: not listed
  };
  // The two ages stand on either side of the limit for being online. Some time passes before the
  // listing reads the files, so the first record is then slightly older than 90 seconds and must
  // still count as fresh.
  const std::string fresh90 = ago(90s), stale91 = ago(91s), ahead = ago(-3600s);
  // A fresh record is listed as written, and no "online" is added when it has none. A stale one
  // gets "online" set to false even if the key was absent, and a lastSeen that is missing, not a
  // string or not a date counts as stale. Valid JSON that is no object is listed unchanged. The
  // ending .json is matched by case, so a.JSON is left out.
  const std::vector<Case> cases = {
      {"p90.json", Json{{"lastSeen", fresh90}, {"online", true}, {"profileId", "p90"}}.dump(),
       Json{{"lastSeen", fresh90}, {"online", true}, {"profileId", "p90"}}},
      {"p91.json", Json{{"lastSeen", stale91}, {"online", true}, {"profileId", "p91"}}.dump(),
       Json{{"lastSeen", stale91}, {"online", false}, {"profileId", "p91"}}},
      {"ahead.json", Json{{"lastSeen", ahead}, {"online", true}}.dump(), Json{{"lastSeen", ahead}, {"online", true}}},
      {"fresh-no-online.json", Json{{"lastSeen", fresh90}}.dump(), Json{{"lastSeen", fresh90}}},
      {"stale-no-online.json", Json{{"lastSeen", stale91}}.dump(), Json{{"lastSeen", stale91}, {"online", false}}},
      {"missing.json", R"({"online":true})", Json{{"online", false}}},
      {"number.json", R"({"lastSeen":5,"online":true})", Json{{"lastSeen", 5}, {"online", false}}},
      {"not-a-date.json", R"({"lastSeen":"yesterday","online":true})",
       Json{{"lastSeen", "yesterday"}, {"online", false}}},
      {"array.json", "[]", Json::array()},
      {"a.JSON", Json{{"lastSeen", fresh90}}.dump(), std::nullopt},
      {"notes.txt", "{}", std::nullopt},
      {"half.json.tmp", "{}", std::nullopt},
      {"broken.json", "{\"lastSeen\":", std::nullopt},
      // The cap on a presence record: one at it is read, one past it is not.
      {"at-cap.json", padded(bridge_files::kMaxPresenceRecord), Json::parse(padded(bridge_files::kMaxPresenceRecord))},
      {"over-cap.json", padded(bridge_files::kMaxPresenceRecord + 1), std::nullopt},
  };
  EXPECT_EQ(list_extension_instances(), Json::array()) << "no folder instances";
  for (const auto& c : cases) write_file(bridge_files::instances_dir(base()) / c.file, c.content);
  // This file is not among the cases, so the comparison fails if the listing includes it.
  velto_testing::write_sparse_file(bridge_files::instances_dir(base()) / "huge.json", "{}", velto_testing::kHugeFile);
  auto listed = list_instances();
  std::vector<Json> want;
  for (const auto& c : cases)
    if (c.want) want.push_back(*c.want);
  // The order of a folder's entries is unspecified, so both sides are sorted by their text before
  // they are compared.
  auto order = [](const Json& a, const Json& b) { return a.dump() < b.dump(); };
  std::sort(listed.begin(), listed.end(), order);
  std::sort(want.begin(), want.end(), order);
  EXPECT_EQ(Json(listed).dump(2), Json(want).dump(2));
}

TEST_F(Profiles, ForgettingDeletesTheProfilesFilesAndSourcesAndKeepsItsConnections) {
  connection("only", "active");          // work was its one source: demoted
  source("only", "work", true);
  connection("shared", "active");        // work was primary: the other source takes over
  source("shared", "work", true);
  source("shared", "home", false);
  source("shared", "tablet", false);
  connection("native", "active", "local");  // not an extension connection: stays active
  source("native", "work", false);
  connection("other", "active");
  source("other", "home", true);
  run("INSERT INTO settings (key, value) VALUES ('source_label:work', 'Work'), ('source_label:home', 'Home')");
  profile_files("work");
  // This id begins with the forgotten one, so its files show that ids are matched whole and not by
  // prefix.
  profile_files("workshop");
  const fs::path inbox = base() / "inbox";
  // Only the plain name and the names with digits after the second dash belong to 'work'. A letter
  // there, or nothing at all, makes it another file that has to stay.
  for (const char* f : {"velto-work.json", "velto-work-1.json", "velto-work-17.json", "velto-workshop.json",
                        "velto-work-x.json", "velto-work-.json", "velto-home.json"})
    write_file(inbox / f, "{}");

  ASSERT_TRUE(forget_extension_instance(*state_, "work"));
  EXPECT_FALSE(has_profile_files("work"));
  EXPECT_TRUE(has_profile_files("workshop"));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(inbox)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"velto-home.json", "velto-work-.json", "velto-work-x.json",
                                            "velto-workshop.json"}));
  // 'home' goes from 0 to 1 because the primary source of 'shared' is gone, and 'tablet', added
  // later, stays at 0. The source of 'native' is deleted although that connection keeps its
  // status.
  EXPECT_EQ(sources(), (std::vector<std::string>{"shared:home:1", "shared:tablet:0", "other:home:1"}));
  // Without any source left the connection remains, but it can no longer count as active.
  EXPECT_EQ(text("SELECT status FROM connections WHERE id = 'only'"), "needs_session");
  EXPECT_EQ(count("SELECT COUNT(*) FROM connections WHERE id = 'only' AND updated_at IS NOT NULL"), 1);
  EXPECT_EQ(text("SELECT status FROM connections WHERE id = 'native'"), "active");
  EXPECT_EQ(text("SELECT status FROM connections WHERE id = 'shared'"), "active");
  EXPECT_EQ(count("SELECT COUNT(*) FROM settings WHERE key LIKE 'source_label:%'"), 1);

  // No file of its own and an id outside the file-name rule: the store still forgets it,
  // and the files touched are those of the sanitised id only.
  source("other", "../x", false);
  run("INSERT INTO settings (key, value) VALUES ('source_label:../x', 'X')");
  profile_files("x");
  // The path ../x.json, taken from a folder directly under the base, would name this file, so its
  // survival shows that the raw id is not used as a path.
  write_file(base() / "x.json", "{}");
  ASSERT_TRUE(forget_extension_instance(*state_, "../x"));
  EXPECT_FALSE(has_profile_files("x"));
  EXPECT_TRUE(fs::exists(base() / "x.json"));
  EXPECT_EQ(sources(), (std::vector<std::string>{"shared:home:1", "shared:tablet:0", "other:home:1"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM settings WHERE key = 'source_label:../x'"), 0);
}

TEST_F(Profiles, ForgettingUnderAPoisonedLockStillDeletesFilesAndThenStops) {
  connection("only", "active");
  source("only", "work", true);
  profile_files("work");
  // The guard is a temporary that is released at the end of this statement, so the command does
  // not wait for the lock but gets it and finds it poisoned.
  state_->db.lock()->poison();
  auto r = forget_extension_instance(*state_, "work");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Lock error: poisoned lock: another task failed inside");
  EXPECT_FALSE(has_profile_files("work"));
  // The row is still there because the command stopped before its work in the store. The check can
  // read it because db_ does not go through the poisoned lock.
  EXPECT_EQ(sources(), std::vector<std::string>{"only:work:1"});
}

TEST_F(Profiles, RemovingDeletesConnectionsOnlyItServedAndPushesPlansFirst) {
  connection("mine", "active");
  source("mine", "work", true);
  connection("shared", "active");
  source("shared", "work", true);
  source("shared", "home", false);
  run("INSERT INTO conversations (platform, conversation_id, name, connection_id) VALUES "
      "('slack', 'C1', 'a', 'mine'), ('slack', 'C2', 'b', 'mine'), ('slack', 'C3', 'c', 'shared')");
  run("INSERT INTO settings (key, value) VALUES ('source_label:work', 'Work')");
  profile_files("work");
  write_file(base() / "inbox" / "velto-work.json", "{}");

  int pushes = 0;
  bool record_present = false;
  // The callback counts its calls and notes whether the presence record still exists at that
  // moment, which is how the test observes the order of pushing and deleting.
  auto r = remove_browser_and_connections(*state_, "work", [&](velto::Db&) {
    ++pushes;
    record_present = fs::exists(bridge_files::presence_path(base(), "work"));
  });
  ASSERT_TRUE(r) << r.error();
  // 'mine' had no source but 'work', so it goes along with C1 and C2, which gives 1 and 2.
  // 'shared' still has 'home' and keeps C3.
  EXPECT_EQ(*r, (Json{{"connectionsRemoved", 1}, {"conversationsRemoved", 2}, {"ok", true}}));
  EXPECT_EQ(pushes, 1);
  EXPECT_TRUE(record_present) << "the removed profile gets its plan before its files go";
  EXPECT_FALSE(has_profile_files("work"));
  EXPECT_TRUE(fs::exists(base() / "inbox" / "velto-work.json")) << "removal keeps the legacy files";
  // The remaining source started at 0 and has been made primary in place of the removed one.
  EXPECT_EQ(sources(), std::vector<std::string>{"shared:home:1"});
  EXPECT_EQ(count("SELECT COUNT(*) FROM conversations"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM settings WHERE key = 'source_label:work'"), 0);

  // A profile that serves nothing: zero counts, its files and label still go.
  profile_files("idle");
  run("INSERT INTO settings (key, value) VALUES ('source_label:idle', 'Idle')");
  // No callback is passed here, and the removal has to succeed without one.
  r = remove_browser_and_connections(*state_, "idle", {});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->dump(), R"({"connectionsRemoved":0,"conversationsRemoved":0,"ok":true})");
  EXPECT_FALSE(has_profile_files("idle"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM settings WHERE key = 'source_label:idle'"), 0);
}

TEST_F(Profiles, RemovalThatFailsInTheStoreTouchesNoFileAndPushesNothing) {
  profile_files("work");
  // The presence record and the queue are in place before the table is dropped, so the checks
  // below can tell files left alone from files that never existed.
  exec("DROP TABLE connection_sources");
  int pushes = 0;
  auto r = remove_browser_and_connections(*state_, "work", [&](velto::Db&) { ++pushes; });
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("no such table: connection_sources"), std::string::npos) << r.error();
  EXPECT_EQ(pushes, 0);
  EXPECT_TRUE(fs::exists(bridge_files::presence_path(base(), "work")));
  EXPECT_EQ(queued_command_paths("work").size(), 1u);

  // The second round fails at the lock instead of in a query. Unlike forgetting, removal must
  // leave the files alone in this case too.
  state_->db.lock()->poison();
  r = remove_browser_and_connections(*state_, "work", [&](velto::Db&) { ++pushes; });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Lock error: poisoned lock: another task failed inside");
  EXPECT_TRUE(fs::exists(bridge_files::presence_path(base(), "work")));
}

}  // namespace
