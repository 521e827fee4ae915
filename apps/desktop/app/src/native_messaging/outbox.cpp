#include "native_messaging/outbox.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "exchange/bridge_files.h"
#include "paths.h"
#include "velto/log.h"
#include "velto/private_files.h"
#include "velto/text.h"

namespace velto_app::native_messaging {

namespace {

constexpr const char* kTarget = "native_messaging::outbox";

// Deletes the file unless it was replaced since it was read (a new plan written in place
// of the one just sent must survive for the next pass).
void remove_if_same(const fs::path& path, const struct stat& read_stat) {
  struct stat now{};
  if (::stat(path.c_str(), &now) != 0) return;
  if (now.st_ino != read_stat.st_ino || now.st_dev != read_stat.st_dev) return;
  ::unlink(path.c_str());
}

}  // namespace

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
  const std::string profile = bridge_files::sanitize_profile(profile_id);
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(bridge_files::outbox_dir(velto_home()), ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (!velto::is_valid_utf8(name)) continue;
    if (bridge_files::is_queued_command_name(name, profile)) out.push_back(it->path());
  }
  std::stable_sort(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) {
    return a.filename().string() < b.filename().string();
  });
  return out;
}

void remove_outbox_commands(std::string_view profile_id) {
  for (const auto& path : queued_command_paths(profile_id)) {
    std::error_code ec;
    fs::remove(path, ec);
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
  struct stat read_stat{};
  if (::stat(path.c_str(), &read_stat) != 0) return RelayOutcome::Unreadable;
  auto text = bridge_files::read_text_file(path);
  if (!text) return RelayOutcome::Unreadable;
  auto parsed = velto::parse_json(*text);
  if (!parsed || is_stale_command(*parsed, std::chrono::system_clock::now())) {
    remove_if_same(path, read_stat);
    return RelayOutcome::Dropped;
  }
  const std::string frame = bridge_files::compact_text(*parsed);
  if (frame.size() > kMaxOutgoingFrame) {
    velto::log::warn(kTarget, "skipping {}: {} bytes is above the browser's limit", path.filename().string(),
                     frame.size());
    remove_if_same(path, read_stat);
    return RelayOutcome::Dropped;
  }
  if (!writer.write_text(frame)) return RelayOutcome::WriteFailed;
  remove_if_same(path, read_stat);
  return RelayOutcome::Sent;
}

void relay_outbox(const fs::path& plan_path, std::string_view profile_id, const FrameWriter& writer) {
  if (relay_file(plan_path, writer) == RelayOutcome::WriteFailed) return;
  for (const auto& path : queued_command_paths(profile_id)) {
    if (relay_file(path, writer) == RelayOutcome::WriteFailed) {
      velto::log::warn(kTarget, "could not send {}; it stays for the next host", path.filename().string());
      return;
    }
  }
}

namespace {

void watch_loop(std::stop_token stop, const std::string& profile, const FrameWriter& writer,
                std::chrono::milliseconds settle) {
  const fs::path outbox = bridge_files::outbox_dir(velto_home());
  (void)velto::create_private_directories(outbox);
  const fs::path plan = outbox_plan_path(profile);

  // Set up the watch before the first pass, so nothing queued in between is missed.
  int inotify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  int wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  bool watching = inotify_fd >= 0 && wake_fd >= 0 &&
                  ::inotify_add_watch(inotify_fd, outbox.c_str(),
                                      IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO) >= 0;
  relay_outbox(plan, profile, writer);
  if (!watching) {
    velto::log::warn(kTarget, "cannot watch {}; relaying stops", outbox.string());
    if (inotify_fd >= 0) ::close(inotify_fd);
    if (wake_fd >= 0) ::close(wake_fd);
    return;
  }
  std::stop_callback wake(stop, [wake_fd] {
    uint64_t one = 1;
    (void)!::write(wake_fd, &one, sizeof one);
  });

  using SteadyClock = std::chrono::steady_clock;
  bool pending = false;
  SteadyClock::time_point deadline{};
  alignas(struct inotify_event) char buf[8192];
  while (!stop.stop_requested()) {
    int timeout = -1;
    if (pending) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
      timeout = static_cast<int>(std::max<int64_t>(0, left));
    }
    pollfd fds[2] = {{inotify_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    int rc = ::poll(fds, 2, timeout);
    if (rc < 0 && errno != EINTR) break;
    if (stop.stop_requested()) break;
    bool gone = false;
    if (rc > 0 && (fds[0].revents & POLLIN)) {
      for (;;) {
        ssize_t n = ::read(inotify_fd, buf, sizeof buf);
        if (n <= 0) break;
        for (char* p = buf; p < buf + n;) {
          auto* event = reinterpret_cast<struct inotify_event*>(p);
          if (event->mask & IN_IGNORED) gone = true;
          if (event->mask & (IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_Q_OVERFLOW)) {
            pending = true;
            deadline = SteadyClock::now() + settle;
          }
          p += sizeof(struct inotify_event) + event->len;
        }
      }
    }
    if (pending && SteadyClock::now() >= deadline) {
      pending = false;
      relay_outbox(plan, profile, writer);
    }
    if (gone) break;  // the outbox itself was removed: nothing is watched any more
  }
  ::close(inotify_fd);
  ::close(wake_fd);
}

}  // namespace

std::jthread start_outbox_watcher(std::string profile_id, FrameWriter writer, std::chrono::milliseconds settle) {
  return std::jthread([profile = std::move(profile_id), writer = std::move(writer), settle](std::stop_token stop) {
    watch_loop(stop, profile, writer, settle);
  });
}

}  // namespace velto_app::native_messaging
