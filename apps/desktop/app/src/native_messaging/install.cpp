#include "native_messaging/install.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "bridge_files/bridge_files.h"
#include "paths.h"
#include "velto/home.h"
#include "velto/private_files.h"
#include "velto/text.h"

namespace velto_app::native_messaging {

using velto::fail;
using velto::Result;

namespace {

constexpr std::array kMacBrowserFolders = {
    "Google/Chrome",        "Google/Chrome Beta",    "Google/Chrome Canary",
    "Google/Chrome Dev",    "Chromium",              "BraveSoftware/Brave-Browser",
    "BraveSoftware/Brave-Browser-Beta", "Microsoft Edge", "Microsoft Edge Beta",
    "Vivaldi",              "Arc/User Data",         "Arc",
    "company.thebrowser.dia"};
// The same browsers' folders on this system, under the XDG configuration folder.
constexpr std::array kConfigBrowserFolders = {"google-chrome", "chromium", "BraveSoftware/Brave-Browser", "vivaldi",
                                              "microsoft-edge"};

constexpr const char* kManifestFile = "com.velto.bridge.json";

std::mutex executable_mutex;
fs::path executable_override;

// Absolute, with links resolved as far as the path exists.
fs::path settled(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  if (ec) return p;
  fs::path canon = fs::weakly_canonical(abs, ec);
  return ec ? abs.lexically_normal() : canon;
}

Result<fs::path> host_executable() {
  {
    std::lock_guard g(executable_mutex);
    if (!executable_override.empty()) return settled(executable_override);
  }
  // `app`, not this process's own program: in desktop mode that is the window's program,
  // which `app` became.
  std::error_code ec;
  fs::path self = fs::canonical("/proc/self/exe", ec);
  if (ec) return fail("cannot determine the application's executable: " + ec.message());
  return self.parent_path() / kHostProgram;
}

// Between double quotes, with the characters the shell still reads there escaped.
std::string shell_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '$' || c == '`' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

fs::path config_home(const fs::path& home) {
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) return fs::path(x);
  return home / ".config";
}

bool exists_quietly(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

}  // namespace

fs::path host_script_path() { return velto_home() / "bin" / "velto-native-host"; }

std::vector<fs::path> manifest_dirs() {
  std::vector<fs::path> out;
  auto home = velto::user_home_dir();
  if (!home) return out;
  auto add = [&](const fs::path& browser) {
    if (exists_quietly(browser)) out.push_back(browser / "NativeMessagingHosts");
  };
  const fs::path support = *home / "Library" / "Application Support";
  for (const char* f : kMacBrowserFolders) add(support / f);
  const fs::path config = config_home(*home);
  for (const char* f : kConfigBrowserFolders) add(config / f);
  return out;
}

void set_host_executable(fs::path path) {
  std::lock_guard g(executable_mutex);
  executable_override = std::move(path);
}

std::string launcher_script(std::string_view base, std::string_view executable) {
  // VELTO_HOME set on a line of its own: `env NAME=…` would take an executable path
  // containing "=" for another assignment.
  return fmt::format(
      "#!/bin/bash\n"
      "# Velto native messaging host (VELTO_HOME baked in for the Chrome-spawned helper)\n"
      "export VELTO_HOME={}\n"
      "exec {} --native-messaging \"$@\"\n",
      shell_quoted(base), shell_quoted(executable));
}

velto::Json host_manifest(std::string_view extension_id, std::string_view launcher) {
  return velto::Json{{"allowed_origins", velto::Json::array({fmt::format("chrome-extension://{}/", extension_id)})},
                     {"description", "Velto — multi-platform conversation bridge"},
                     {"name", kHostName},
                     {"path", launcher},
                     {"type", "stdio"}};
}

Result<std::string> install_manifest(std::string_view extension_id) {
  // 1. The launcher's folder; bin/ lies in the private base directory and is private too.
  const fs::path script = settled(host_script_path());
  const fs::path folder = script.parent_path();
  if (std::error_code ec = velto::create_private_directories(folder))
    return fail(fmt::format("Failed to create {}: {}", folder.string(), ec.message()));

  // 2. Both paths go into the script and the manifest, so both must be text.
  auto executable = host_executable();
  if (!executable) return fail("Failed to write host script: " + executable.error());
  const fs::path base = settled(velto_home());
  if (!velto::is_valid_utf8(base.native()) || !velto::is_valid_utf8(executable->native()) ||
      !velto::is_valid_utf8(script.native()))
    return fail(std::string("Failed to write host script: path is not valid UTF-8"));

  // 3-4. The script, whole, then its mode; into bin/ only when that is a folder of its own.
  // Not the settled path: that has a link there resolved already.
  auto bin = bridge_files::open_kept_folder(host_script_path().parent_path());
  if (!bin) return fail("Failed to write host script: " + bin.error());
  const std::string name = script.filename().native();
  if (auto w = bridge_files::write_file_atomic(*bin, name, launcher_script(base.native(), executable->native())); !w)
    return fail("Failed to write host script: " + w.error());
  // Only its owner runs it: the browser, started by the same user.
  if (::fchmodat(bin->fd.fd, name.c_str(), 0700, 0) != 0)
    return fail(std::string("Failed to chmod: ") + std::strerror(errno));

  // 5-6. One manifest text, into every browser's folder.
  const std::string manifest = bridge_files::pretty_text(host_manifest(extension_id, script.native()));
  std::vector<std::string> installed;
  std::vector<std::string> failures;
  for (const fs::path& dir : manifest_dirs()) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
      failures.push_back(fmt::format("{}: {}", dir.string(), ec.message()));
      continue;
    }
    const fs::path file = dir / kManifestFile;
    if (auto w = bridge_files::write_file_atomic(file, manifest); !w) {
      failures.push_back(fmt::format("{}: {}", file.string(), w.error()));
      continue;
    }
    installed.push_back(file.string());
  }

  // 7. The summary, or every browser's failure.
  if (installed.empty()) {
    return fail("No browser found to register the native host in. Tried: " +
                (failures.empty() ? std::string("no Chromium-family browser detected") : fmt::format("{}", fmt::join(failures, "; "))));
  }
  return fmt::format("Installed native messaging host in {} browser(s):\n  {}\n  script: {}", installed.size(),
                     fmt::join(installed, "\n  "), script.string());
}

bool is_installed() {
  if (!exists_quietly(host_script_path())) return false;
  for (const fs::path& dir : manifest_dirs())
    if (exists_quietly(dir / kManifestFile)) return true;
  return false;
}

Result<std::string> setup_native_messaging(const std::string& extension_id) {
  const bool valid = extension_id.size() == 32 &&
                     std::all_of(extension_id.begin(), extension_id.end(), [](char c) { return c >= 'a' && c <= 'p'; });
  if (!valid) return fail(std::string("Invalid extension id: expected 32 letters a to p"));
  return install_manifest(extension_id);
}

velto::Json native_messaging_status() { return velto::Json{{"installed", is_installed()}}; }

}  // namespace velto_app::native_messaging
