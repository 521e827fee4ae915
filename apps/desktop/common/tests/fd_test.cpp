#include "velto/fd.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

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
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + (i * 7) % 26);
  return s;
}

TEST(WriteAll, WritesMoreThanThePipeHolds) {
  Pipe p;
  const std::string data = payload(1 << 20);
  std::string received;
  std::jthread reader([&] { received = p.read_all(); });
  EXPECT_TRUE(velto::write_all(p.write_fd, data));
  ::close(p.write_fd);
  p.write_fd = -1;
  reader.join();
  EXPECT_EQ(received.size(), data.size());
  EXPECT_TRUE(received == data);
}

TEST(WriteAll, WritingNothingSucceeds) {
  Pipe p;
  EXPECT_TRUE(velto::write_all(p.write_fd, ""));
}

TEST(WriteAll, AClosedReaderFailsWithTheWritesCause) {
  struct sigaction ignore{}, old{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &old);
  Pipe p;
  p.close_read();
  errno = 0;
  const bool written = velto::write_all(p.write_fd, "lost");
  const int cause = errno;
  EXPECT_FALSE(written);
  EXPECT_EQ(cause, EPIPE);
  ::sigaction(SIGPIPE, &old, nullptr);
}

TEST(WriteAll, KeepsWritingAfterASignalInterruptsIt) {
  // No SA_RESTART: a signal makes a blocked write return early or fail with EINTR.
  struct sigaction wake{}, old{};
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
  writer.join();
  ::close(p.write_fd);
  p.write_fd = -1;
  reader.join();
  EXPECT_TRUE(written);
  EXPECT_EQ(received.size(), data.size());
  EXPECT_TRUE(received == data);
  ::sigaction(SIGUSR1, &old, nullptr);
}

}  // namespace
