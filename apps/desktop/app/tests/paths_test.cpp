/*
 * Checks how the app resolves its base folder, reports its data paths, creates the data folder and
 * finds the agent server. Each test points environment variables into a temporary folder, then
 * calls functions that take no path, so the results must follow the environment as it stands at
 * each call.
 */
#include "paths.h"

#include <gtest/gtest.h>

#include <functional>

#include "velto_testing/testing.h"

namespace {

using velto_testing::ScopedEnv;
using velto_testing::TempDir;

TEST(Paths, VeltoHomeTrimsAndFallsBack) {
  TempDir dir;
  ScopedEnv home("HOME", (dir.path() / "h").string());
  struct Case { std::optional<std::string> env; std::string expect; };
  const std::string fallback = (dir.path() / "h" / ".velto").string();
  // Only outer blanks are trimmed: a relative path comes back as given, not made absolute. A value
  // of nothing but blanks counts as unset, giving HOME plus ".velto".
  const Case cases[] = {
      {"  /srv/velto  ", "/srv/velto"},
      {"/srv/plain", "/srv/plain"},
      {"relative/dir", "relative/dir"},
      {"   ", fallback},
      {"", fallback},
      {std::nullopt, fallback},
      {std::string("/srv/\xFF"), fallback},  // not valid Unicode: counts as unset
  };
  for (const auto& c : cases) {
    ScopedEnv v("VELTO_HOME", c.env);
    EXPECT_EQ(velto_app::velto_home().string(), c.expect) << c.env.value_or("<unset>");
  }
}

TEST(Paths, DataPathsAndEnsureDataDir) {
  TempDir dir;
  ScopedEnv v("VELTO_HOME", (dir.path() / "base").string());
  auto base = dir.path() / "base";
  auto paths = velto_app::get_data_paths();
  // The program entry is null because nothing exists yet under the fresh base.
  EXPECT_EQ(paths.dump(), velto::Json({{"dataDir", (base / "data").string()},
                                       {"legacyBridgeDir", (base / "inbox").string()},
                                       {"legacyConversationsPath", (base / "data" / "conversations.json").string()},
                                       {"mcpProgram", nullptr},
                                       {"veltoDir", base.string()}})
                              .dump());
  EXPECT_FALSE(std::filesystem::exists(base));  // resolving creates nothing
  ASSERT_TRUE(velto_app::ensure_data_dir());
  EXPECT_TRUE(std::filesystem::is_directory(base / "data"));
  ASSERT_TRUE(velto_app::ensure_data_dir());  // existing folder is success

  velto_testing::write_file(dir.path() / "file", "x");
  // A regular file as the base makes creating "data" beneath it fail whatever the user's
  // permissions, even for root.
  ScopedEnv blocked("VELTO_HOME", (dir.path() / "file").string());
  auto r = velto_app::ensure_data_dir();
  // Stops here on success, since the error read next exists only in a failed result.
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Failed to create data dir: ")) << r.error();
}

// The agent server's path is named only when an executable program is there.
TEST(Paths, TheAgentServerIsNamedOnlyOnceInstalled) {
  TempDir dir;
  ScopedEnv v("VELTO_HOME", (dir.path() / "base").string());
  const auto program = dir.path() / "base" / "bin" / "velto-mcp";
  // The path is computed even with nothing installed; only the data paths check the disk.
  EXPECT_EQ(velto_app::installed_mcp_path(), program);
  struct Case {
    const char* what;
    std::function<void()> make;
    bool named;
  };
  namespace fs = std::filesystem;
  // Order matters, as each step builds on the disk state left before: the empty folder is removed
  // to make way for a read-only file, which the last case then makes executable.
  const Case cases[] = {
      {"missing", [] {}, false},
      {"a folder", [&] { fs::create_directories(program); }, false},
      {"not executable", [&] { fs::remove(program); velto_testing::write_file(program, "x"); fs::permissions(program, fs::perms::owner_read); }, false},
      {"installed", [&] { fs::permissions(program, fs::perms::owner_all); }, true},
  };
  for (const auto& c : cases) {
    c.make();
    const auto named = velto_app::get_data_paths()["mcpProgram"];
    if (c.named) EXPECT_EQ(named, program.string()) << c.what;
    else EXPECT_TRUE(named.is_null()) << c.what;
  }
}

}  // namespace
