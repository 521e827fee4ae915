/*
 * Works on the base directory's files for the reset, diagnostic reading and start-up. The reset
 * empties the database first and deletes files only after that succeeded, collecting profile ids
 * before their records go. Reading checks the path by name, then opens it again beneath the folder
 * and judges the open descriptor. Installing stages a full copy beside the target and renames it
 * into place.
 */
#include "shell/maintenance.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "bridge_files/bridge_files.h"
#include "local_state/settings.h"
#include "native_messaging/outbox.h"
#include "native_messaging/profiles.h"
#include "paths.h"
#include "velto/fd.h"
#include "velto/folder.h"
#include "velto/log.h"
#include "velto/private_files.h"
#include "velto/text.h"

namespace velto_app {

namespace fs = std::filesystem;

namespace {
constexpr const char* kTarget = "maintenance";

// The length test keeps prefix and suffix from sharing characters. For "velto-" and ".json" the
// shortest match is "velto-.json", 6 + 5 = 11 characters.
bool matches(const fs::path& name, std::string_view prefix, std::string_view suffix) {
  const std::string n = name.filename().string();
  return n.size() >= prefix.size() + suffix.size() && n.starts_with(prefix) && n.ends_with(suffix);
}

// Deletes the folder's regular files whose names match; gives how many went. A folder that
// is a link is left alone.
int remove_matching(const fs::path& dir, std::string_view prefix, std::string_view suffix) {
  auto folder = bridge_files::open_kept_folder(dir);
  if (!folder) return 0;
  int removed = 0;
  for (const auto& name : velto::folder_names(*folder))
    if (matches(name, prefix, suffix) && velto::remove_regular_file(*folder, name)) ++removed;
  return removed;
}

// A failure is only logged, so the remaining steps of the reset still run.
void remove_tree_logged(const fs::path& dir) {
  if (auto r = velto::remove_tree(dir); !r) velto::log::warn(kTarget, "reset_store: {}", r.error());
}

std::string os_error(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

// The path of `p` below `base`, compared component by component; none when p is not below.
std::optional<fs::path> beneath(const fs::path& base, const fs::path& p) {
  // A trailing slash makes path iteration yield an empty last part; dropping it lets "/a/b/" and
  // "/a/b" compare equal.
  auto named = [](const fs::path& part) { return !part.empty(); };
  std::vector<fs::path> b, q;
  std::copy_if(base.begin(), base.end(), std::back_inserter(b), named);
  std::copy_if(p.begin(), p.end(), std::back_inserter(q), named);
  // Whole components are compared, so with base "/a/b" the path "/a/bc/d" gives none, "/a/b/c/d"
  // gives "c/d", and the base itself gives none. Nothing here resolves "..", so callers pass
  // canonical or normalized paths.
  if (q.size() <= b.size() || !std::equal(b.begin(), b.end(), q.begin())) return std::nullopt;
  fs::path rest;
  for (auto it = q.begin() + static_cast<std::ptrdiff_t>(b.size()); it != q.end(); ++it) rest /= *it;
  return rest;
}

velto::Result<std::string> read_whole(const fs::path& path, std::string_view what) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return velto::fail(fmt::format("{}: {}", what, os_error(errno)));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return velto::fail(fmt::format("{}: read error", what));
  return bytes;
}
}  // namespace

velto::Result<velto::Json> reset_store(AppState& state) {
  int64_t tables = 0;
  {
    auto db = state.db.lock();
    if (!db) return velto::fail(lock_error(db.error()));
    auto cleared = local_state::reset_all_data(**db);
    if (!cleared) return velto::fail(cleared.error());
    tables = *cleared;
  }
  const fs::path base = velto_home();
  // Taken by the `fs::remove` calls below so that they do not throw; its value is not looked at,
  // and a log that is absent or cannot be deleted does not fail the reset.
  std::error_code ec;
  if (auto data = bridge_files::open_kept_folder(data_dir()))
    velto::remove_regular_file(*data, conversations_path().filename().native());
  remove_tree_logged(base / "whatsapp");
  fs::remove(bridge_files::activity_log_path(base), ec);
  fs::remove(bridge_files::trace_log_path(base), ec);
  const int legacy = remove_matching(base / "inbox", "velto-", ".json");

  // Offline profiles too: their hosts relay the reset when they next run.
  for (const auto& record : native_messaging::list_instances()) {
    auto profile = record.find("profileId");
    if (profile == record.end() || !profile->is_string()) continue;
    (void)native_messaging::queue_extension_command(profile->get<std::string>(), {{"type", "reset"}});
  }
  // Must follow the loop above, which takes the profile ids from these records.
  remove_tree_logged(bridge_files::instances_dir(base));
  // Limited to plan files, because clearing the whole folder could also take the reset commands
  // just queued.
  remove_matching(bridge_files::outbox_dir(base), "plan-", ".json");

  velto::log::info(kTarget, "reset_store: cleared {} SQLite tables, removed {} legacy files", tables, legacy);
  return velto::Json{{"legacyFilesRemoved", legacy}, {"ok", true}, {"tablesCleared", tables}};
}

void restart_app(AppHandle& app) { app.restart(); }

velto::Result<std::string> read_file(const std::string& path) {
  auto refuse = [&](std::string_view why) {
    return velto::fail(fmt::format("Refused to read {}: {}", path, why));
  };
  auto failed = [&](std::string_view why) { return velto::fail(fmt::format("Failed to read {}: {}", path, why)); };
  std::error_code ec;
  // `symlink_status` looks at the last component without following it. A missing file passes here
  // and is reported by `canonical` below.
  if (fs::is_symlink(fs::symlink_status(path, ec))) return refuse("it is a symbolic link");
  const fs::path canonical = fs::canonical(path, ec);
  if (ec) return failed(ec.message());
  const fs::path base = fs::canonical(velto_home(), ec);
  if (ec) return refuse("the Velto folder cannot be resolved");
  if (!beneath(base, canonical)) return refuse("it lies outside the Velto folder");

  // The path as given, not the resolved one, is opened beneath the folder, so a link
  // anywhere on it, or one swapped in after the checks above, is never followed.
  const fs::path given = fs::absolute(path, ec).lexically_normal();
  if (ec) return failed(ec.message());
  // The given path may spell the folder in its resolved form or as configured, so both are tried.
  // If "/home/u/v" links to "/data/v", then "/home/u/v/logs/a" fails against "/data/v" but matches
  // the configured spelling and gives "logs/a", which is then opened beneath "/data/v".
  auto relative = beneath(base, given);
  if (!relative) relative = beneath(fs::absolute(velto_home(), ec).lexically_normal(), given);
  if (!relative) return refuse("it is reached through a symbolic link");

  velto::UniqueFd dir(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd < 0) return refuse("the Velto folder cannot be opened");
  const velto::UniqueFd file(velto::open_beneath(dir.fd, relative->string(), O_RDONLY | O_NONBLOCK));
  // Saved at once, since closing the folder's descriptor may overwrite `errno`.
  const int open_err = errno;
  dir.close_now();
  const int fd = file.fd;
  if (fd < 0) {
    if (open_err == ELOOP) return refuse("it is reached through a symbolic link");
    if (open_err == EXDEV) return refuse("it lies outside the Velto folder");
    return failed(os_error(open_err));
  }

  struct stat st{};
  // These checks use the open descriptor, so they describe the very file that is read, even if its
  // name is given to another one meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return failed("not a regular file");
  // Another name for the same file may lie anywhere on this file system.
  if (st.st_nlink != 1) return refuse("it has another hard link");
  if (st.st_size > static_cast<off_t>(kReadFileLimit)) return refuse("it is larger than 8 MiB");
  // One byte over the limit is requested so that growth shows: 8388608 bytes are accepted, while
  // 8388609 fail the size test below.
  auto text = velto::read_all(fd, kReadFileLimit + 1);
  if (!text) return failed(os_error(errno));
  // Grown since fstat.
  if (text->size() > kReadFileLimit) return refuse("it is larger than 8 MiB");
  if (!velto::is_valid_utf8(*text)) return failed("stream did not contain valid UTF-8");
  return std::move(*text);
}

velto::Result<std::optional<fs::path>> install_bundled_mcp() {
  using Installed = std::optional<fs::path>;
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return velto::fail("resolve Velto executable: " + ec.message());
  if (!self.has_parent_path()) return Installed{};
  const fs::path source = self.parent_path() / "velto-mcp";
  // Not an error: an empty optional inside a successful result tells the caller there was nothing
  // to install.
  if (!fs::is_regular_file(source, ec)) return Installed{};

  const fs::path dest = installed_mcp_path();
  const fs::path bin = dest.parent_path();
  // bin/ also holds the browser's launcher: private, like the base folder.
  if ((ec = velto::create_private_directories(bin))) return velto::fail("create MCP install directory: " + ec.message());
  auto folder = bridge_files::open_kept_folder(bin);
  if (!folder) return velto::fail("create MCP install directory: " + folder.error());
  auto bytes = read_whole(source, "read bundled MCP");
  if (!bytes) return velto::fail(bytes.error());
  const std::string name = dest.filename().native();
  // Identical bytes end the work here, so an ordinary start does not rewrite the program.
  if (auto current = velto::read_regular_file(*folder, name, bytes->size()); current && *current == *bytes)
    return Installed{dest};

  // The process id keeps two instances starting together from writing to the same staging file.
  const std::string temp = fmt::format(".velto-mcp.{}.tmp", ::getpid());
  {
    const velto::UniqueFd out(
        ::openat(folder->fd.fd, temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0755));
    // The mode given to `openat` is reduced by the umask and ignored for a file that already
    // exists, so `fchmod` sets 0755 explicitly.
    if (out.fd < 0 || ::fchmod(out.fd, 0755) != 0 || !velto::write_all(out.fd, *bytes)) {
      // Kept before `unlinkat`, which may change `errno` and hide the real cause.
      const int err = errno;
      ::unlinkat(folder->fd.fd, temp.c_str(), 0);
      return velto::fail("stage bundled MCP: " + os_error(err));
    }
  }
  // Both names are in one folder, so the rename replaces the target in a single step: a reader
  // finds the old program or the complete new one, never a partial copy. The inner scope has
  // already closed the staging file.
  if (::renameat(folder->fd.fd, temp.c_str(), folder->fd.fd, name.c_str()) != 0)
    return velto::fail("install bundled MCP: " + os_error(errno));
  return Installed{dest};
}

void install_bundled_mcp_logged() {
  auto installed = install_bundled_mcp();
  if (!installed) velto::log::warn("setup", "Velto MCP install skipped: {}", installed.error());
  else if (*installed) velto::log::info("setup", "Velto MCP ready at {}", (*installed)->string());
  else velto::log::debug("setup", "No bundled Velto MCP found (expected in dev builds)");
}

}  // namespace velto_app
