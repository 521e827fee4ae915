/*
 * Checks how the native host is registered with browsers: where manifests go, what the manifest
 * and the launcher script contain, and which input is refused. Installing writes the launcher
 * whether or not a browser is found, then a manifest for each browser folder it can use, and the
 * installation counts as present only with both. The tests steer it through environment variables,
 * an override for the executable and the working directory, which belong to the whole process and
 * are put back afterwards.
 */
#include "native_messaging/install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "velto/process.h"
#include "velto_testing/testing.h"

namespace {

namespace fs = std::filesystem;
using namespace velto_app::native_messaging;
using velto::Json;
using velto_testing::read_file;
using velto_testing::ScopedEnv;
using velto_testing::TestHome;
using velto_testing::write_file;

// Has the form an extension id must have, 32 letters from a to p. The refused ids further down are
// small changes of it.
constexpr const char* kId = "kojmdnbiafhelpcgokjnpamcbdiefhgl";

// Gives 0 when the file cannot be examined, so expecting 0700 also checks that it exists. The mask
// keeps the set-id and sticky bits, which would make the comparison fail.
unsigned mode_of(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// The test's home with the browser folders a case names; XDG_CONFIG_HOME in the test's
// folder unless a case leaves it unset.
struct Browsers {
  // Without xdg the variable is removed and not just left alone, so a value from the developer's
  // own session cannot reach the test.
  explicit Browsers(bool xdg)
      : config(xdg ? home.root() / "xdg" : home.home() / ".config"),
        xdg_env("XDG_CONFIG_HOME", xdg ? std::optional<std::string>(config.string()) : std::nullopt) {}
  fs::path mac(const std::string& f) const { return home.home() / "Library" / "Application Support" / f; }
  // The order of these members matters: config is computed from home, and xdg_env from config.
  TestHome home;
  fs::path config;
  ScopedEnv xdg_env;
};

TEST(HostInstallation, BrowserFoldersDecideWhereManifestsGoAndWhatTheAnswerSays) {
  struct Case {
    const char* name;
    bool xdg;
    std::vector<std::string> mac;       // folders under Library/Application Support
    std::vector<std::string> config;    // folders under the configuration folder
    std::vector<std::string> blocked;   // browser folders whose NativeMessagingHosts is a file
    std::vector<std::string> want_manifests;  // relative to the home, or to the config folder with "cfg:"
    bool want_ok;
    std::string want_error_tail;  // after "Tried: "; "*" for the one blocked failure
  };
  // The manifests are listed in the order the answer must name them, which differs from the order
  // in which the folders are created. A blocked browser beside a usable one does not spoil the
  // result; it is an error only when no browser is left.
  const std::vector<Case> cases = {
      {"nothing installed", true, {}, {}, {}, {}, false, "no Chromium-family browser detected"},
      {"chrome and arc, arc blocked", true, {"Google/Chrome", "Arc"}, {}, {"Arc"},
       {"Library/Application Support/Google/Chrome"}, true, ""},
      {"both arc folders", true, {"Arc/User Data", "Arc"}, {}, {},
       {"Library/Application Support/Arc/User Data", "Library/Application Support/Arc"}, true, ""},
      {"every linux browser, in table order", true, {"Vivaldi"},
       {"vivaldi", "chromium", "google-chrome", "microsoft-edge", "BraveSoftware/Brave-Browser"}, {},
       {"Library/Application Support/Vivaldi", "cfg:google-chrome", "cfg:chromium", "cfg:BraveSoftware/Brave-Browser",
        "cfg:vivaldi", "cfg:microsoft-edge"},
       true, ""},
      {"~/.config without XDG_CONFIG_HOME", false, {}, {"chromium"}, {}, {"cfg:chromium"}, true, ""},
      {"the only browser blocked", true, {}, {"chromium"}, {"chromium"}, {}, false, "*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Browsers b(c.xdg);
    std::vector<fs::path> browsers;
    for (const auto& f : c.mac) browsers.push_back(b.mac(f));
    for (const auto& f : c.config) browsers.push_back(b.config / f);
    for (const auto& f : browsers) fs::create_directories(f);
    for (const auto& f : c.blocked) {
      // A blocked name stands without its root, so it is looked up among the configuration folders
      // first and otherwise taken as one under Application Support.
      const fs::path folder = std::find(c.config.begin(), c.config.end(), f) != c.config.end() ? b.config / f : b.mac(f);
      write_file(folder / "NativeMessagingHosts", "not a folder");
    }

    auto r = install_manifest(kId);
    const fs::path script = b.home.velto_home() / "bin" / "velto-native-host";
    EXPECT_EQ(mode_of(script), 0700u);  // written whatever the browsers; its owner alone runs it
    std::vector<std::string> want_paths;
    for (const auto& m : c.want_manifests) {
      // Dropping the four characters of "cfg:" turns "cfg:chromium" into the chromium folder under
      // the configuration folder; other entries are taken from the home.
      fs::path dir = m.starts_with("cfg:") ? b.config / m.substr(4) : b.home.home() / m;
      want_paths.push_back((dir / "NativeMessagingHosts" / "com.velto.bridge.json").string());
    }
    if (c.want_ok) {
      ASSERT_TRUE(r) << r.error();
      std::string want = "Installed native messaging host in " + std::to_string(want_paths.size()) + " browser(s):";
      for (const auto& p : want_paths) want += "\n  " + p;
      // The whole answer is compared, so a browser that was skipped because it is blocked must not
      // be mentioned.
      EXPECT_EQ(*r, want + "\n  script: " + script.string());
      for (const auto& p : want_paths) EXPECT_TRUE(fs::exists(p)) << p;
    } else {
      ASSERT_FALSE(r);
      const std::string head = "No browser found to register the native host in. Tried: ";
      if (c.want_error_tail == "*") {
        // Only the start is fixed here, because the system's own error text follows the path.
        EXPECT_TRUE(r.error().starts_with(head + (b.config / "chromium" / "NativeMessagingHosts").string() + ": "))
            << r.error();
      } else {
        EXPECT_EQ(r.error(), head + c.want_error_tail);
      }
    }
    EXPECT_EQ(is_installed(), c.want_ok);
    EXPECT_EQ(native_messaging_status(), (Json{{"installed", c.want_ok}}));
    if (c.want_ok) {
      fs::remove(script);  // a manifest without its launcher is no installation
      EXPECT_FALSE(is_installed());
    }
  }
}

TEST(HostInstallation, ManifestHasFiveMembersPrettyWithoutFinalLineFeed) {
  Browsers b(true);
  fs::create_directories(b.config / "chromium");
  ASSERT_TRUE(install_manifest(kId));
  const std::string text = read_file(b.config / "chromium" / "NativeMessagingHosts" / "com.velto.bridge.json");
  // The manifest holds the base with its links resolved, so the expected path is made canonical
  // too; a temporary folder may lie behind a link.
  const fs::path script = fs::canonical(b.home.velto_home()) / "bin" / "velto-native-host";
  EXPECT_EQ(text, "{\n"
                  "  \"allowed_origins\": [\n"
                  "    \"chrome-extension://kojmdnbiafhelpcgokjnpamcbdiefhgl/\"\n"
                  "  ],\n"
                  "  \"description\": \"Velto — multi-platform conversation bridge\",\n"
                  "  \"name\": \"com.velto.bridge\",\n"
                  "  \"path\": \"" + script.string() + "\",\n"
                  "  \"type\": \"stdio\"\n"
                  "}");
}

// The launcher through the real shell: a stand-in executable writes down what it got.
TEST(HostInstallation, LauncherRunsTheExecutableWithTheExactBaseWhateverItsCharacters) {
  // The first base holds a quote, a dollar sign, backticks and a backslash, which a shell would
  // act on inside double quotes. The second puts an equals sign in the program's path, which the
  // env command would take for a variable setting.
  struct Case {
    std::string base_name;  // under the test's folder; relative ones are taken from the working folder
    std::string exe_dir;
    bool relative;
  };
  const std::vector<Case> cases = {
      {"ba\"se $HOME `id` \\n", "bin dir", false},
      {"plain", "with=equals", false},
      {"rel base", "exe", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base_name);
    TestHome home;
    const fs::path exe = home.root() / c.exe_dir / "fake app";
    // Writes VELTO_HOME and then each argument on a line of its own to a file beside itself, so a
    // split or lost argument shows.
    write_file(exe, "#!/bin/sh\nprintf '%s\\n' \"$VELTO_HOME\" \"$@\" > \"$(dirname \"$0\")/out\"\n");
    fs::permissions(exe, fs::perms::owner_all);
    set_host_executable(exe);
    const fs::path cwd = fs::current_path();
    // A relative base is resolved against this folder during the install. The old folder is back
    // before the launcher runs, so the script has to hold the absolute path.
    fs::current_path(home.root());
    ScopedEnv base_env("VELTO_HOME", c.relative ? c.base_name : (home.root() / c.base_name).string());
    auto r = install_manifest(kId);
    fs::current_path(cwd);
    set_host_executable({});
    ASSERT_FALSE(r) << "no browser: still an error";

    const fs::path script = home.root() / c.base_name / "bin" / "velto-native-host";
    auto run = velto::run_process({script.string(), {"chrome-extension://x/", "two words"}, std::nullopt,
                                   std::chrono::seconds(20)});
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->exit_code, 0) << run->err;
    // VELTO_HOME is still the relative text in the test's environment in the last case, so the
    // launcher must replace it. The flag comes before the browser's arguments, and "two words"
    // stays one argument.
    EXPECT_EQ(read_file(exe.parent_path() / "out"), fs::canonical(home.root() / c.base_name).string() +
                                                         "\n--native-messaging\nchrome-extension://x/\ntwo words\n");
  }
}

// Without an override the launcher names `app` in this program's folder: in desktop mode
// the running program is the window's, which has no host of its own to offer.
TEST(HostInstallation, LauncherNamesTheAppProgramBesideTheRunningOne) {
  TestHome home;
  ASSERT_FALSE(install_manifest(kId)) << "no browser: still an error";
  const fs::path script = home.velto_home() / "bin" / "velto-native-host";
  const fs::path app = fs::canonical("/proc/self/exe").parent_path() / "app";
  // The expected text comes from launcher_script itself, so this checks which base and program are
  // passed to it; the test above covers the script's behaviour.
  EXPECT_EQ(read_file(script), launcher_script(fs::canonical(home.velto_home()).native(), app.native()));
  EXPECT_EQ(mode_of(script), 0700u);
}

TEST(HostInstallation, RefusedIdsAndPathsWriteNothing) {
  TestHome home;
  // In order: empty, 31 letters, 33 letters, a capital, a letter beyond p, and characters that
  // would form a path.
  for (const std::string id : {"", "kojmdnbiafhelpcgokjnpamcbdiefhg", "kojmdnbiafhelpcgokjnpamcbdiefhglk",
                               "Kojmdnbiafhelpcgokjnpamcbdiefhgl", "qojmdnbiafhelpcgokjnpamcbdiefhgl",
                               "kojmdnbiafhelpcgokjnpamcbdief/../"}) {
    auto r = setup_native_messaging(id);
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error(), "Invalid extension id: expected 32 letters a to p") << id;
  }
  // The id is checked before anything is written, so not even the launcher's folder exists.
  EXPECT_FALSE(fs::exists(home.velto_home() / "bin"));

  // A base directory that is not text cannot go into the script.
  ScopedEnv no_base("VELTO_HOME", std::nullopt);
  // With VELTO_HOME unset the base comes from HOME. The byte 0xFF cannot occur in UTF-8, so this
  // path exists for the file system but not as text.
  ScopedEnv odd_home("HOME", (home.root() / "h\xff").string());
  auto r = setup_native_messaging(kId);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to write host script: path is not valid UTF-8");
  EXPECT_FALSE(fs::exists(home.root() / "h\xff" / ".velto" / "bin" / "velto-native-host"));
}

}  // namespace
