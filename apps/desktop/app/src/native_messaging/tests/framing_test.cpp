/*
 * Checks the message framing, a four-byte native length followed by a JSON body, in both
 * directions. Writing goes through a FrameWriter into a pipe whose other end the test reads;
 * reading takes prepared bytes from a file. The tests cover the exact bytes, the size limits each
 * way, damaged input, a closed reader and several threads sharing one writer. Where a thread reads
 * the pipe, the write end must be closed before joining it, since the end of the stream is what
 * stops it.
 */
#include "native_messaging/framing.h"

#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "frame_pipe.h"
#include "velto_testing/testing.h"

namespace {

using namespace velto_app::native_messaging;
using nm_testing::frame_bytes;
using nm_testing::Pipe;
using velto::Json;

// A file descriptor holding the given bytes, read from its start.
int fd_with(const velto_testing::TempDir& dir, const std::string& bytes) {
  // The name is reused, so a later call overwrites the file; the caller closes the descriptor. A
  // file, unlike an open pipe, reports its end at once, so a cut-short frame can't leave the
  // reader waiting.
  const auto path = dir.path() / "input";
  velto_testing::write_file(path, bytes);
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

TEST(Framing, WritesNativeLengthAndCompactSortedJson) {
  Pipe pipe;
  FrameWriter writer(pipe.write_fd);
  ASSERT_TRUE(write_framed(writer, Json{{"type", "pong"}, {"a", "é"}}));
  char buf[64];
  ssize_t n = ::read(pipe.read_fd, buf, sizeof buf);
  // The length counts bytes, not characters: "é" takes two in UTF-8, so the prefix holds 24 for
  // these 23 characters.
  const std::string body = R"({"a":"é","type":"pong"})";
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), frame_bytes(body));
}

TEST(Framing, OutgoingLimitIsTheBrowsers) {
  Pipe pipe;
  FrameWriter writer(pipe.write_fd);
  // A pipe buffers far less than the largest frame, so without a reader running alongside, the
  // write would block forever.
  std::thread drain([&] {
    char buf[65536];
    while (::read(pipe.read_fd, buf, sizeof buf) > 0) {
    }
  });
  EXPECT_TRUE(writer.write_text(std::string(kMaxOutgoingFrame, ' ')));
  EXPECT_FALSE(writer.write_text(std::string(kMaxOutgoingFrame + 1, ' ')));
  pipe.close_write();
  drain.join();

  // Writing to a pipe without a reader raises SIGPIPE, which would end the test process by
  // default. With the signal ignored the write fails instead, and the writer reports it as false.
  Pipe closed;
  closed.close_read();
  ::signal(SIGPIPE, SIG_IGN);
  EXPECT_FALSE(write_framed(FrameWriter(closed.write_fd), Json{{"type", "keepalive"}}));
}

TEST(Framing, ReadAcceptsOneByteTo64MiB) {
  velto_testing::TempDir dir;
  struct Case {
    std::string name;
    std::string bytes;
    std::optional<std::string> body;
  };
  // Unlike frame_bytes, this takes the length separately, so the prefix can disagree with the
  // body.
  auto with_length = [](uint32_t n, const std::string& rest) {
    return std::string(reinterpret_cast<const char*>(&n), 4) + rest;
  };
  // Damaged frames give nullopt, just like an ordinary end of input. "Body cut short" promises 10
  // bytes and delivers 4; "prefix cut short" has only 2 of the 4 length bytes.
  std::vector<Case> cases = {
      {"one byte", frame_bytes("1"), "1"},
      {"length zero", with_length(0, "{}"), std::nullopt},
      {"above 64 MiB", with_length(kMaxIncomingFrame + 1, "{}"), std::nullopt},
      {"body cut short", with_length(10, "{\"a\""), std::nullopt},
      {"prefix cut short", std::string("\x05\x00", 2), std::nullopt},
      {"empty input", "", std::nullopt},
  };
  for (const auto& c : cases) {
    int fd = fd_with(dir, c.bytes);
    EXPECT_EQ(read_frame(fd), c.body) << c.name;
    ::close(fd);
  }
  // The largest accepted frame.
  std::string big = with_length(kMaxIncomingFrame, std::string(kMaxIncomingFrame, 'x'));
  int fd = fd_with(dir, big);
  // Drops the test's own 64 MiB copy before read_frame builds another.
  big.clear();
  auto body = read_frame(fd);
  ::close(fd);
  ASSERT_TRUE(body);
  EXPECT_EQ(body->size(), kMaxIncomingFrame);
}

TEST(Framing, ConcurrentWritersNeverInterleave) {
  Pipe pipe;
  FrameWriter writer(pipe.write_fd);
  constexpr int kThreads = 4, kEach = 200;
  std::vector<std::string> seen;
  // The loop stops at the first frame that fails to parse as well as at the end of the stream, so
  // mixed-up bytes would show as a count below 4 × 200 = 800.
  std::thread reader([&] {
    while (auto frame = nm_testing::next_frame(pipe.read_fd)) seen.push_back((*frame)["id"].get<std::string>());
  });
  {
    // Leaving this scope joins the writers, so the pipe is closed only after their last frame.
    std::vector<std::jthread> writers;
    for (int t = 0; t < kThreads; ++t)
      writers.emplace_back([&, t] {
        const std::string pad(3000, 'p');
        for (int i = 0; i < kEach; ++i)
          write_framed(writer, Json{{"id", std::to_string(t) + ":" + std::to_string(i)}, {"pad", pad}});
      });
  }
  pipe.close_write();
  reader.join();
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kEach));
  // As many different ids as frames: none arrived twice, so with the count above each of the 800
  // came through once.
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), seen.size());
}

}  // namespace
