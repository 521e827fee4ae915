/*
 * Surroundings for tests that are undone at scope end: environment variables, a temporary
 * directory, a home built from both, and the umask. Beside them stand file helpers and a check of
 * file modes.
 */
#include "velto_testing/testing.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>

namespace velto_testing {

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // Copied at once, because setenv may invalidate the pointer. An unset variable leaves old_ empty
  // and is unset again at the end, unlike one set to "".
  if (const char* v = ::getenv(name_.c_str())) old_ = v;
  if (value) ::setenv(name_.c_str(), value->c_str(), 1);
  else ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
  else ::unsetenv(name_.c_str());
}

TempDir::TempDir() {
  const char* base = ::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/velto-test-XXXXXX";
  // mkdtemp writes the chosen name over the X's in place, so tmpl then holds the real path.
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // A test may have taken the owner's rights from the top directory, which would stop the removal.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

// dir_ must be declared ahead of the environment members, whose values come from its path. It is
// then also created under the outer TMPDIR and removed after the variables are restored.
TestHome::TestHome()
    : velto_home_env_("VELTO_HOME", (dir_.path() / "velto").string()),
      home_env_("HOME", (dir_.path() / "home").string()),
      tmpdir_env_("TMPDIR", (dir_.path() / "tmp").string()),
      xdg_config_env_("XDG_CONFIG_HOME", std::nullopt),
      xdg_data_env_("XDG_DATA_HOME", std::nullopt) {
  fs::create_directories(home());
  fs::create_directories(dir_.path() / "tmp");
}

void write_file(const fs::path& path, const std::string& content) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << content;
}

void write_sparse_file(const fs::path& path, const std::string& head, uint64_t size) {
  write_file(path, head);
  // Growing the file leaves a hole that reads as zeros; a size below the head's length cuts the
  // head.
  fs::resize_file(path, size);
}

std::string read_file(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

ScopedUmask::ScopedUmask(unsigned mask) : old_(::umask(static_cast<mode_t>(mask))) {}
ScopedUmask::~ScopedUmask() { ::umask(static_cast<mode_t>(old_)); }

std::vector<std::string> entries_not_private(const fs::path& root) {
  std::vector<std::string> out;
  auto check = [&](const fs::path& p) {
    struct stat st{};
    if (::lstat(p.c_str(), &st) != 0) return;
    // The mask includes the setuid, setgid and sticky bits, so a directory with mode 2700 is
    // listed too.
    const unsigned mode = st.st_mode & 07777;
    const unsigned want = S_ISDIR(st.st_mode) ? 0700 : 0600;
    if (mode != want) out.push_back(fmt::format("{} {:o}", p.string(), mode));
  };
  check(root);
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    check(it->path());
  }
  return out;
}

}  // namespace velto_testing
