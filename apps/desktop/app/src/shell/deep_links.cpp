/*
 * Turns links of one URL scheme into platform names to declare and focus, and installs the desktop
 * entry that sends such links to the program. On the receiving side, deep_links_of_launch picks
 * links out of the arguments as a JSON array, the form deep_link_listener takes, and each link
 * then passes through deep_link_platform. On the installing side, register_url_scheme builds the
 * entry, compares it with the file on disk and calls xdg-mime only after writing a new one. The
 * two sides share no state, only the scheme's name.
 */
#include "shell/deep_links.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <system_error>

#include "bridge_files/bridge_files.h"
#include "native_messaging/declarations.h"
#include "velto/home.h"
#include "velto/log.h"
#include "velto/process.h"
#include "velto/text.h"

namespace velto_app {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "deep_link";
constexpr std::string_view kScheme = "velto:";
constexpr const char* kEntryName = "velto.desktop";
constexpr const char* kMimeType = "x-scheme-handler/velto";
constexpr std::chrono::seconds kXdgMimeLimit{10};

velto::Result<fs::path> applications_dir() {
  const char* data = std::getenv("XDG_DATA_HOME");
  // The XDG base directory rules call for absolute paths, so a relative value is ignored like a
  // missing one.
  if (data && *data == '/') return fs::path(data) / "applications";
  auto home = velto::user_home_dir();
  if (!home) return velto::fail(home.error());
  return *home / ".local" / "share" / "applications";
}

std::optional<fs::path> on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view rest(path);
  while (true) {
    auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    // An empty part, as in the middle of "/a::/b", means the current folder to a shell. It is
    // skipped here, so a program is not picked up from wherever the process happens to run.
    if (!dir.empty()) {
      fs::path candidate = fs::path(dir) / name;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    // Tested after the last part has been tried, because that part has no colon behind it.
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

// The program as one quoted Exec argument: the quoting rule's escapes, then the string
// rule's doubled backslash, and "%" doubled so it is no field code.
std::string exec_quoted(std::string_view path) {
  std::string out = "\"";
  for (char c : path) {
    // Two layers are undone by the reader: the string rule halves doubled backslashes, then the
    // quoting rule removes one more. So a dollar sign is written with two backslashes before it,
    // and a single backslash in the path becomes four.
    if (c == '"' || c == '`' || c == '$') out += "\\\\";
    else if (c == '\\') out += "\\\\\\";
    else if (c == '%') out += '%';
    out += c;
  }
  return out + "\"";
}

// GLib checks that the Exec line's program exists before expanding "%%", so a program
// whose path holds "%" would never load; `env` runs it instead, with the expanded path.
std::string exec_line_program(std::string_view path) {
  const std::string quoted = exec_quoted(path);
  // The path /opt/50%/app gives env "/opt/50%%/app", while /opt/app gives just "/opt/app" in
  // quotes.
  return path.find('%') == std::string_view::npos ? quoted : "env " + quoted;
}

}  // namespace

std::optional<std::string> deep_link_platform(std::string_view url) {
  std::string_view text = velto::trim(url);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  auto slash = text.rfind('/');
  std::string_view segment = slash == std::string_view::npos ? text : text.substr(slash + 1);
  if (!segment.empty() && segment.find('?') == std::string_view::npos) return std::string(segment);
  constexpr std::string_view kKey = "platform=";
  auto at = text.find(kKey);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view value = text.substr(at + kKey.size());
  // Without a "&" find gives npos, and substr then keeps the whole rest.
  value = value.substr(0, value.find('&'));
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

void handle_deep_link(AppHandle& app, std::string_view url) {
  auto platform = deep_link_platform(url);
  if (!platform) {
    velto::log::warn(kTarget, "deep link with no platform: {}", url);
    return;
  }
  native_messaging::declare_and_focus(app, *platform, std::nullopt, std::nullopt);
}

void deep_link_listener(AppHandle& app, const velto::Json& payload) {
  if (!payload.is_array()) return;
  // The whole array is checked before the first link is handled, so one element that is not a
  // string rejects the payload with nothing done.
  for (const auto& url : payload)
    if (!url.is_string()) return;
  for (const auto& url : payload) handle_deep_link(app, url.get<std::string>());
}

velto::Json deep_links_of_launch(std::span<const std::string> argv) {
  velto::Json links = velto::Json::array();
  // Starting at 1 also copes with an empty argv: the loop does not run, and the answer is an empty
  // array, not null.
  for (size_t i = 1; i < argv.size(); ++i)
    if (argv[i].starts_with(kScheme)) links.push_back(argv[i]);
  return links;
}

velto::Result<std::string> url_handler_entry(const fs::path& app_program) {
  const std::string& path = app_program.native();
  if (!velto::is_valid_utf8(path)) return velto::fail("the app path is not valid UTF-8: " + velto::lossy_utf8(path));
  // A line feed in the path would end the Exec line early and let the rest be read as another key
  // of the entry.
  for (unsigned char c : path)
    if (c < 0x20 || c == 0x7f) return velto::fail("the app path holds a control character: " + path);
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Velto\n"
         "Exec=" + exec_line_program(path) + " %u\n"
         "Terminal=false\n"
         "NoDisplay=true\n"
         "MimeType=" + std::string(kMimeType) + ";\n";
}

velto::Status register_url_scheme(const fs::path& app_program) {
  auto entry = url_handler_entry(app_program);
  if (!entry) return velto::fail(entry.error());
  auto dir = applications_dir();
  if (!dir) return velto::fail(dir.error());
  const fs::path file = *dir / kEntryName;
  // A missing or differing file goes on to be written. An equal one ends the call, so the
  // desktop's default is set only after a write.
  if (bridge_files::read_text_file(file) == *entry) return {};
  if (auto w = bridge_files::write_file_atomic(file, *entry); !w) return w;
  velto::log::info(kTarget, "velto: links open {}", app_program.string());
  auto xdg_mime = on_path("xdg-mime");
  // Without xdg-mime the call still counts as a success, since the entry itself is in place.
  if (!xdg_mime) {
    velto::log::debug(kTarget, "xdg-mime not found: the desktop's default for velto: links is left as it is");
    return {};
  }
  auto run = velto::run_process({.program = xdg_mime->string(),
                                 .args = {"default", kEntryName, kMimeType},
                                 .timeout = kXdgMimeLimit});
  if (!run) return velto::fail(run.error());
  if (run->timed_out) return velto::fail("xdg-mime default did not finish in time");
  if (run->exit_code != 0)
    return velto::fail("xdg-mime default failed (status " + std::to_string(run->exit_code) + "): " +
                       std::string(velto::trim(run->err)));
  return {};
}

fs::path app_program_beside_self() {
  std::error_code ec;
  // /proc/self/exe is a link to the running program. Resolving it gives the real folder, even when
  // the program was started through a symbolic link elsewhere.
  fs::path self = fs::canonical("/proc/self/exe", ec);
  // The caller gets an empty path when the link cannot be resolved, and must check for it. Whether
  // `app` exists is not tested here.
  if (ec) return {};
  return self.parent_path() / "app";
}

}  // namespace velto_app
