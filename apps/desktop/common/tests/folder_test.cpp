// Folders used without following links: what is refused, what is read under the cap, and
// that removals never reach through a link.
#include "velto/folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "velto_testing/testing.h"

namespace {

namespace fs = std::filesystem;
using velto_testing::read_file;
using velto_testing::TempDir;
using velto_testing::write_file;

// An outside folder of files that nothing may touch, and a link to it.
struct Decoys {
  fs::path folder, link;
  Decoys(const fs::path& root, const fs::path& link_at) : folder(root / "outside"), link(link_at) {
    // Each file holds its own name, so expect_intact() notices one that was removed, emptied or
    // swapped.
    for (const char* f : {"package.json", "tsconfig.json", "data.json"}) write_file(folder / f, f);
    // Also creates the folder around the link, which the tests below then fill with entries of
    // their own.
    fs::create_directories(link.parent_path());
    fs::create_directory_symlink(folder, link);
  }
  void expect_intact() const {
    for (const char* f : {"package.json", "tsconfig.json", "data.json"}) EXPECT_EQ(read_file(folder / f), f) << f;
  }
};

TEST(Folder, OpensOnlyARealFolder) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;  // makes the entry "f"
    bool create;
    std::optional<velto::FolderRefusal> refused;  // none: opened
  };
  // The link and file cases ask for creation too, so a refusal there shows that create neither
  // replaces the entry nor goes through it. The dangling link names "none", which must still be
  // absent afterwards.
  const std::vector<Case> cases = {
      {"folder", [](const fs::path& d) { fs::create_directory(d / "f"); }, false, std::nullopt},
      {"missing", [](const fs::path&) {}, false, velto::FolderRefusal::missing},
      {"missing, made", [](const fs::path&) {}, true, std::nullopt},
      {"link to a folder", [](const fs::path& d) { fs::create_directory(d / "t"); fs::create_directory_symlink(d / "t", d / "f"); },
       true, velto::FolderRefusal::link},
      {"dangling link", [](const fs::path& d) { fs::create_symlink(d / "none", d / "f"); }, true,
       velto::FolderRefusal::link},
      {"file", [](const fs::path& d) { write_file(d / "f", "x"); }, true, velto::FolderRefusal::not_folder},
  };
  for (const auto& c : cases) {
    // Each case runs twice, once by full path and once by name beneath an open parent, and both
    // must give the same outcome.
    for (bool sub : {false, true}) {
      // A fresh folder for each run, since both make and a successful create leave an "f" behind.
      TempDir dir;
      c.make(dir.path());
      auto parent = velto::open_folder(dir.path(), false);
      ASSERT_TRUE(parent) << parent.error().text;
      auto opened = sub ? velto::open_subfolder(*parent, "f", c.create) : velto::open_folder(dir.path() / "f", c.create);
      const std::string name = c.name + (sub ? " (beneath)" : "");
      if (!c.refused) {
        ASSERT_TRUE(opened) << name << ": " << opened.error().text;
        struct stat st{};
        // lstat looks at the entry itself, so a link to a folder would not pass for a folder.
        ASSERT_EQ(::lstat((dir.path() / "f").c_str(), &st), 0) << name;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << name;
        // Only a folder made by the call has its mode checked; one that was there before keeps the
        // mode it had.
        if (c.create) EXPECT_EQ(st.st_mode & 0777, 0700u) << name;
        continue;
      }
      ASSERT_FALSE(opened) << name;
      EXPECT_EQ(opened.error().kind, *c.refused) << name << ": " << opened.error().text;
      // The message must give the full path even when the caller passed only "f" and the parent.
      EXPECT_NE(opened.error().text.find((dir.path() / "f").string()), std::string::npos) << opened.error().text;
      // Nothing was made where the link points.
      EXPECT_FALSE(fs::exists(dir.path() / "none")) << name;
    }
  }
}

TEST(Folder, ReadsARegularFileUpToItsCap) {
  TempDir dir;
  const fs::path d = dir.path();
  // The cap is inclusive: with a cap of 16, a file of 16 bytes is read and one of 17 is refused.
  write_file(d / "at-cap", std::string(16, 'a'));
  write_file(d / "over-cap", std::string(17, 'a'));
  // Sparse, so the file reports a huge size without needing that much disk space.
  velto_testing::write_sparse_file(d / "huge", "{}", velto_testing::kHugeFile);
  write_file(d / "outside", "secret");
  fs::create_symlink(d / "outside", d / "link");
  ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);  // would block an open without O_NONBLOCK
  fs::create_directory(d / "folder");
  auto folder = velto::open_folder(d, false);
  ASSERT_TRUE(folder);

  struct Case {
    const char* name;
    // Holds the expected content; when empty, the read must be refused with the kind and size
    // below.
    std::optional<std::string> text;
    velto::ReadRefusal::Kind refusal = velto::ReadRefusal::unreadable;
    // Stays 0 unless the refusal is too_large, where the file's full size is reported: 17 for
    // "over-cap", not the cap of 16.
    uint64_t size = 0;
  };
  const std::vector<Case> cases = {
      {"at-cap", std::string(16, 'a')},
      {"over-cap", std::nullopt, velto::ReadRefusal::too_large, 17},
      {"huge", std::nullopt, velto::ReadRefusal::too_large, velto_testing::kHugeFile},
      {"link", std::nullopt, velto::ReadRefusal::not_regular},
      {"fifo", std::nullopt, velto::ReadRefusal::not_regular},
      {"folder", std::nullopt, velto::ReadRefusal::not_regular},
      {"missing", std::nullopt, velto::ReadRefusal::unreadable},
      {"../outside", std::nullopt, velto::ReadRefusal::unreadable},
  };
  for (const auto& c : cases) {
    auto read = velto::read_regular_file(*folder, c.name, 16);
    if (c.text) {
      ASSERT_TRUE(read) << c.name;
      EXPECT_EQ(*read, *c.text) << c.name;
      continue;
    }
    ASSERT_FALSE(read) << c.name;
    EXPECT_EQ(read.error().kind, c.refusal) << c.name;
    EXPECT_EQ(read.error().size, c.size) << c.name;
  }
}

TEST(Folder, RemovesOnlyRegularFilesAndNeverThroughALink) {
  TempDir dir;
  const fs::path d = dir.path() / "kept";
  // Creates "kept" as the parent of its link, so the folder exists before the entries below are
  // added.
  Decoys decoys(dir.path(), d / "linked");
  write_file(d / "plain.json", "{}");
  fs::create_symlink(decoys.folder / "data.json", d / "file-link.json");
  fs::create_directory(d / "folder.json");
  auto folder = velto::open_folder(d, false);
  ASSERT_TRUE(folder);

  auto names = velto::folder_names(*folder);
  // Directory order is unspecified, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"file-link.json", "folder.json", "linked", "plain.json"}));
  // A second listing starts at the first entry again.
  EXPECT_EQ(velto::folder_names(*folder).size(), 4u);

  // A missing file counts as not removed, too. The last path leads from "kept" to a real decoy, so
  // following it would show up in expect_intact().
  for (const char* name : {"file-link.json", "folder.json", "linked", "missing.json", "../outside/data.json"})
    EXPECT_FALSE(velto::remove_regular_file(*folder, name)) << name;
  EXPECT_TRUE(velto::remove_regular_file(*folder, "plain.json"));
  EXPECT_FALSE(fs::exists(d / "plain.json"));
  // The links must survive as well: refusing to remove one means leaving the link itself, not just
  // its target.
  EXPECT_TRUE(fs::is_symlink(d / "file-link.json"));
  decoys.expect_intact();
}

TEST(Folder, ATreeIsRemovedWithoutFollowingItsLinks) {
  TempDir dir;
  const fs::path tree = dir.path() / "whatsapp";
  // The link sits one level down, inside "auth", so the removal meets it while descending and not
  // only at the top.
  Decoys decoys(dir.path(), tree / "auth" / "linked");
  write_file(tree / "auth" / "creds.json", "{}");
  fs::create_symlink(decoys.folder / "data.json", tree / "file-link");
  ASSERT_TRUE(velto::remove_tree(tree));
  // symlink_status does not follow links, so even a dangling link left at this path would count as
  // existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  decoys.expect_intact();
  // Missing: nothing to do.
  EXPECT_TRUE(velto::remove_tree(tree));

  // The tree itself a link: refused, and the link and what it names stay.
  const fs::path linked = dir.path() / "linked-tree";
  // The target is a real folder with files in it, so a removal that went through the link would
  // destroy the decoys.
  fs::create_directory_symlink(decoys.folder, linked);
  auto refused = velto::remove_tree(linked);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("symbolic link"), std::string::npos) << refused.error();
  EXPECT_TRUE(fs::is_symlink(linked));
  decoys.expect_intact();
}

}  // namespace
