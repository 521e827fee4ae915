// Helpers shared by every test program: a fresh temporary base directory and home
// (VELTO_HOME, HOME and TMPDIR point into it while the object lives), file helpers, and
// the path of programs built beside the tests. Not thread-safe: environment changes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto_testing {

namespace fs = std::filesystem;

// Sets an environment variable (or unsets it, with nullopt) and restores it when destroyed.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A temporary folder removed with everything in it when destroyed.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A fresh base directory (<tmp>/velto) and home (<tmp>/home) for one test.
class TestHome {
 public:
  TestHome();
  const fs::path& root() const { return dir_.path(); }
  fs::path velto_home() const { return dir_.path() / "velto"; }
  fs::path home() const { return dir_.path() / "home"; }
  fs::path db_path() const { return velto_home() / "data" / "velto.db"; }

 private:
  TempDir dir_;
  ScopedEnv velto_home_env_;
  ScopedEnv home_env_;
  ScopedEnv tmpdir_env_;
  // Unset, so the user's folders default into the test's home (browser manifests, .desktop).
  ScopedEnv xdg_config_env_;
  ScopedEnv xdg_data_env_;
};

// Sets the process's umask and puts the old one back when destroyed.
class ScopedUmask {
 public:
  explicit ScopedUmask(unsigned mask);
  ~ScopedUmask();
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  unsigned old_;
};

// Every folder at or under `root` that is not 0700 and every file that is not 0600, as
// "path mode" lines (octal); `root` itself included. Empty when all are private.
std::vector<std::string> entries_not_private(const fs::path& root);

// How many times `what` stands in `text`, as a log's lines are counted.
inline size_t occurrences(std::string_view text, std::string_view what) {
  size_t n = 0;
  for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

void write_file(const fs::path& path, const std::string& content);
std::string read_file(const fs::path& path);
// A file of `size` bytes that begins with `head` and is a hole after it: it takes no room,
// but a reader that does not look at its size first reads every byte.
void write_sparse_file(const fs::path& path, const std::string& head, uint64_t size);
// 1 GiB, far over every cap on the files of the base folder.
inline constexpr uint64_t kHugeFile = uint64_t{1} << 30;

}  // namespace velto_testing
