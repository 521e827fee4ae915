// Locks that tell a live holder from one that has gone: what a second open sees, in this
// process or another, what is refused instead of locked, and the mark's removal.
#include "velto/file_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "velto_testing/testing.h"

namespace {

namespace fs = std::filesystem;
using velto::FileLock;
using velto_testing::TempDir;
using velto_testing::write_file;

TEST(FileLock, HeldBusyMissingAndRefused) {
  TempDir dir;
  auto folder = velto::open_folder(dir.path() / "marks", true);
  ASSERT_TRUE(folder) << folder.error().text;

  auto missing = FileLock::try_lock(*folder, "a.lock", false);
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_EQ(missing->state(), FileLock::State::missing);
  EXPECT_FALSE(fs::exists(dir.path() / "marks" / "a.lock"));

  auto held = FileLock::try_lock(*folder, "a.lock", true);
  ASSERT_TRUE(held && held->held());
  struct stat st{};
  ASSERT_EQ(::stat((dir.path() / "marks" / "a.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A second open of the same file, in this process or any other, finds it busy.
  for (bool create : {false, true}) {
    auto again = FileLock::try_lock(*folder, "a.lock", create);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->state(), FileLock::State::busy);
  }
  const pid_t child = ::fork();
  if (child == 0) {
    auto other = FileLock::try_lock(*folder, "a.lock", false);
    ::_exit(other && other->state() == FileLock::State::busy ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  // Its end frees the lock and leaves the mark; remove() takes the mark away.
  { FileLock gone = std::move(*held); }
  auto free_again = FileLock::try_lock(*folder, "a.lock", false);
  ASSERT_TRUE(free_again && free_again->held());
  free_again->remove(*folder);
  EXPECT_FALSE(free_again->held());
  EXPECT_FALSE(fs::exists(dir.path() / "marks" / "a.lock"));

  // What is no plain file is refused, and left as it was.
  write_file(dir.path() / "outside", "keep");
  fs::create_symlink(dir.path() / "outside", dir.path() / "marks" / "link.lock");
  fs::create_directory(dir.path() / "marks" / "folder.lock");
  for (const char* name : {"link.lock", "folder.lock", "../outside", ""}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(FileLock::try_lock(*folder, name, true));
  }
  EXPECT_EQ(velto_testing::read_file(dir.path() / "outside"), "keep");
}

// A mark replaced while its lock is held: remove() takes away only the file it locked, and
// whatever now stands at its name is left as it was.
TEST(FileLock, RemoveLeavesWhatReplacedTheMark) {
  struct Case {
    std::string name;
    std::function<void(const fs::path& at, const fs::path& outside)> make;
  };
  const std::vector<Case> cases = {
      {"another file", [](const fs::path& at, const fs::path&) { write_file(at, "other"); }},
      {"a FIFO", [](const fs::path& at, const fs::path&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
      {"a link to a file outside",
       [](const fs::path& at, const fs::path& outside) { fs::create_symlink(outside, at); }},
      {"a folder", [](const fs::path& at, const fs::path&) { fs::create_directory(at); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir.path() / "outside", "keep");
    auto folder = velto::open_folder(dir.path() / "marks", true);
    ASSERT_TRUE(folder) << folder.error().text;
    auto held = FileLock::try_lock(*folder, "a.lock", true);
    ASSERT_TRUE(held && held->held());
    const fs::path at = dir.path() / "marks" / "a.lock";
    fs::rename(at, dir.path() / "moved.lock");
    c.make(at, dir.path() / "outside");
    const auto made = fs::symlink_status(at).type();
    held->remove(*folder);
    EXPECT_FALSE(held->held());
    EXPECT_EQ(fs::symlink_status(at).type(), made);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir.path() / "moved.lock")));
    EXPECT_EQ(velto_testing::read_file(dir.path() / "outside"), "keep");
  }
}

}  // namespace
