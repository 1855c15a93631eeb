#include "harbex/node/limited_connection.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "gtest/gtest.h"
#include "harbex/connection/fd_connection.h"
#include "platform/terminal.h"

namespace harbex {
namespace {

// The node's end of a socket pair as a plain connection; the test is the
// caller on the other end.
class LimitedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    node_fd_ = fds[0];
    caller_ = fds[1];
    inner_ = std::make_unique<FdConnection>(node_fd_, node_fd_);
  }
  void TearDown() override {
    close(node_fd_);
    close(caller_);
  }
  // What reached the caller so far.
  std::string Screen() {
    struct pollfd p = {caller_, POLLIN, 0};
    while (poll(&p, 1, 0) > 0) {
      char chunk[1024];
      ssize_t n = read(caller_, chunk, sizeof chunk);
      if (n <= 0) break;
      screen_.append(chunk, static_cast<size_t>(n));
    }
    return screen_;
  }
  void Type(const std::string& keys) {
    ASSERT_EQ(write(caller_, keys.data(), keys.size()),
              static_cast<ssize_t>(keys.size()));
  }
  // Reads with `timeout_ms` until the connection is gone; at most 10 s.
  void ReadUntilGone(LimitedConnection& c, int timeout_ms) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(10);
    char b[16];
    while (std::chrono::steady_clock::now() < deadline) {
      if (c.Read(b, sizeof b, timeout_ms) == Connection::kGone) return;
    }
    ADD_FAILURE() << "the call never ended";
  }

  int node_fd_ = -1;
  int caller_ = -1;
  std::unique_ptr<FdConnection> inner_;
  std::string screen_;
};

TEST_F(LimitedTest, IdleCallerIsWarnedWithABellThenDroppedAndAKeyPutsItOff) {
  CallLimits limits;
  limits.idle_ms = 800;
  limits.idle_warning_ms = 500;
  limits.call_ms = 0;
  LimitedConnection c(*inner_, limits);
  // A key before the warning; then wait for the warning and answer it.
  char b[16];
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (Screen().find("Are you still there?") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    ASSERT_EQ(c.Read(b, sizeof b, 20), Connection::kTimedOut);
  }
  EXPECT_NE(Screen().find("\a\r\n*** Are you still there?"), std::string::npos)
      << Screen();
  Type("k");
  ASSERT_EQ(c.Read(b, sizeof b, 1000), 1);
  EXPECT_EQ(b[0], 'k');
  EXPECT_EQ(c.end(), LimitedConnection::End::kNone);
  // Without keys the warning comes again, then the end.
  ReadUntilGone(c, -1);
  EXPECT_EQ(c.end(), LimitedConnection::End::kIdle);
  const std::string screen = Screen();
  const size_t second = screen.find("Are you still there?",
                                    screen.find("Are you still there?") + 1);
  ASSERT_NE(second, std::string::npos) << screen;
  EXPECT_NE(screen.find("No keys for too long", second), std::string::npos);
  EXPECT_EQ(c.Read(b, sizeof b, 0), Connection::kGone);
  EXPECT_FALSE(c.Write("more"));
}

// Each key starts the idle time over: a caller typing every 0.7 s under a
// 4-second limit is never warned nor dropped, however long the call.
TEST_F(LimitedTest, EveryKeyStartsTheIdleTimeOver) {
  CallLimits limits;
  limits.idle_ms = 4000;
  limits.idle_warning_ms = 1000;
  limits.call_ms = 0;
  LimitedConnection c(*inner_, limits);
  const auto start = std::chrono::steady_clock::now();
  char b[16];
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
    Type("k");
    ASSERT_EQ(c.Read(b, sizeof b, 1000), 1) << Screen();
    // No key for the next 0.7 s.
    ASSERT_EQ(c.Read(b, sizeof b, 700), Connection::kTimedOut) << Screen();
  }
  EXPECT_EQ(c.end(), LimitedConnection::End::kNone);
  EXPECT_EQ(Screen(), "");
}

TEST_F(LimitedTest, TimeLimitWarnsAsTheEndComesNearThenEnds) {
  CallLimits limits;
  limits.idle_ms = 0;
  limits.call_ms = 1200;
  limits.call_warnings_ms = {60000, 800, 400};  // the first is never due
  LimitedConnection c(*inner_, limits);
  Type("early keys");
  char b[64];
  EXPECT_EQ(c.Read(b, sizeof b, 100), 10);  // keys do not put off the end
  ReadUntilGone(c, 50);
  EXPECT_EQ(c.end(), LimitedConnection::End::kTimeLimit);
  const std::string screen = Screen();
  EXPECT_EQ(screen.find("minute"), std::string::npos) << screen;
  const size_t first = screen.find(" left in this call.");
  ASSERT_NE(first, std::string::npos) << screen;
  const size_t second = screen.find(" left in this call.", first + 1);
  ASSERT_NE(second, std::string::npos) << screen;
  EXPECT_EQ(screen.find(" left in this call.", second + 1), std::string::npos);
  EXPECT_NE(screen.find("Your time for this call is up", second),
            std::string::npos);
}

TEST_F(LimitedTest, WarningsWaitUntilAFileTransferIsOverAndLimitsStillEnd) {
  CallLimits limits;
  limits.idle_ms = 600;
  limits.idle_warning_ms = 500;
  limits.call_ms = 60000;
  limits.call_warnings_ms = {59900};  // due at once
  LimitedConnection c(*inner_, limits);
  c.SetRawMode(true);
  char b[16];
  // Past the moment of both warnings: none enters the transfer's stream.
  EXPECT_EQ(c.Read(b, sizeof b, 300), Connection::kTimedOut);
  EXPECT_EQ(Screen(), "");
  c.SetRawMode(false);
  EXPECT_EQ(c.Read(b, sizeof b, 0), Connection::kTimedOut);
  EXPECT_NE(Screen().find("Are you still there?"), std::string::npos);
  EXPECT_NE(Screen().find(" left in this call."), std::string::npos);
  // A receiver silent past the idle limit still ends the call.
  c.SetRawMode(true);
  ReadUntilGone(c, 50);
  EXPECT_EQ(c.end(), LimitedConnection::End::kIdle);
}

TEST_F(LimitedTest, ShutdownTellsTheCallerThroughTheNoticePath) {
  platform::InstallNodeSignalHandlers();
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  FdConnection notice(fds[0], fds[0]);
  LimitedConnection c(*inner_, CallLimits(), &notice);
  raise(SIGTERM);
  char b[16];
  EXPECT_EQ(c.Read(b, sizeof b, -1), Connection::kGone);
  EXPECT_EQ(c.end(), LimitedConnection::End::kStopped);
  char got[256] = {};
  ASSERT_GT(read(fds[1], got, sizeof got - 1), 0);
  EXPECT_NE(std::string(got).find("shutting down"), std::string::npos);
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
}  // namespace harbex
