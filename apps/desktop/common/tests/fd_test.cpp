/*
 * Checks byte transfer through pipes and the opening of files beneath a folder, with real
 * descriptors and no mocks. The pipe tests push data through write_all and compare what comes out
 * at the other end, using threads where the data exceeds the pipe's capacity. The folder tests run
 * one table of paths through two open functions that must agree on both result and errno. Wherever
 * a test closes a write end itself, it then sets the field to -1, so the number is not closed a
 * second time.
 */
#include "velto/fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct Pipe {
  int read_fd = -1, write_fd = -1;
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    read_fd = fds[0];
    write_fd = fds[1];
  }
  ~Pipe() {
    close_read();
    if (write_fd >= 0) ::close(write_fd);
  }
  void close_read() {
    if (read_fd >= 0) ::close(read_fd);
    read_fd = -1;
  }
  // Returns at end of file or on an error, so the write end must be closed before this can finish.
  std::string read_all() {
    std::string out;
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(read_fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return out;
      out.append(buf, static_cast<size_t>(n));
    }
  }
};

// Bytes that tell each position apart, more than a pipe holds at once.
std::string payload(size_t size) {
  std::string s(size, '\0');
  // Since 7 and 26 share no factor, all 26 letters appear before the pattern repeats: a, h, o, v,
  // c and so on. A lost block of 4096 bytes shifts what follows by 14 places, so the comparison
  // notices it.
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + (i * 7) % 26);
  return s;
}

TEST(WriteAll, WritesMoreThanThePipeHolds) {
  Pipe p;
  const std::string data = payload(1 << 20);
  std::string received;
  // The reader has to run alongside write_all, which would otherwise block for good once the pipe
  // is full.
  std::jthread reader([&] { received = p.read_all(); });
  EXPECT_TRUE(velto::write_all(p.write_fd, data));
  ::close(p.write_fd);
  p.write_fd = -1;
  // Joining here, not in the destructor, makes received complete before it is compared.
  reader.join();
  EXPECT_EQ(received.size(), data.size());
  EXPECT_TRUE(received == data);
}

TEST(WriteAll, WritingNothingSucceeds) {
  Pipe p;
  EXPECT_TRUE(velto::write_all(p.write_fd, ""));
}

TEST(WriteAll, AClosedReaderFailsWithTheWritesCause) {
  // By default SIGPIPE ends the process; ignored, it lets the write fail with EPIPE instead.
  struct sigaction ignore{}, old{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &old);
  Pipe p;
  p.close_read();
  errno = 0;
  const bool written = velto::write_all(p.write_fd, "lost");
  // Saved at once, before later calls can change errno.
  const int cause = errno;
  EXPECT_FALSE(written);
  EXPECT_EQ(cause, EPIPE);
  ::sigaction(SIGPIPE, &old, nullptr);
}

TEST(WriteAll, KeepsWritingAfterASignalInterruptsIt) {
  // No SA_RESTART: a signal makes a blocked write return early or fail with EINTR.
  struct sigaction wake{}, old{};
  // An empty handler is enough: the default action of SIGUSR1 would end the process, and an
  // ignored signal would interrupt nothing.
  wake.sa_handler = [](int) {};
  ::sigaction(SIGUSR1, &wake, &old);
  Pipe p;
  const std::string data = payload(1 << 20);
  bool written = false;
  std::jthread writer([&] { written = velto::write_all(p.write_fd, data); });
  // With nobody reading, the writer blocks on the full pipe; the first signal ends a write
  // part way, the next ones meet writes that have moved nothing yet.
  for (int i = 0; i < 3; ++i) {
    std::this_thread::sleep_for(50ms);
    ::pthread_kill(writer.native_handle(), SIGUSR1);
  }
  std::string received;
  std::jthread reader([&] { received = p.read_all(); });
  // The order matters: the writer must finish before its descriptor is closed, and the reader sees
  // the end of the data only after that close.
  writer.join();
  ::close(p.write_fd);
  p.write_fd = -1;
  reader.join();
  EXPECT_TRUE(written);
  EXPECT_EQ(received.size(), data.size());
  EXPECT_TRUE(received == data);
  ::sigaction(SIGUSR1, &old, nullptr);
}

TEST(ReadAll, StopsAtTheLimit) {
  Pipe p;
  ASSERT_TRUE(velto::write_all(p.write_fd, "0123456789"));
  ::close(p.write_fd);
  p.write_fd = -1;
  // The first call must leave the other six bytes in the pipe, as the second call expects them.
  EXPECT_EQ(velto::read_all(p.read_fd, 4), "0123");
  EXPECT_EQ(velto::read_all(p.read_fd, 100), "456789");
}

// A folder tree of a test's own: a/b/file.txt, a link to a folder and one to the file, and
// the whole tree removed at the end.
class Beneath : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "velto-fd-XXXXXX").string();
    // mkdtemp replaces the X's in place, so root_ can take the path only afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    std::filesystem::create_directories(root_ / "in" / "a" / "b");
    std::filesystem::create_directories(root_ / "out");
    std::ofstream(root_ / "in" / "a" / "b" / "file.txt") << "inside";
    std::ofstream(root_ / "out" / "file.txt") << "outside";
    std::filesystem::create_directory_symlink(root_ / "in" / "a", root_ / "in" / "alias");
    std::filesystem::create_directory_symlink(root_ / "out", root_ / "in" / "a" / "up");
    std::filesystem::create_symlink(root_ / "in" / "a" / "b" / "file.txt", root_ / "in" / "a" / "b" / "link.txt");
    // Opened on "in", which makes its sibling "out" lie outside the folder under test.
    dir_ = ::open((root_ / "in").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir_, 0);
  }
  void TearDown() override {
    if (dir_ >= 0) ::close(dir_);
    std::filesystem::remove_all(root_);
  }

  std::filesystem::path root_;
  int dir_ = -1;
};

TEST_F(Beneath, NoLinkIsFollowedAndNothingOutsideIsReached) {
  struct Case {
    std::string path;
    int error;  // 0: opened, reading "inside"
  };
  // Links give ELOOP even when their target lies inside, and ".." gives EXDEV even when the path
  // would come back in.
  const std::vector<Case> cases = {
      {"a/b/file.txt", 0},       {"./a//b/./file.txt", 0}, {"alias/b/file.txt", ELOOP}, {"a/up/file.txt", ELOOP},
      {"a/b/link.txt", ELOOP},   {"a/../a/b/file.txt", EXDEV}, {"../out/file.txt", EXDEV},
      {(root_ / "out" / "file.txt").string(), EXDEV}, {"a/b/missing.txt", ENOENT}, {"a/b/file.txt/x", ENOTDIR},
      {"", ENOENT},
  };
  using Open = int (*)(int, std::string_view, int);
  for (auto [name, open] : {std::pair<const char*, Open>{"openat2", velto::open_beneath},
                            std::pair<const char*, Open>{"stepwise", velto::open_beneath_stepwise}}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(name) + " " + c.path);
      errno = 0;
      const int fd = open(dir_, c.path, O_RDONLY);
      if (c.error == 0) {
        ASSERT_GE(fd, 0) << std::strerror(errno);
        EXPECT_EQ(velto::read_all(fd), "inside");
        EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
        ::close(fd);
      } else {
        EXPECT_EQ(fd, -1);
        EXPECT_EQ(errno, c.error) << std::strerror(errno);
        if (fd >= 0) ::close(fd);
      }
    }
  }
}

}  // namespace
