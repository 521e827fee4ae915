// `app` as the browser starts it: the host must not load the window toolkit, and desktop
// mode needs the window's program beside it.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/core.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "native_messaging/tests/frame_pipe.h"
#include "velto_testing/testing.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using nm_testing::Pipe;

// The test keeps the write end of `in` and the read ends of `out` and `err`; start() hands the
// opposite ends to the program.
struct Child {
  pid_t pid = -1;
  Pipe in, out, err;
};

// Starts the program with the arguments, its standard streams on pipes.
void start(Child& c, const fs::path& program, std::vector<std::string> args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, c.in.read_fd, 0);
  posix_spawn_file_actions_adddup2(&actions, c.out.write_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, c.err.write_fd, 2);
  // The child must not keep the test's ends. If it held the write end of its own input, it would
  // never see end of file when the test closes that pipe.
  for (int fd : {c.in.write_fd, c.out.read_fd, c.err.read_fd}) posix_spawn_file_actions_addclose(&actions, fd);
  // posix_spawn wants mutable strings and a null at the end, which is why `args` is taken by value
  // and its buffers are used directly.
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // posix_spawn returns the error number itself, so zero means started. ASSERT_EQ needs a void
  // function, hence the Child filled in by reference.
  ASSERT_EQ(posix_spawn(&c.pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // Drops the parent's copies of the child's ends. With a write end still open here, read_all
  // would never reach end of file.
  c.in.close_read();
  c.out.close_write();
  c.err.close_write();
}

// Folds both endings into one number: an exit gives its code, a signal 128 plus its number
// (SIGKILL, 9, gives 137), and a failed wait -1.
int wait_exit(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Blocks until every write end of the pipe is closed, which normally means until the program has
// exited.
std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  return out;
}

TEST(HostMode, MapsNoWindowToolkit) {
  velto_testing::TestHome home;
  Child c;
  start(c, VELTO_APP, {"--native-messaging"});
  const std::string ping = nm_testing::frame_bytes(R"({"type":"ping"})");
  ASSERT_EQ(::write(c.in.write_fd, ping.data(), ping.size()), static_cast<ssize_t>(ping.size()));
  // An answer means the loader is done: every library the host will ever map is mapped.
  auto pong = nm_testing::next_frame(c.out.read_fd, std::chrono::seconds(30));
  ASSERT_TRUE(pong) << read_all(c.err.read_fd);
  EXPECT_EQ((*pong)["type"], "pong");

  // Has to be read while the host is still running, so its input is closed only after the checks.
  std::ifstream maps(fmt::format("/proc/{}/maps", c.pid));
  std::stringstream text;
  text << maps.rdbuf();
  // An empty text would let all the searches below pass without proving anything.
  ASSERT_FALSE(text.str().empty());
  // These are name prefixes matched anywhere in the map, so the library's version suffix does not
  // matter.
  for (const char* toolkit : {"libgtk", "libgdk", "libwebkit2gtk", "libjavascriptcoregtk", "libayatana",
                              "libappindicator", "libgst", "libsoup", "libcairo", "libX11"})
    EXPECT_EQ(text.str().find(toolkit), std::string::npos) << toolkit << " is mapped by the host";

  c.in.close_write();
  EXPECT_EQ(wait_exit(c.pid), 0);
}

// A launcher written by an older build runs the window's program with the switch: that
// program hands over to `app` beside it, which answers.
TEST(HostMode, TheWindowProgramAskedForTheHostBecomesApp) {
  const fs::path desktop = fs::path(VELTO_APP).parent_path() / "velto-desktop";
  if (::access(desktop.c_str(), X_OK) != 0) GTEST_SKIP() << "no window program in this build";
  velto_testing::TestHome home;
  // The second row puts an extension origin before the switch, so the switch must be recognised
  // when it is not the first argument.
  for (const std::vector<std::string> args : {std::vector<std::string>{"--native-messaging"},
                                              {"chrome-extension://kojmdnbiafhelpcgokjnpamcbdiefhgl/", "--native-messaging"}}) {
    SCOPED_TRACE(args.back());
    Child c;
    start(c, desktop, args);
    const std::string ping = nm_testing::frame_bytes(R"({"type":"ping"})");
    ASSERT_EQ(::write(c.in.write_fd, ping.data(), ping.size()), static_cast<ssize_t>(ping.size()));
    auto pong = nm_testing::next_frame(c.out.read_fd, std::chrono::seconds(30));
    ASSERT_TRUE(pong) << read_all(c.err.read_fd);
    EXPECT_EQ((*pong)["type"], "pong");
    std::error_code ec;
    // The pid is still the one spawned, so finding `app` behind it shows that the process replaced
    // itself instead of starting a child. The link holds a resolved path, hence canonical(). If
    // reading it fails, the path is empty and the comparison fails without throwing.
    EXPECT_EQ(fs::read_symlink(fmt::format("/proc/{}/exe", c.pid), ec), fs::canonical(VELTO_APP));
    c.in.close_write();
    EXPECT_EQ(wait_exit(c.pid), 0);
  }
}

TEST(HostMode, DesktopModeWithoutTheWindowProgramSaysWhy) {
  velto_testing::TestHome home;
  const fs::path lone = home.root() / "lone" / "app";
  fs::create_directories(lone.parent_path());
  // Copied into a folder of its own, so no window program stands beside it.
  fs::copy_file(VELTO_APP, lone);
  Child c;
  start(c, lone, {});
  c.in.close_write();
  // Drained before the wait: a program blocked on a full error pipe would never exit.
  const std::string err = read_all(c.err.read_fd);
  EXPECT_EQ(wait_exit(c.pid), 1);
  EXPECT_NE(err.find("cannot start the desktop program"), std::string::npos) << err;
  EXPECT_NE(err.find("velto-desktop"), std::string::npos) << err;
}

}  // namespace
