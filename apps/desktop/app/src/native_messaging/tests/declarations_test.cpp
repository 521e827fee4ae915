/*
 * Checks how declare request files become connections: from parsing one file's text, through
 * consuming the whole requests folder, to the window being brought forward on the declared
 * platform. The fixture gives the tests a fresh store, a RecordingApp that notes emitted events
 * and how often the window was shown, and a presence record for profile p1. Tests write files into
 * the requests folder, run process_declare_requests or call declare_and_focus directly, then
 * compare database rows, leftover files, events and captured log lines. Both the folder listing
 * and the log have no fixed order, so results are sorted or put in a set before comparing.
 */
#include "native_messaging/declarations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "bridge_files/bridge_files.h"
#include "local_state_testing/store_fixture.h"
#include "native_messaging/tests/recording_app.h"
#include "paths.h"

namespace {

namespace fs = std::filesystem;
using namespace velto_app::native_messaging;

TEST(DeclareRequest, WhatARequestFileAsksFor) {
  struct Case {
    std::optional<std::string> text;
    std::string want;  // platform|profile|label, "-" for absent
  };
  // A value of the wrong type, a blank label and the profile id "default" all read as absent, and
  // so do the fields of text that is no JSON object. A label with content keeps its outer spaces
  // here: " Work " stays as it is and is trimmed later, when the connection is declared.
  const std::vector<Case> cases = {
      {R"({"platform":"linkedin","profileId":"p1","label":" Work ","ts":"x"})", "linkedin|p1| Work "},
      {R"({"platform":"x","profileId":"default","label":"   "})", "x|-|-"},
      {R"({"platform":"x","profileId":"","label":""})", "x|-|-"},
      {R"({"platform":5,"profileId":7,"label":true})", "-|-|-"},
      {R"({"profileId":"p1","label":"L"})", "-|p1|L"},
      {R"(["linkedin"])", "-|-|-"},
      {"not json", "-|-|-"},
      {std::nullopt, "-|-|-"},
  };
  for (const auto& c : cases) {
    auto r = read_declare_request(c.text);
    EXPECT_EQ(r.platform.value_or("-") + "|" + r.profile_id.value_or("-") + "|" + r.label.value_or("-"), c.want)
        << c.text.value_or("(unreadable)");
  }
}

class Declaring : public velto_testing::FreshStore {
 protected:
  // The base sets up the store before manage_store hands one to the app. p1 is the profile with a
  // presence record, and the tests look for its plan file to tell whether plans were written.
  void SetUp() override {
    FreshStore::SetUp();
    app.manage_store();
    velto_testing::write_file(bridge_files::presence_path(velto_app::velto_home(), "p1"), R"({"profileId":"p1"})");
  }
  // platform/label/sources of every connection, in id-independent order
  std::vector<std::string> connections() {
    std::vector<std::string> out;
    // In SQL, joining NULL with || makes the whole text NULL, so an absent label or source list is
    // turned into "-". A LinkedIn connection labelled Work and served by p1 reads
    // "linkedin/Work/extension/pending/p1". ORDER BY 1 sorts by this text, which keeps the
    // connection ids out of the result.
    auto st = db_.prepare(
        "SELECT c.platform || '/' || COALESCE(c.label, '-') || '/' || c.method || '/' || c.status || '/' || "
        "COALESCE((SELECT group_concat(chrome_profile_id) FROM connection_sources s WHERE s.connection_id = c.id), '-') "
        "FROM connections c ORDER BY 1");
    // EXPECT rather than ASSERT, because an ASSERT can't return from a function with a value. The
    // loop tests st again for that reason, and a failing step ends it like the last row.
    EXPECT_TRUE(st) << st.error();
    while (st && st->step().value_or(false)) out.push_back(st->text(0));
    return out;
  }
  fs::path requests() { return bridge_files::requests_dir(velto_app::velto_home()); }
  bridge_testing::RecordingApp app;
};

TEST_F(Declaring, EveryRequestIsConsumedAndEachPlatformDeclaredAndFocused) {
  // Before the host wrote any: nothing to read, nothing happens.
  process_declare_requests(app);
  EXPECT_TRUE(app.events.empty());

  struct File {
    const char* name;
    const char* text;
  };
  // Two valid requests, then four .json files that declare nothing: broken JSON, no platform, an
  // unknown platform and a known one in the wrong case. The last two hold valid text, but their
  // names do not end in lowercase ".json".
  for (const File& f : std::vector<File>{
           {"declare-linkedin-p1.json", R"({"platform":"linkedin","profileId":"p1","label":" Work "})"},
           {"declare-x-default.json", R"({"platform":"x","profileId":"default","label":"  "})"},
           {"garbage.json", "{{"},
           {"no-platform.json", R"({"profileId":"p1"})"},
           {"unknown.json", R"({"platform":"myspace","profileId":"p1"})"},
           {"upper.json", R"({"platform":"LinkedIn"})"},
           {"notes.txt", R"({"platform":"slack"})"},
           {"declare-slack.JSON", R"({"platform":"slack"})"},
       })
    velto_testing::write_file(requests() / f.name, f.text);
  // A folder whose name fits the pattern: it must be passed over, neither read nor removed.
  fs::create_directories(requests() / "folder.json");

  bridge_testing::LogCapture log;
  process_declare_requests(app);

  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(requests())) left.insert(e.path().filename().string());
  // Files that could not be declared are gone too, so a bad request is not tried again on the next
  // pass.
  EXPECT_EQ(left, (std::set<std::string>{"declare-slack.JSON", "folder.json", "notes.txt"}));
  // The label " Work " arrives trimmed. For X the blank label falls back to the platform's name,
  // and the profile "default" leaves the connection without a source, hence
  // "x/X/extension/pending/-".
  EXPECT_EQ(connections(), (std::vector<std::string>{"linkedin/Work/extension/pending/p1", "x/X/extension/pending/-"}));
  auto events = app.events;
  std::sort(events.begin(), events.end());
  EXPECT_EQ(events, (std::vector<std::string>{R"(open-connection "linkedin")", R"(open-connection "x")"}));
  EXPECT_EQ(app.shown, 2);
  std::sort(log.lines.begin(), log.lines.end());
  // Only a platform that was named but not recognised is logged; broken JSON and a missing
  // platform are dropped silently. Matching is case-sensitive, so "LinkedIn" is unknown although
  // "linkedin" is declared.
  EXPECT_EQ(log.lines, (std::vector<std::string>{"declare LinkedIn: unknown platform", "declare myspace: unknown platform"}));

  // The plans went out: p1 serves its LinkedIn and is offered the unserved X.
  auto plan = bridge_files::read_text_file(bridge_files::plan_path(velto_app::velto_home(), "p1"));
  ASSERT_TRUE(plan);
  EXPECT_NE(plan->find(R"("platform":"linkedin")"), std::string::npos) << *plan;
  EXPECT_NE(plan->find(R"("platform":"x")"), std::string::npos) << *plan;

  // Asked again, the profile's own connection is reused and relabelled.
  declare_and_focus(app, "linkedin", std::string("p1"), std::string("Side"));
  // Still two rows: the label changed from Work to Side in place, with no second LinkedIn
  // connection for p1.
  EXPECT_EQ(connections(), (std::vector<std::string>{"linkedin/Side/extension/pending/p1", "x/X/extension/pending/-"}));
}

// "local" is refused as a Chrome profile id. The failure ends the work before any event, window or
// plan, unlike an unusable store, where the window is still shown.
TEST_F(Declaring, AFailedDeclarationIsLoggedAndLeavesTheWindowAlone) {
  bridge_testing::LogCapture log;
  declare_and_focus(app, "linkedin", std::string("local"), std::nullopt);
  EXPECT_TRUE(app.events.empty());
  EXPECT_EQ(app.shown, 0);
  EXPECT_EQ(log.lines, (std::vector<std::string>{"declare linkedin: A Chrome profile id is required"}));
  EXPECT_FALSE(fs::exists(bridge_files::plan_path(velto_app::velto_home(), "p1")));
}

TEST_F(Declaring, WithoutAUsableStoreTheWindowStillComesForward) {
  bridge_testing::RecordingApp bare;  // no AppState registered
  declare_and_focus(bare, "slack", std::nullopt, std::nullopt);
  EXPECT_EQ(bare.events, std::vector<std::string>{R"(open-connection "slack")"});
  EXPECT_EQ(bare.shown, 1);

  {
    // The inner scope releases the lock before declare_and_focus needs it, while the poison stays
    // behind. connections() can still read afterwards because it goes through the fixture's own
    // db_.
    auto held = app.states().app_state()->db.lock();
    ASSERT_TRUE(held);
    held->poison();
  }
  declare_and_focus(app, "slack", std::nullopt, std::nullopt);
  EXPECT_EQ(app.events, std::vector<std::string>{R"(open-connection "slack")"});
  EXPECT_TRUE(connections().empty());
}

}  // namespace

namespace {

// These names all end in ".json", so the name filter alone would let them through, and the last
// one looks just like a real request.
const char* const kDecoys[] = {"package.json", "tsconfig.json", "data.json", "declare-slack-p1.json"};

// A requests folder that is a link to a folder of someone else's: nothing there is read or
// removed, and nothing is declared.
TEST_F(Declaring, ALinkedRequestsFolderIsRefusedAndItsFilesStay) {
  const fs::path elsewhere = velto_app::velto_home().parent_path() / "elsewhere";
  for (const char* f : kDecoys) velto_testing::write_file(elsewhere / f, R"({"platform":"slack","profileId":"p1"})");
  // Nothing has created the requests folder yet in this test, which is what lets the link take its
  // place.
  fs::create_directory_symlink(elsewhere, requests());

  bridge_testing::LogCapture log;
  process_declare_requests(app);

  for (const char* f : kDecoys) EXPECT_TRUE(fs::exists(elsewhere / f)) << f;
  EXPECT_TRUE(fs::is_symlink(requests()));
  EXPECT_EQ(connections(), std::vector<std::string>{});
  EXPECT_TRUE(app.events.empty());
  // One line for the refused folder, not one for each file behind the link.
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_NE(log.lines[0].find("symbolic link"), std::string::npos) << log.lines[0];
}

// A request larger than any the host writes is consumed unread; the others are declared.
TEST_F(Declaring, AnOversizedRequestIsSkippedUnreadAndTheOthersDeclared) {
  // Just over the cap, and read it would declare Slack.
  std::string padded = R"({"platform":"slack","profileId":"p1","label":")";
  // The closing text is two bytes, so the total is size + (cap - size - 1) + 2 = cap + 1. With the
  // cap at 1048576 that gives the 1048577 bytes expected in the log.
  padded += std::string(bridge_files::kMaxDeclareRequest - padded.size() - 1, 'a') + R"("})";
  ASSERT_EQ(padded.size(), bridge_files::kMaxDeclareRequest + 1);
  velto_testing::write_file(requests() / "declare-slack-p1.json", padded);
  // A sparse file reports 1 GiB without needing that much disk, and it starts with a request that
  // would declare X if its beginning were read.
  velto_testing::write_sparse_file(requests() / "declare-x-p1.json", R"({"platform":"x"})", velto_testing::kHugeFile);
  velto_testing::write_file(requests() / "declare-linkedin-p1.json", R"({"platform":"linkedin","profileId":"p1"})");

  bridge_testing::LogCapture log;
  process_declare_requests(app);

  // Oversized files are removed as well, so they don't come up again on the next pass.
  EXPECT_TRUE(fs::is_empty(requests()));
  EXPECT_EQ(connections(), (std::vector<std::string>{"linkedin/LinkedIn/extension/pending/p1"}));
  std::sort(log.lines.begin(), log.lines.end());
  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_NE(log.lines[0].find("declare-slack-p1.json: 1048577 bytes"), std::string::npos) << log.lines[0];
  EXPECT_NE(log.lines[1].find("declare-x-p1.json: 1073741824 bytes"), std::string::npos) << log.lines[1];
}

}  // namespace
