/*
 * Tests where the server looks for its store and how it opens it. The path tests set VELTO_HOME
 * and VELTO_DB_PATH around calls to velto_home and db_path; the opening tests check that open_db
 * creates nothing, takes file names literally and refuses links on the default path. The last test
 * reads back the settings of a connection from open_db. Each test works in a temporary home, and
 * the variables must be set before the call that reads them.
 */
#include <gtest/gtest.h>

#include "local_state/open.h"
#include "mcp_fixture.h"
#include "store.h"

namespace {

namespace fs = std::filesystem;
using velto_testing::ScopedEnv;

TEST(StorePathsTest, BaseDirectoryAndDatabaseFile) {
  velto_testing::TestHome home;
  const fs::path user = home.home();
  struct Case {
    const char* what;
    std::optional<std::string> velto_home, db_path;
    fs::path want_home, want_db;
  };
  // An empty VELTO_HOME falls back to the default, while an empty VELTO_DB_PATH is kept and gives
  // an empty path. In the same way " /base " loses its blanks and "/db " keeps its own.
  const std::vector<Case> cases = {
      {"both unset", std::nullopt, std::nullopt, user / ".velto", user / ".velto/data/velto.db"},
      {"VELTO_HOME does not move the database", "/elsewhere", std::nullopt, "/elsewhere", user / ".velto/data/velto.db"},
      {"the base directory is trimmed as the desktop trims it; the database path is kept as given", " /base ",
       "/db ", "/base", "/db "},
      {"blank counts as unset", " \t", std::nullopt, user / ".velto", user / ".velto/data/velto.db"},
      {"empty counts as unset", "", "", user / ".velto", ""},
      {"invalid UTF-8 counts as unset", "/b\xff", "/d\xff", user / ".velto", user / ".velto/data/velto.db"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedEnv vh("VELTO_HOME", c.velto_home);
    ScopedEnv db("VELTO_DB_PATH", c.db_path);
    EXPECT_EQ(velto_mcp::velto_home(), c.want_home);
    EXPECT_EQ(velto_mcp::db_path(), c.want_db);
  }
}

TEST(StoreOpenTest, MissingFileIsNotCreated) {
  velto_testing::TestHome home;
  // Clears a value set outside the test, so that open_db uses the default path under the temporary
  // home.
  ScopedEnv db("VELTO_DB_PATH", std::nullopt);
  auto opened = velto_mcp::open_db();
  ASSERT_FALSE(opened.has_value());
  // Only the start and the end of the message are fixed; the reason between them is left
  // unchecked.
  const std::string want_start = "Cannot open " + (home.home() / ".velto/data/velto.db").string() + ": ";
  EXPECT_TRUE(opened.error().starts_with(want_start)) << opened.error();
  EXPECT_TRUE(opened.error().ends_with(". Run the Velto desktop app first.")) << opened.error();
  // Looks at the top folder, so creating just the directories on the way to the file would fail
  // the test as well.
  EXPECT_FALSE(fs::exists(home.home() / ".velto"));
}

TEST(StoreOpenTest, FileNamesAreLiteral) {
  velto_testing::TestHome home;
  // Read as a URI, "file:x.db?mode=memory" would open an empty database in memory.
  const fs::path cwd = fs::current_path();
  // The name is relative, so a file created by mistake would land in the temporary root and not in
  // the directory the tests were started from.
  fs::current_path(home.root());
  ScopedEnv db("VELTO_DB_PATH", "file:x.db?mode=memory");
  auto opened = velto_mcp::open_db();
  // Goes back before the first ASSERT, which returns from the test when it fails and would leave
  // later tests in the wrong directory.
  fs::current_path(cwd);
  ASSERT_FALSE(opened.has_value());
  EXPECT_TRUE(opened.error().starts_with("Cannot open file:x.db?mode=memory: ")) << opened.error();
}

// The default store is opened only as what it is: a link at its data folder or at its file
// is refused by name. A path given in VELTO_DB_PATH is the user's choice, opened as named.
TEST(StoreOpenTest, TheDefaultPathFollowsNoLinkAGivenOneIsOpenedAsNamed) {
  velto_testing::TestHome home;
  const fs::path outside = home.root() / "outside";
  {
    // Creates a real store for the links to point at. The inner scope closes it before the links
    // are tried.
    auto made = local_state::open_store(outside / "velto.db");
    ASSERT_TRUE(made) << made.error();
  }
  const fs::path data = home.home() / ".velto" / "data";
  struct Case {
    const char* what;
    fs::path link, to, named;
  };
  const std::vector<Case> cases = {
      {"a link at the data folder", data, outside, data},
      {"a link at the file", data / "velto.db", outside / "velto.db", data / "velto.db"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the case before left. Then only the parent of the link is created, since the
    // link itself takes the place of the folder or the file.
    fs::remove_all(home.home() / ".velto");
    fs::create_directories(c.link.parent_path());
    fs::create_symlink(c.to, c.link);
    {
      ScopedEnv db("VELTO_DB_PATH", std::nullopt);
      auto opened = velto_mcp::open_db();
      ASSERT_FALSE(opened.has_value());
      // The message gives the database path first and then the link that was refused. For a link
      // at the data folder these two differ.
      EXPECT_EQ(opened.error(),
                "Cannot open " + (data / "velto.db").string() + ": " + c.named.string() + " is a symbolic link");
    }
    // The same path as the default, now given by the variable, so the only difference is who chose
    // it.
    ScopedEnv db("VELTO_DB_PATH", (data / "velto.db").string());
    auto opened = velto_mcp::open_db();
    ASSERT_TRUE(opened.has_value()) << opened.error();
    auto st = opened->prepare("SELECT count(*) FROM settings");
    // A count gives one row even for an empty table, so a successful step shows that the settings
    // table exists and the real store was reached.
    EXPECT_TRUE(st && st->step().value_or(false)) << (st ? "" : st.error());
  }
}

class StoreSettingsTest : public velto_mcp_test::StoreFixture {};

TEST_F(StoreSettingsTest, ConnectionEnforcesForeignKeysAndWaits) {
  // Opens its own connection and leaves db_ alone, because settings such as foreign_keys and
  // busy_timeout belong to a connection and not to the file.
  auto db = velto_mcp::open_db();
  ASSERT_TRUE(db.has_value()) << db.error();
  auto fk = db->prepare("PRAGMA foreign_keys");
  ASSERT_TRUE(fk.has_value());
  ASSERT_TRUE(*fk->step());
  EXPECT_EQ(fk->int64(0), 1);
  auto mode = db->prepare("PRAGMA journal_mode");
  ASSERT_TRUE(*mode->step());
  EXPECT_EQ(mode->text(0), "wal");
  auto busy = db->prepare("PRAGMA busy_timeout");
  ASSERT_TRUE(*busy->step());
  EXPECT_EQ(busy->int64(0), 15000);
  // SQLite reads a negative cache_size as KiB, so -32768 is 32 MiB. The mmap_size is in bytes:
  // 268435456 is 256 MiB.
  for (auto [pragma, value] : {std::pair{"PRAGMA cache_size", -32768LL}, std::pair{"PRAGMA mmap_size", 268435456LL}}) {
    auto read = db->prepare(pragma);
    ASSERT_TRUE(read && *read->step()) << pragma;
    EXPECT_EQ(read->int64(0), value) << pragma;
  }
}

}  // namespace
