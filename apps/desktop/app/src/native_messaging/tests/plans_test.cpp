/*
 * Checks the plan files that tell a browser profile which connections it may serve, by seeding a
 * fresh store, pushing plans and reading the JSON back from disk. The fixture reduces a plan file
 * to a map that is compared whole, so an extra connection fails a test just as a missing one does.
 * Results are judged by the files and the log, so a push has to come before the read that checks
 * it. The last test needs no store and covers platform names alone.
 */
#include "native_messaging/plans.h"

#include <gtest/gtest.h>

#include <set>

#include "bridge_files/bridge_files.h"
#include "local_state_testing/store_fixture.h"
#include "native_messaging/tests/recording_app.h"
#include "paths.h"

namespace {

namespace fs = std::filesystem;
using velto::Json;
using namespace velto_app::native_messaging;

class Plans : public velto_testing::FreshStore {
 protected:
  fs::path plan_file(const std::string& profile) { return bridge_files::plan_path(velto_app::velto_home(), profile); }
  // A missing file and text that does not parse both come back as JSON null, so a caller has to
  // check is_object() before it reads members.
  Json plan(const std::string& profile) {
    auto text = bridge_files::read_text_file(plan_file(profile));
    if (!text) return nullptr;
    auto j = velto::parse_json(*text);
    return j ? *j : Json();
  }
  // connection id -> isPrimaryHere, as the profile's plan file holds them
  std::map<std::string, bool> served(const std::string& profile) {
    // An empty map can mean no readable plan as well as a plan without connections. An entry that
    // lacks either key makes at() throw, which fails the test instead of skipping the entry.
    std::map<std::string, bool> out;
    Json p = plan(profile);
    if (!p.is_object()) return out;
    for (const auto& e : p.at("connections")) out[e.at("connectionId")] = e.at("isPrimaryHere");
    return out;
  }
  // One row for each case: 'open' is pending with no source, 'work' belongs to p1 alone, 'phone'
  // is local, 'gone' is disconnected although p1 is its primary, and 'shared' has p2 as primary
  // and p1 as second source.
  void seed() {
    exec(R"SQL(
      INSERT INTO connections (id, platform, status, method, label) VALUES
        ('open', 'linkedin', 'pending', 'extension', 'LinkedIn'),
        ('work', 'slack', 'active', 'extension', 'Acme'),
        ('phone', 'whatsapp', 'active', 'local', 'WhatsApp'),
        ('gone', 'x', 'disconnected', 'extension', 'X'),
        ('shared', 'instagram', 'active', 'extension', 'Insta');
      INSERT INTO connection_sources (connection_id, chrome_profile_id, is_primary) VALUES
        ('work', 'p1', 1), ('gone', 'p1', 1), ('shared', 'p2', 1), ('shared', 'p1', 0), ('phone', 'local', 1);
      INSERT INTO conversations (platform, conversation_id, name, connection_id) VALUES
        ('slack', 'C1', 'general', 'work'), ('slack', 'C2', 'random', 'work');
    )SQL");
  }
};

TEST_F(Plans, OneProfilesPlanIsItsSetStateFileAndANewOneReplacesIt) {
  seed();
  push_plan_to_profile(db_, "p1");
  Json p = plan("p1");
  ASSERT_TRUE(p.is_object()) << p.dump();
  EXPECT_EQ(p.at("type"), "set_state");
  EXPECT_EQ(p.size(), 2u);
  // Its own connections, the one nobody serves, never a local or disconnected one.
  EXPECT_EQ(served("p1"), (std::map<std::string, bool>{{"open", false}, {"shared", false}, {"work", true}}));
  for (const auto& e : p.at("connections"))
    if (e.at("connectionId") == "work") {
      // C1 and C2 of the seed both belong to 'work'.
      EXPECT_EQ(e.at("conversationCount"), 2);
      EXPECT_EQ(e.size(), 11u) << e.dump();
    }

  push_plan_to_profile(db_, "p2");
  // 'work' is absent because only p1 is a source of it, while 'open' is offered to both profiles
  // as long as it has no source.
  EXPECT_EQ(served("p2"), (std::map<std::string, bool>{{"open", false}, {"shared", true}}));

  // Once the pending one is bound to p2, p1's next plan no longer offers it.
  run("INSERT INTO connection_sources (connection_id, chrome_profile_id, is_primary) VALUES ('open', 'p2', 1)");
  push_plan_to_profile(db_, "p1");
  EXPECT_EQ(served("p1"), (std::map<std::string, bool>{{"shared", false}, {"work", true}}));
}

TEST_F(Plans, AStoreFailureIsLoggedAndKeepsThePreviousPlan) {
  seed();
  push_plan_to_profile(db_, "p1");
  const auto before = bridge_files::read_text_file(plan_file("p1"));
  ASSERT_TRUE(before);
  exec("DROP TABLE connection_sources");
  // Created after the first push, so the single line expected below can only come from the failing
  // one.
  bridge_testing::LogCapture log;
  push_plan_to_profile(db_, "p1");
  EXPECT_EQ(bridge_files::read_text_file(plan_file("p1")), before);
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_TRUE(log.lines[0].starts_with("plan build failed for p1: ")) << log.lines[0];
}

TEST_F(Plans, EveryProfileWithAPresenceRecordGetsItsPlan) {
  seed();
  // No instances folder yet: nothing to plan, nothing fails.
  push_plan_to_all_instances(db_);
  EXPECT_FALSE(fs::exists(bridge_files::outbox_dir(velto_app::velto_home())));

  const fs::path dir = bridge_files::instances_dir(velto_app::velto_home());
  struct Record {
    const char* name;
    const char* text;
  };
  // Only the first two records are objects with a string profileId. The others do not parse, lack
  // the key, hold a number or are an array, and none of them may stop the rest from getting plans.
  for (const Record& r : std::vector<Record>{
           {"p1.json", R"({"profileId":"p1","online":false})"},
           {"any-name", R"({"profileId":"p2"})"},  // no file-name test
           {"broken.json", "{not json"},
           {"noid.json", R"({"profile":"p3"})"},
           {"number.json", R"({"profileId":4})"},
           {"array.json", R"(["p5"])"},
       })
    velto_testing::write_file(dir / r.name, r.text);
  // A folder that carries a record's file name has to be passed over too.
  fs::create_directories(dir / "folder.json");
  push_plan_to_all_instances(db_);

  std::set<std::string> files;
  for (const auto& e : fs::directory_iterator(bridge_files::outbox_dir(velto_app::velto_home())))
    files.insert(e.path().filename().string());
  // The plan is named after the profileId inside the record, not after the record's file:
  // 'any-name' leads to plan-p2.json.
  EXPECT_EQ(files, (std::set<std::string>{"plan-p1.json", "plan-p2.json"}));
  EXPECT_EQ(served("p2"), (std::map<std::string, bool>{{"open", false}, {"shared", true}}));
}

TEST(PlatformDisplayName, TheTableThenTheFirstCharacterUpperCased) {
  // Outside the table only the first character changes, and it is a whole UTF-8 character, not a
  // byte: é is two bytes long and ß grows into two letters. A digit has no upper case and an empty
  // name stays empty.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"linkedin", "LinkedIn"}, {"whatsapp", "WhatsApp"}, {"imessage", "iMessage"}, {"instagram", "Instagram"},
      {"x", "X"},               {"slack", "Slack"},       {"LinkedIn", "LinkedIn"}, {"linkedIn", "LinkedIn"},
      {"", ""},                 {"élan", "Élan"},         {"ßeta", "SSeta"},        {"7up", "7up"},
      {"a\xff", "A\xff"},  // the rest keeps its bytes
  };
  for (const auto& [platform, want] : cases) EXPECT_EQ(platform_display_name(platform), want) << platform;
}

}  // namespace
