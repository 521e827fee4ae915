#include "commands/legacy_bridge.h"

#include <gtest/gtest.h>

#include "local_state/open.h"
#include "velto_testing/testing.h"

namespace {

namespace fs = std::filesystem;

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
    return st ? st->int64(0) : -1;
  }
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

TEST_F(LegacyBridge, FilesGoInNameOrderAndABadOneStopsTheRun) {
  fs::create_directories(inbox());
  velto_testing::write_file(inbox() / "velto-2.json", "{\"platforms\": ");
  velto_testing::write_file(inbox() / "velto-1.json", document("E1"));
  velto_testing::write_file(inbox() / "velto-3.json", document("E3"));

  auto r = commands::ingest_legacy_bridge_files(db);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Failed to parse " + (inbox() / "velto-2.json").string() + ": ")) << r.error();
  // The file before the bad one is ingested and gone; it and the ones after it stay.
  EXPECT_FALSE(fs::exists(inbox() / "velto-1.json"));
  EXPECT_TRUE(fs::exists(inbox() / "velto-2.json"));
  EXPECT_TRUE(fs::exists(inbox() / "velto-3.json"));
  EXPECT_EQ(conversations(), 1);

  velto_testing::write_file(inbox() / "velto-2.json", document("E2"));
  r = commands::ingest_legacy_bridge_files(db);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "Ingested 2 legacy bridge files into SQLite (2 conversations, 2 messages)");
  EXPECT_EQ(conversations(), 3);
  EXPECT_TRUE(fs::is_empty(inbox()));
}

}  // namespace
