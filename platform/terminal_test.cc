#include "platform/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace platform {
namespace {

// Reads of a pipe, timed.
struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() { EXPECT_EQ(pipe(fds), 0); }
  ~Pipe() {
    if (fds[0] >= 0) close(fds[0]);
    if (fds[1] >= 0) close(fds[1]);
  }
};

double SecondsOf(const std::function<void()>& fn) {
  const auto start = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                       start)
      .count();
}

TEST(ReadInputTest, DataTimeoutAndEndOfInput) {
  Pipe p;
  char buffer[16];
  EXPECT_EQ(ReadInput(p.fds[0], buffer, sizeof buffer, 20), 0);
  ASSERT_EQ(write(p.fds[1], "ab", 2), 2);
  EXPECT_EQ(ReadInput(p.fds[0], buffer, sizeof buffer, -1), 2);
  close(p.fds[1]);
  p.fds[1] = -1;
  EXPECT_EQ(ReadInput(p.fds[0], buffer, sizeof buffer, -1), -1);
}

// A socket left in non-blocking mode takes all of a long write as its
// reader drains it.
TEST(WriteAllTest, NonBlockingSocketTakesEverything) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  ASSERT_EQ(fcntl(pair[0], F_SETFL, fcntl(pair[0], F_GETFL) | O_NONBLOCK), 0);
  const std::string data(4 << 20, 'x');
  size_t received = 0;
  std::thread reader([&] {
    char chunk[65536];
    ssize_t n;
    while ((n = read(pair[1], chunk, sizeof chunk)) > 0) {
      received += static_cast<size_t>(n);
    }
  });
  EXPECT_TRUE(WriteAll(pair[0], data.data(), data.size()));
  close(pair[0]);
  reader.join();
  close(pair[1]);
  EXPECT_EQ(received, data.size());
}

// Runs last in its process: once SIGHUP has come, every read ends.
TEST(ReadInputTest, HangUpEndsAWaitingReadAndEveryLaterOne) {
  InstallHostSignalHandlers();
  Pipe p;
  char buffer[16];
  // The signal comes while the read waits...
  std::thread hang_up([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    kill(getpid(), SIGHUP);
  });
  int64_t result = 0;
  double took = SecondsOf(
      [&] { result = ReadInput(p.fds[0], buffer, sizeof buffer, 10000); });
  hang_up.join();
  EXPECT_EQ(result, -1);
  EXPECT_LT(took, 5.0);
  EXPECT_TRUE(HangUpSeen());
  // ...and a read that starts after it ends at once, data or not.
  ASSERT_EQ(write(p.fds[1], "ab", 2), 2);
  took = SecondsOf(
      [&] { result = ReadInput(p.fds[0], buffer, sizeof buffer, 10000); });
  EXPECT_EQ(result, -1);
  EXPECT_LT(took, 5.0);
}

}  // namespace
}  // namespace platform
