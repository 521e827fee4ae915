/*
 * Plays both sides of the single-instance hand-over in one process. A claim on a socket path in a
 * temporary folder yields the listener, and a later claim on the same path yields AlreadyRunning
 * with the outcome of the delivery. Where the second launch needs an answer, its claim runs on
 * another thread while the test thread polls the listener's descriptor and accepts. Raw Unix
 * sockets stand in for a dead instance and a silent peer.
 */
#include "platform/single_instance.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <future>

#include "velto_testing/testing.h"

namespace {

using namespace velto_app::platform;
using velto_testing::ScopedEnv;
using velto_testing::TempDir;

// A short folder of our own: socket paths are limited to about 100 bytes.
struct RunDir {
  TempDir dir;
  fs::path socket() const { return dir.path() / "run" / "instance.sock"; }
};

// Claims with an empty launch and expects to be the first instance. The listener is moved out to
// the caller, whose scope then decides when it is destroyed.
InstanceListener claim_listener(const fs::path& socket) {
  auto claimed = claim_instance(socket, {});
  EXPECT_TRUE(claimed) << claimed.error();
  EXPECT_TRUE(std::holds_alternative<InstanceListener>(*claimed));
  return std::move(std::get<InstanceListener>(*claimed));
}

TEST(SingleInstance, SecondLaunchHandsItsArgumentsToTheFirst) {
  RunDir run;
  auto first = claim_listener(run.socket());
  struct stat st{};
  ASSERT_EQ(::stat(run.socket().parent_path().c_str(), &st), 0);
  // RunDir only names the "run" folder, so the claim itself created it. The mask drops the
  // file-type bits and leaves the permissions: the owner's alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The second claim waits for an acknowledgement that comes from accept_launch below, so it
  // cannot run on this thread.
  auto second = std::async(std::launch::async, [&] {
    return claim_instance(run.socket(), {{"app", "velto://open?x=1"}, "/home/ann"});
  });
  // Accepting with nothing pending is an error, so the test first waits up to five seconds for the
  // connection.
  pollfd p{first.fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 5000), 1);
  auto launch = first.accept_launch();
  ASSERT_TRUE(launch) << launch.error();
  EXPECT_EQ(launch->args, (std::vector<std::string>{"app", "velto://open?x=1"}));
  EXPECT_EQ(launch->cwd, "/home/ann");
  auto result = second.get();
  ASSERT_TRUE(result) << result.error();
  ASSERT_TRUE(std::holds_alternative<AlreadyRunning>(*result));
  EXPECT_TRUE(std::get<AlreadyRunning>(*result).acknowledged);
}

TEST(SingleInstance, ALinkPastTheLimitIsRefusedByTheSecondLaunchNotTimedOut) {
  RunDir run;
  auto first = claim_listener(run.socket());
  struct Case {
    std::size_t link_size;
    bool delivered;
  };
  // The message adds the program name, the folder and the JSON around them to the link.
  for (const Case c : {Case{kMaxLaunchMessage - 100, true}, Case{kMaxLaunchMessage, false}}) {
    // The scheme and "connect/" take 16 characters, so the link is exactly link_size long. At
    // kMaxLaunchMessage the link alone fills the limit and the JSON around it goes past; 100 less
    // leaves room for that.
    const std::string link = "velto://connect/" + std::string(c.link_size - 16, 'x');
    auto second = std::async(std::launch::async, [&] {
      return claim_instance(run.socket(), {{"app", link}, "/"}, std::chrono::seconds(20));
    });
    pollfd p{first.fd(), POLLIN, 0};
    // The refused launch must connect too: the listener has to become readable in both cases.
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    auto launch = first.accept_launch();
    auto result = second.get();
    ASSERT_TRUE(result) << result.error();
    ASSERT_TRUE(std::holds_alternative<AlreadyRunning>(*result));
    const auto& running = std::get<AlreadyRunning>(*result);
    if (c.delivered) {
      ASSERT_TRUE(launch) << launch.error();
      ASSERT_EQ(launch->args.size(), 2u);
      EXPECT_EQ(launch->args[1], link);
      EXPECT_TRUE(running.acknowledged);
      EXPECT_EQ(running.refused, "");
    } else {
      EXPECT_FALSE(running.acknowledged);
      EXPECT_EQ(running.refused, "link too long");
      if (launch) EXPECT_TRUE(launch->args.empty());  // nothing of the link arrived
    }
  }
}

TEST(SingleInstance, ABusyInstanceStillTakesTheLaunch) {
  RunDir run;
  auto first = claim_listener(run.socket());  // never accepts: its main thread is busy
  auto start = std::chrono::steady_clock::now();
  // The kernel completes the connection from the listen backlog without an accept. Only the answer
  // is missing, and the claim stops waiting for it after 300 ms.
  auto second = claim_instance(run.socket(), {{"app"}, "/"}, std::chrono::milliseconds(300));
  ASSERT_TRUE(second) << second.error();
  ASSERT_TRUE(std::holds_alternative<AlreadyRunning>(*second));
  EXPECT_FALSE(std::get<AlreadyRunning>(*second).acknowledged);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

TEST(SingleInstance, SocketOfADeadInstanceIsReplacedAndRemovedAtTheEnd) {
  RunDir run;
  fs::create_directories(run.socket().parent_path());
  fs::permissions(run.socket().parent_path(), fs::perms::owner_all, fs::perm_options::replace);
  {
    // An instance that died: its socket file stays, nobody listens.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, run.socket().c_str());
    // Binding creates the socket file, and closing the descriptor does not remove it. As listen
    // was not called, a later connect is refused.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  {
    // The inner scope destroys the listener, which must take the socket file with it.
    auto listener = claim_listener(run.socket());
    EXPECT_TRUE(fs::exists(run.socket()));
  }
  EXPECT_FALSE(fs::exists(run.socket()));
}

TEST(SingleInstance, AFolderOthersCanWriteIsRefused) {
  RunDir run;
  // The folder exists before the claim, so the claim meets mode 0777 instead of making a private
  // folder itself.
  fs::create_directories(run.socket().parent_path());
  ::chmod(run.socket().parent_path().c_str(), 0777);
  auto claimed = claim_instance(run.socket(), {});
  ASSERT_FALSE(claimed);
  EXPECT_NE(claimed.error().find("not private"), std::string::npos) << claimed.error();
}

TEST(SingleInstance, AcceptWithoutALaunchOrASilentPeerIsAnErrorNotAHang) {
  RunDir run;
  auto listener = claim_listener(run.socket());
  EXPECT_FALSE(listener.accept_launch());  // nothing pending

  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, run.socket().c_str());
  // This connect succeeds before any accept, so one thread can play both sides.
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  auto start = std::chrono::steady_clock::now();
  auto launch = listener.accept_launch();  // connected, but never sends or closes
  EXPECT_FALSE(launch);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  ::close(fd);
}

TEST(SingleInstance, SocketPathFollowsTheRuntimeFolder) {
  {
    ScopedEnv env("XDG_RUNTIME_DIR", "/run/user/1000");
    EXPECT_EQ(instance_socket_path(), fs::path("/run/user/1000/velto/instance.sock"));
  }
  ScopedEnv env("XDG_RUNTIME_DIR", std::nullopt);
  EXPECT_EQ(instance_socket_path(), fs::path("/tmp/velto-" + std::to_string(::getuid()) + "/instance.sock"));
}

}  // namespace
