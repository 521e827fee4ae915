/*
 * Drops JSON files into the inbox folder of a throwaway home, runs
 * commands::ingest_legacy_bridge_files on them, and compares its result text with what is left on
 * disk and in the conversations table. SetUp opens the store that the test and the ingest share.
 * Both sides are checked because a file may disappear only once its content is stored. The cases
 * are an inbox with nothing to take, a broken file among good ones, and a store that refuses a
 * row.
 */
#include "commands/legacy_bridge.h"

#include <gtest/gtest.h>

#include "local_state/open.h"
#include "velto_testing/testing.h"

namespace {

namespace fs = std::filesystem;

// One conversation with one message, so the conversation count equals the number of documents
// taken in. The id is pasted in unescaped and must hold no quote or backslash.
std::string document(const std::string& conversation_id) {
  return R"({"platforms":{"email":{"conversations":[{"conversationId":")" + conversation_id +
         R"(","messages":[{"id":"m-)" + conversation_id + R"(","text":"hi","timestamp":"2024-01-01T09:00:00Z"}]}]}}})";
}

class LegacyBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = local_state::init();
    ASSERT_TRUE(opened) << opened.error();
    db = std::move(*opened);
  }
  fs::path inbox() const { return home.velto_home() / "inbox"; }
  int64_t conversations() {
    auto st = db.prepare("SELECT COUNT(*) FROM conversations");
    EXPECT_TRUE(st && st->step().value_or(false));
    // -1 can equal no expected count, so a failed prepare also fails the caller's comparison.
    return st ? st->int64(0) : -1;
  }
  // Declared before db: members are destroyed in reverse, so the store closes before its home
  // goes.
  velto_testing::TestHome home;
  velto::Db db;
};

TEST_F(LegacyBridge, NoFilesIsSaidSo) {
  auto r = commands::ingest_legacy_bridge_files(db);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "No legacy bridge files found");
  fs::create_directories(inbox());
  velto_testing::write_file(inbox() / "other.json", document("X"));
  velto_testing::write_file(inbox() / "velto-a.txt", document("Y"));
  r = commands::ingest_legacy_bridge_files(db);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "No legacy bridge files found");
  EXPECT_TRUE(fs::exists(inbox() / "other.json"));
  EXPECT_EQ(conversations(), 0);
}

TEST_F(LegacyBridge, FilesGoInNameOrderAndABadOneIsSetAside) {
  fs::create_directories(inbox());
  // Cut-off JSON, written before velto-1 so that creation order differs from name order.
  velto_testing::write_file(inbox() / "velto-2.json", "{\"platforms\": ");
  velto_testing::write_file(inbox() / "velto-1.json", document("E1"));
  velto_testing::write_file(inbox() / "velto-3.json", document("E3"));
  fs::create_directories(inbox() / "velto-0.json");  // a folder of that name is no file

  auto r = commands::ingest_legacy_bridge_files(db);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Failed to parse " + (inbox() / "velto-2.json").string() + ": ")) << r.error();
  // Both good files are ingested and gone; the bad one is renamed out of the pattern.
  EXPECT_FALSE(fs::exists(inbox() / "velto-1.json"));
  EXPECT_FALSE(fs::exists(inbox() / "velto-2.json"));
  EXPECT_FALSE(fs::exists(inbox() / "velto-3.json"));
  EXPECT_EQ(velto_testing::read_file(inbox() / "velto-2.json.bad"), "{\"platforms\": ");
  EXPECT_TRUE(fs::is_directory(inbox() / "velto-0.json"));
  EXPECT_EQ(conversations(), 2);

  velto_testing::write_file(inbox() / "velto-4.json", document("E4"));
  r = commands::ingest_legacy_bridge_files(db);
  ASSERT_TRUE(r) << r.error();
  // Only velto-4 counts: the renamed .bad file is not picked up again.
  EXPECT_EQ(*r, "Ingested 1 legacy bridge files into SQLite (1 conversations, 1 messages)");
  EXPECT_EQ(conversations(), 3);
}

TEST_F(LegacyBridge, AStoreFailureKeepsItsFileAndTheLaterOnes) {
  fs::create_directories(inbox());
  velto_testing::write_file(inbox() / "velto-1.json", document("E1"));
  velto_testing::write_file(inbox() / "velto-2.json", document("REFUSED"));
  velto_testing::write_file(inbox() / "velto-3.json", document("E3"));
  // A TEMP trigger exists only on this connection, so it works because the ingest is handed the
  // same db.
  ASSERT_TRUE(db.exec("CREATE TEMP TRIGGER refuse BEFORE INSERT ON conversations WHEN NEW.conversation_id = 'REFUSED' "
                      "BEGIN SELECT RAISE(ABORT, 'disk says no'); END"));

  auto r = commands::ingest_legacy_bridge_files(db);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("disk says no"), std::string::npos) << r.error();
  EXPECT_FALSE(fs::exists(inbox() / "velto-1.json"));
  EXPECT_TRUE(fs::exists(inbox() / "velto-2.json"));
  EXPECT_TRUE(fs::exists(inbox() / "velto-3.json"));
  // The document itself is fine, so a store failure must not set it aside as bad.
  EXPECT_FALSE(fs::exists(inbox() / "velto-2.json.bad"));
  EXPECT_EQ(conversations(), 1);
}

}  // namespace
