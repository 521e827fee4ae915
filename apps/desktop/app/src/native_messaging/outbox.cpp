#include "native_messaging/outbox.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "bridge_files/bridge_files.h"
#include "paths.h"
#include "velto/folder.h"
#include "velto/log.h"
#include "velto/private_files.h"
#include "velto/text.h"

namespace velto_app::native_messaging {

namespace {

constexpr const char* kTarget = "native_messaging::outbox";
constexpr const char* kClaimsFolder = ".claims";

// Renames beneath the two folders without ever replacing the target; 0 or the error number
// (ENOENT: the source is gone, EEXIST: the target is there).
int move_without_replacing(const velto::Folder& from, const velto::Folder& to, const std::string& name) {
  if (::renameat2(from.fd.fd, name.c_str(), to.fd.fd, name.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: a second name, then the first one goes. Of several
  // movers of one file only the one whose unlink succeeds keeps its new name.
  if (::linkat(from.fd.fd, name.c_str(), to.fd.fd, name.c_str(), 0) != 0) return errno;
  if (::unlinkat(from.fd.fd, name.c_str(), 0) != 0) {
    const int err = errno;
    ::unlinkat(to.fd.fd, name.c_str(), 0);
    return err;
  }
  return 0;
}

// Puts a claimed file back under its name in the outbox, never over another file: a file
// that took the name meanwhile (a newer plan) wins and the claimed one is dropped. What
// cannot go back stays claimed, for the pass after this process has ended.
void put_back(const velto::Folder& claims, const velto::Folder& outbox, const std::string& name) {
  const int err = move_without_replacing(claims, outbox, name);
  if (err == 0) return;
  if (err == EEXIST) {
    ::unlinkat(claims.fd.fd, name.c_str(), 0);
    return;
  }
  if (err == ENOENT && !velto::entry_stat(claims, name)) return;  // another relay recovered it first
  velto::log::warn(kTarget, "could not put back {}: {}", (claims.path / name).string(), std::strerror(err));
}

std::optional<pid_t> pid_of_claim_folder(const std::string& name) {
  if (name.empty() || name.size() > 10 || name[0] == '0') return std::nullopt;
  int64_t pid = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return std::nullopt;
    pid = pid * 10 + (c - '0');
  }
  if (pid > std::numeric_limits<pid_t>::max()) return std::nullopt;
  return static_cast<pid_t>(pid);
}

std::optional<velto::Folder> subfolder(const velto::Folder& parent, std::string_view name, bool create) {
  auto folder = velto::open_subfolder(parent, name, create);
  if (!folder) {
    if (folder.error().kind != velto::FolderRefusal::missing)
      velto::log::warn(kTarget, "{}: not used", folder.error().text);
    return std::nullopt;
  }
  return std::move(*folder);
}

// The claim folders of processes that no longer run; this process's own is never one.
std::vector<velto::Folder> dead_claim_folders(const velto::Folder& outbox) {
  std::vector<velto::Folder> out;
  auto claims = subfolder(outbox, kClaimsFolder, false);
  if (!claims) return out;
  for (const auto& name : velto::folder_names(*claims)) {
    auto pid = pid_of_claim_folder(name);
    if (!pid || *pid == ::getpid()) continue;
    // EPERM means a live process of another user: not ours to judge.
    if (::kill(*pid, 0) != 0 && errno == ESRCH) {
      if (auto dir = subfolder(*claims, name, false)) out.push_back(std::move(*dir));
    }
  }
  return out;
}

void put_back_all(const velto::Folder& claim_folder, const velto::Folder& outbox) {
  for (const auto& name : velto::folder_names(claim_folder)) {
    auto st = velto::entry_stat(claim_folder, name);
    if (st && S_ISREG(st->st_mode)) put_back(claim_folder, outbox, name);
  }
  ::rmdir(claim_folder.path.c_str());  // fails, harmlessly, when something had to stay
}

std::mutex g_own_claims_mutex;
// (outbox, pid) pairs whose leftover claims of an earlier process with this pid are back.
std::set<std::pair<std::string, pid_t>> g_own_claims_recovered;

// Puts back what hosts that died while sending left claimed. The first pass of this process
// over an outbox also takes back its own folder's files: they are an earlier process's with
// the same id, since no claim of this process over that outbox can exist before it.
void recover_claims(const velto::Folder& outbox) {
  {
    std::lock_guard lock(g_own_claims_mutex);
    if (g_own_claims_recovered.emplace(outbox.path.string(), ::getpid()).second) {
      if (auto claims = subfolder(outbox, kClaimsFolder, false)) {
        if (auto own = subfolder(*claims, std::to_string(::getpid()), false)) put_back_all(*own, outbox);
      }
    }
  }
  for (const auto& dir : dead_claim_folders(outbox)) put_back_all(dir, outbox);
}

// The profile's queued command names in the open outbox, in queue order.
std::vector<std::string> queued_command_names(const velto::Folder& outbox, std::string_view profile_id) {
  const std::string profile = bridge_files::sanitize_profile(profile_id);
  std::vector<std::string> out;
  for (auto& name : velto::folder_names(outbox)) {
    if (!velto::is_valid_utf8(name)) continue;
    if (bridge_files::is_queued_command_name(name, profile)) out.push_back(std::move(name));
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

fs::path outbox_claim_folder(const fs::path& outbox, int64_t pid) {
  return outbox / kClaimsFolder / std::to_string(pid);
}

fs::path outbox_plan_path(std::string_view profile_id) { return bridge_files::plan_path(velto_home(), profile_id); }

fs::path next_outbox_cmd_path(std::string_view profile_id) {
  return bridge_files::next_command_path(velto_home(), profile_id);
}

velto::Result<std::string> queue_extension_command(std::string_view profile_id, const velto::Json& command) {
  auto written = bridge_files::queue_command(velto_home(), profile_id, command, {.plan_file_for_set_state = true});
  if (!written) return velto::fail(written.error());
  return fmt::format("Queued {} for {}", bridge_files::command_kind(command), profile_id);
}

std::vector<fs::path> queued_command_paths(std::string_view profile_id) {
  std::vector<fs::path> out;
  auto outbox = bridge_files::open_kept_folder(bridge_files::outbox_dir(velto_home()));
  if (!outbox) return out;
  for (const auto& name : queued_command_names(*outbox, profile_id)) out.push_back(outbox->path / name);
  return out;
}

void remove_outbox_commands(std::string_view profile_id) {
  auto outbox = bridge_files::open_kept_folder(bridge_files::outbox_dir(velto_home()));
  if (!outbox) return;
  for (const auto& name : queued_command_names(*outbox, profile_id)) velto::remove_regular_file(*outbox, name);
  // What a dead host held would otherwise come back at the next pass.
  for (const auto& dir : dead_claim_folders(*outbox)) {
    for (const auto& name : queued_command_names(dir, profile_id)) velto::remove_regular_file(dir, name);
  }
}

bool is_stale_command(const velto::Json& command, std::chrono::system_clock::time_point now) {
  if (!command.is_object()) return false;
  auto type = command.find("type");
  if (type == command.end() || !type->is_string()) return false;
  const auto& t = type->get_ref<const std::string&>();
  if (t != "reset" && t != "fetch_conversation" && t != "sync_request") return false;
  auto queued = command.find("_queuedAt");
  if (queued == command.end() || !queued->is_string()) return false;
  auto at = bridge_files::parse_rfc3339(queued->get_ref<const std::string&>());
  if (!at || *at > now) return false;
  return std::chrono::duration_cast<std::chrono::seconds>(now - *at).count() > 300;
}

RelayOutcome relay_file(const fs::path& path, const FrameWriter& writer) {
  auto outbox = bridge_files::open_kept_folder(path.parent_path());
  if (!outbox) return RelayOutcome::Unreadable;
  const std::string name = path.filename().native();
  // Only what can be read is claimed: anything else stays in place, where moving it out
  // and back would only wake every relay.
  auto read_stat = velto::entry_stat(*outbox, name);
  if (!read_stat || !S_ISREG(read_stat->st_mode)) return RelayOutcome::Unreadable;
  // No command the browser could take is that large: it is dropped unread.
  bool oversized = static_cast<uint64_t>(read_stat->st_size) > bridge_files::kMaxOutboxFile;
  std::optional<std::string> text;
  if (!oversized) {
    text = bridge_files::read_kept_file(*outbox, name, bridge_files::kMaxOutboxFile);
    if (!text) return RelayOutcome::Unreadable;
  }
  auto claims = subfolder(*outbox, kClaimsFolder, true);
  auto claim_folder = claims ? subfolder(*claims, std::to_string(::getpid()), true) : std::nullopt;
  if (!claim_folder) return RelayOutcome::Unreadable;
  if (const int err = move_without_replacing(*outbox, *claim_folder, name); err != 0) {
    // ENOENT: another relay claimed it first; EEXIST: this process holds one of that name.
    if (err == ENOENT || err == EEXIST) return RelayOutcome::Taken;
    velto::log::warn(kTarget, "cannot claim {}: {}", name, std::strerror(err));
    return RelayOutcome::Unreadable;
  }
  auto drop = [&] { ::unlinkat(claim_folder->fd.fd, name.c_str(), 0); };

  // Files are replaced whole, never written in place: the text read is the claimed file's
  // unless a new file took the name between the read and the claim (a newer plan).
  auto claimed_stat = velto::entry_stat(*claim_folder, name);
  if (!claimed_stat || claimed_stat->st_ino != read_stat->st_ino || claimed_stat->st_dev != read_stat->st_dev) {
    oversized = false;
    text = bridge_files::read_kept_file(*claim_folder, name, bridge_files::kMaxOutboxFile);
    if (!text) {
      put_back(*claim_folder, *outbox, name);
      return RelayOutcome::Unreadable;
    }
  }
  if (oversized) {
    velto::log::warn(kTarget, "skipping {}: {} bytes is above the browser's limit", name, read_stat->st_size);
    drop();
    return RelayOutcome::Dropped;
  }
  auto parsed = velto::parse_json(*text);
  if (!parsed || is_stale_command(*parsed, std::chrono::system_clock::now())) {
    drop();
    return RelayOutcome::Dropped;
  }
  const std::string frame = bridge_files::compact_text(*parsed);
  if (frame.size() > kMaxOutgoingFrame) {
    velto::log::warn(kTarget, "skipping {}: {} bytes is above the browser's limit", name, frame.size());
    drop();
    return RelayOutcome::Dropped;
  }
  if (!writer.write_text(frame)) {
    put_back(*claim_folder, *outbox, name);
    return RelayOutcome::WriteFailed;
  }
  drop();
  return RelayOutcome::Sent;
}

bool relay_outbox(const fs::path& plan_path, std::string_view profile_id, const FrameWriter& writer) {
  // An outbox that is no folder of its own holds nothing to send; the port stays open.
  auto outbox = bridge_files::open_kept_folder(plan_path.parent_path());
  if (!outbox) return true;
  recover_claims(*outbox);
  if (relay_file(plan_path, writer) == RelayOutcome::WriteFailed) {
    velto::log::warn(kTarget, "could not send {}; it stays for the next host", plan_path.filename().string());
    return false;
  }
  for (const auto& name : queued_command_names(*outbox, profile_id)) {
    if (relay_file(outbox->path / name, writer) == RelayOutcome::WriteFailed) {
      velto::log::warn(kTarget, "could not send {}; it stays for the next host", name);
      return false;
    }
  }
  return true;
}

namespace {

void watch_loop(std::stop_token stop, const std::string& profile, const FrameWriter& writer,
                std::chrono::milliseconds settle, velto::Clock& clock) {
  const fs::path outbox = bridge_files::outbox_dir(velto_home());
  (void)velto::create_private_directories(outbox);
  if (!bridge_files::open_kept_folder(outbox)) return;  // a link is refused, and logged, there
  const fs::path plan = outbox_plan_path(profile);

  // Set up the watch before the first pass, so nothing queued in between is missed.
  int inotify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  bool watching = inotify_fd >= 0 &&
                  ::inotify_add_watch(inotify_fd, outbox.c_str(),
                                      IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_ONLYDIR |
                                          IN_DONT_FOLLOW) >= 0;
  // A failed write means the port is gone for good; relaying on would only claim and put
  // back the same file at every pass, while another host of the profile can send it.
  const bool port_open = relay_outbox(plan, profile, writer);
  if (!watching || !port_open) {
    if (!watching) velto::log::warn(kTarget, "cannot watch {}; relaying stops", outbox.string());
    if (inotify_fd >= 0) ::close(inotify_fd);
    return;
  }

  bool pending = false;
  velto::Clock::time_point deadline{};
  alignas(struct inotify_event) char buf[8192];
  for (;;) {
    pollfd notified{inotify_fd, POLLIN, 0};
    const auto woke = clock.wait_until(stop, pending ? std::optional(deadline) : std::nullopt, {&notified, 1});
    if (woke == velto::Clock::Woke::Stopped) break;
    // Read before the notifications, so that every change made before this time is in.
    const auto now = clock.now();
    bool gone = false;
    if (woke == velto::Clock::Woke::Ready && (notified.revents & POLLIN)) {
      for (;;) {
        ssize_t n = ::read(inotify_fd, buf, sizeof buf);
        if (n <= 0) break;
        for (char* p = buf; p < buf + n;) {
          auto* event = reinterpret_cast<struct inotify_event*>(p);
          if (event->mask & IN_IGNORED) gone = true;
          if (event->mask & (IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_Q_OVERFLOW)) {
            pending = true;
            deadline = now + settle;
          }
          p += sizeof(struct inotify_event) + event->len;
        }
      }
    }
    if (pending && now >= deadline) {
      pending = false;
      if (!relay_outbox(plan, profile, writer)) break;
    }
    if (gone) break;  // the outbox itself was removed: nothing is watched any more
  }
  ::close(inotify_fd);
}

}  // namespace

std::jthread start_outbox_watcher(std::string profile_id, FrameWriter writer, std::chrono::milliseconds settle,
                                  velto::Clock* clock) {
  return std::jthread([profile = std::move(profile_id), writer = std::move(writer), settle, clock](std::stop_token stop) {
    velto::Clock own_clock;
    watch_loop(stop, profile, writer, settle, clock ? *clock : own_clock);
  });
}

}  // namespace velto_app::native_messaging
