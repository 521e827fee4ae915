/*
 * Gathers the state of an installation into a text summary and packs it with log files and
 * presence records into one zip archive. The export runs in a fixed order: the summary goes to
 * disk, an archive name is reserved, zip writes into a staging folder, and a rename puts the
 * result over the reserved name. Once the name is reserved, a failing step has to remove the
 * reserved file and, when it exists, the staging folder. The store is read inside debug_summary,
 * and the lock taken there is released before zip starts.
 */
#include "shell/debug_bundle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "bridge_files/bridge_files.h"
#include "local_state/connections.h"
#include "local_state/conversation_lookups.h"
#include "native_messaging/extension_requests.h"
#include "native_messaging/profiles.h"
#include "paths.h"
#include "velto/fd.h"
#include "velto/folder.h"
#include "velto/log.h"
#include "velto/private_files.h"
#include "velto/process.h"
#include "velto/text.h"

namespace velto_app {

namespace fs = std::filesystem;

namespace {

// A result that does not fit the 64 bytes makes strftime return 0, so the caller gets an empty
// string, not a cut one.
std::string local_time(const char* format, std::time_t t) {
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char buf[64];
  return std::string(buf, std::strftime(buf, sizeof buf, format, &tm));
}

// RFC 3339 with the local offset, "+01:00" rather than strftime's "+0100".
std::string local_rfc3339(std::time_t t) {
  std::string s = local_time("%Y-%m-%dT%H:%M:%S%z", t);
  // The colon goes before the last two digits: "+0530" becomes "+05:30". The length check keeps
  // size() - 2 from wrapping round when local_time gave an empty string.
  if (s.size() >= 5) s.insert(s.size() - 2, ":");
  return s;
}

// Works on the caller's connection and takes no lock itself, so the caller must hold the lock
// until it returns, as debug_summary does.
void store_sections(velto::Db& db, std::string& out) {
  out += "\n== connections ==\n";
  for (const auto& c : local_state::connection_summaries(db))
    out += fmt::format("  {:<10} {:<13} {:<10} {} {}\n", c.platform, c.status, c.method, c.external_id, c.label);
  out += "\n== message counts (no content) ==\n";
  for (const auto& t : local_state::message_tallies(db))
    out += fmt::format("  {:<10} {} convos \u00b7 {} msgs \u00b7 latest {}\n", t.platform, t.conversations, t.messages,
                       t.latest);
}

velto::Status write_private(const fs::path& path, const std::string& text) {
  // O_NOFOLLOW makes the open fail when the name itself is a symbolic link, so the summary is not
  // written through it into another file. The mode given here counts only when the file is
  // created.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, velto::kPrivateFileMode);
  if (fd < 0) return velto::fail(fmt::format("{} (os error {})", std::strerror(errno), errno));
  // An earlier summary keeps its mode through O_TRUNC; it is made private here.
  bool ok = ::fchmod(fd, velto::kPrivateFileMode) == 0 && velto::write_all(fd, text);
  const int err = errno;
  if (::close(fd) != 0 || !ok) return velto::fail(fmt::format("{} (os error {})", std::strerror(err), err));
  return {};
}

// The first free name of "velto-debug-STAMP[-N].zip", taken exclusively (an empty 0600
// file), so two exports in one second each get an archive of their own.
velto::Result<fs::path> reserve_archive(const fs::path& dir, const std::string& stamp) {
  // The first try carries no number and the second ends in "-2.zip"; after 999 taken names the
  // search gives up. The empty file left behind belongs to the caller, who must replace or remove
  // it.
  for (int n = 1; n < 1000; ++n) {
    fs::path path = dir / (n == 1 ? fmt::format("velto-debug-{}.zip", stamp) : fmt::format("velto-debug-{}-{}.zip", stamp, n));
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, velto::kPrivateFileMode);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    // Only a taken name is worth another try. A missing folder, for instance, would fail the same
    // way for each number.
    if (errno != EEXIST) return velto::fail(fmt::format("create {}: {}", path.string(), std::strerror(errno)));
  }
  return velto::fail("create the archive: every name of this second is taken");
}

}  // namespace

std::string debug_summary(AppState& state) {
  std::string out = "Velto debug summary\n";
  out += "generated: " + local_rfc3339(std::time(nullptr)) + "\n";
  out += fmt::format("app version: {}\n", kAppVersion);
  out += "velto_home: " + velto_home().string() + "\n";
  // The lock lives as long as this if statement, so it is already released when the presence
  // records are read below.
  if (auto db = state.db.lock()) store_sections(**db, out);
  out += "\n== extension instances ==\n";
  for (const auto& record : native_messaging::list_instances()) out += "  " + bridge_files::compact_text(record) + "\n";
  return out;
}

fs::path desktop_dir() {
  std::error_code ec;
  fs::path dir;
  // A variable that is set but empty counts as unset and lets the next source decide.
  if (const char* env = std::getenv("XDG_DESKTOP_DIR"); env && *env) dir = env;
  if (dir.empty()) {
    auto run = velto::run_process({.program = "xdg-user-dir", .args = {"DESKTOP"}, .timeout = std::chrono::seconds(5)});
    if (run && run->exit_code == 0) {
      // The program ends its output with a line feed, which would otherwise become part of the
      // folder name.
      std::string out(velto::trim(run->out));
      if (!out.empty()) dir = out;
    }
  }
  if (dir.empty()) dir = user_home() / "Desktop";
  // The error is not looked at here: is_directory on the next line decides, which also covers a
  // path that exists but is a file.
  fs::create_directories(dir, ec);
  if (fs::is_directory(dir, ec)) return dir;
  return user_home();
}

velto::Result<std::string> export_debug_bundle(AppState& state) { return export_debug_bundle_within(state, kZipTimeLimit); }

velto::Result<std::string> export_debug_bundle_within(AppState& state, std::chrono::milliseconds zip_limit) {
  const fs::path base = velto_home();
  const fs::path summary = base / "debug-summary.txt";
  // Written before a name is reserved, so a failure here has no archive to clean up.
  if (auto w = write_private(summary, debug_summary(state)); !w) return velto::fail(w.error());

  auto archive = reserve_archive(desktop_dir(), local_time("%Y%m%d-%H%M%S", std::time(nullptr)));
  if (!archive) return velto::fail(archive.error());

  std::vector<fs::path> entries{summary, bridge_files::activity_log_path(base), bridge_files::trace_log_path(base)};
  std::error_code ec;
  if (auto instances = bridge_files::open_kept_folder(bridge_files::instances_dir(base))) {
    for (const auto& name : velto::folder_names(*instances)) {
      if (fs::path(name).extension() != ".json") continue;
      auto st = velto::entry_stat(*instances, name);
      // Only an oversized plain file is left out here. A record whose stat fails, or that is not a
      // plain file, gets past this test and is judged by the symlink_status test before zip runs.
      if (st && S_ISREG(st->st_mode) && static_cast<uint64_t>(st->st_size) > bridge_files::kMaxPresenceRecord) {
        velto::log::warn("debug_bundle", "leaving out {}: {} bytes is above the {} bytes of a presence record",
                         (instances->path / name).string(), st->st_size, bridge_files::kMaxPresenceRecord);
        continue;
      }
      entries.push_back(instances->path / name);
    }
  }

  // zip refuses an empty file as an archive: it writes a fresh one in a folder of its own
  // beside the reserved name (its temporary files too), which then replaces the name.
  std::string folder = (archive->parent_path() / fmt::format(".{}.XXXXXX", archive->stem().string())).string();
  // mkdtemp replaces the six X in place, so folder holds the real name afterwards, and it creates
  // the folder with mode 0700. The folder stands beside the archive because the later rename
  // cannot cross file systems.
  if (::mkdtemp(folder.data()) == nullptr) {
    const int err = errno;
    fs::remove(*archive, ec);
    return velto::fail(fmt::format("create {}: {}", folder, std::strerror(err)));
  }
  const fs::path staging = fs::path(folder) / "bundle.zip";
  // From here on each failure must return through this, or the staging folder and the reserved
  // empty file would stay on the Desktop.
  auto give_up = [&](std::string text) -> velto::Result<std::string> {
    fs::remove_all(folder, ec);
    fs::remove(*archive, ec);
    return velto::fail(std::move(text));
  };
  // Only plain files: a link could name any file of the system. -y stores a link swapped in
  // after this check as the link itself, never what it points to.
  velto::ProcessSpec spec{.program = "zip", .args = {"-j", "-y", staging.string()}, .timeout = zip_limit};
  // A log that does not exist is dropped here too, since symlink_status reports it as not found.
  for (const auto& e : entries)
    if (fs::is_regular_file(fs::symlink_status(e, ec))) spec.args.push_back(e.string());
  auto run = velto::run_process(spec);
  if (!run) return give_up("Failed to run zip: " + run.error());
  if (run->timed_out) {
    return give_up(fmt::format("zip failed: still running after {} s", std::chrono::duration<double>(zip_limit).count()));
  }
  if (run->exit_code != 0) return give_up("zip failed");
  // The mode is set before the rename, so the archive does not appear under its final name with
  // whatever mode zip gave it.
  if (::chmod(staging.c_str(), velto::kPrivateFileMode) != 0 || ::rename(staging.c_str(), archive->c_str()) != 0) {
    const int err = errno;
    return give_up(fmt::format("write {}: {}", archive->string(), std::strerror(err)));
  }
  // The archive has left the folder by now. An error in removing it is ignored, because the export
  // itself has succeeded.
  fs::remove_all(folder, ec);

  // The file manager on the archive's folder; whether it opens is not waited for.
  (void)native_messaging::spawn_detached("xdg-open", {archive->parent_path().string()});
  return velto::lossy_utf8(archive->string());
}

}  // namespace velto_app
