#include "harbex/transfer/transfer.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "harbex/connection/telnet_connection.h"
#include "harbex/testing/harbex_test_support.h"
#include "harbex/transfer/ymodem_g_test_receiver.h"
#include "platform/child_program.h"

namespace harbex {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using End = TransferResult::End;

constexpr char kCan = 0x18;

// Every byte value, and the sequences a telnet layer in text mode would
// fold (CR NUL, CR LF) or take for commands (IAC IAC, IAC WILL).
std::string EveryByte() {
  std::string data;
  for (int round = 0; round < 6; ++round) {
    for (int b = 0; b < 256; ++b) data += static_cast<char>(b);
  }
  data += std::string("\r\0\r\n\xff\xff\xff\xfb\x01 end", 12);
  for (int b = 0; b < 256; ++b) data += static_cast<char>(255 - b);
  data += '\xff';
  return data;
}

int64_t MsSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() -
                                                               t)
      .count();
}

// The caller's end of the telnet line: what the host sends, without the
// telnet layer (IAC IAC undoubled, commands and negotiation dropped), and
// what the caller's receiver sends, with IAC doubled.
class CallerLine {
 public:
  explicit CallerLine(int fd) : fd_(fd) {}
  ~CallerLine() { Close(); }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  int fd() const { return fd_; }

  // Data bytes that came within `timeout_ms`, appended to *out. False
  // once the host closed the line.
  bool Read(std::string* out, int timeout_ms) {
    struct pollfd p = {fd_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return true;
    char chunk[4096];
    const ssize_t n = read(fd_, chunk, sizeof chunk);
    if (n <= 0) return false;
    std::string ignored;
    for (ssize_t i = 0; i < n; ++i) {
      decoder_.Take(static_cast<unsigned char>(chunk[i]), out, &ignored);
    }
    return true;
  }

  // Reads until *out holds `size` bytes or `timeout_ms` passed.
  bool ReadAtLeast(std::string* out, size_t size, int timeout_ms) {
    const Clock::time_point start = Clock::now();
    while (out->size() < size && MsSince(start) < timeout_ms) {
      if (!Read(out, 50)) return false;
    }
    return out->size() >= size;
  }

  bool Write(std::string_view data) {
    const std::string escaped = harbex_test::TelnetEscape(data, /*cr_nul=*/false);
    return write(fd_, escaped.data(), escaped.size()) ==
           static_cast<ssize_t>(escaped.size());
  }

 private:
  harbex_test::TelnetDecoder decoder_;
  int fd_;
};

// Runs one of lrzsz's receivers in `dir` on the caller's line until it
// ends (or 20 s pass). *seen gets the first bytes the host sent. Returns
// the receiver's exit status (-1: it did not end by itself).
int RunReceiverProgram(CallerLine& line, const std::vector<std::string>& args,
                       const fs::path& dir, std::string* seen) {
  return harbex_test::RunReceiver(
      args, dir.string(),
      [&](int wait_ms, std::string* data) {
        std::string got;
        if (!line.Read(&got, wait_ms)) return false;
        if (seen->size() < 4096) *seen += got;
        *data += got;
        return true;
      },
      [&](std::string_view bytes) { line.Write(bytes); });
}

// The host's side: a telnet connection (with its offers) on one end of a
// socket pair, the store with the file to send; the caller's line on the
// other end, served by `receiver` on a thread of its own.
class TransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string store = harbex_test::MakeTempDir("transfer_store");
    const std::string caller = harbex_test::MakeTempDir("transfer_caller");
    ASSERT_FALSE(store.empty());
    ASSERT_FALSE(caller.empty());
    store_ = fs::canonical(store);
    caller_dir_ = fs::canonical(caller);
    fs::create_directories(store_ / "receipts" / "1");
    file_ = store_ / "receipts" / "1" / "VNDRCPT.TXT";
    harbex_test::WriteAll(file_, EveryByte());
    options_.store_dir = store_.string();
    options_.settle_ms = 50;
    options_.stall_ms = 5000;
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    host_ = std::make_unique<TelnetConnection>(
        fds[0], TelnetConnection::Start::kNegotiate);
    line_ = std::make_unique<CallerLine>(fds[1]);
  }
  void TearDown() override {
    host_.reset();
    line_.reset();
    fs::remove_all(store_);
    fs::remove_all(caller_dir_);
  }

  // Sends the file with `protocol` while `receiver` serves the caller's
  // line; both are over when this returns.
  TransferResult Send(int protocol, std::function<void(CallerLine&)> receiver,
                      const std::string& path = "") {
    host_done_ = false;
    std::thread caller([&] { receiver(*line_); });
    const Clock::time_point start = Clock::now();
    TransferResult r = SendFileOver(*host_, protocol,
                                    path.empty() ? file_.string() : path,
                                    options_);
    host_ms_ = MsSince(start);
    host_done_ = true;
    caller.join();
    return r;
  }

  // Reads what the host sends until the transfer is over.
  void ListenUntilDone(CallerLine& line, std::string* in) {
    while (!host_done_ && line.Read(in, 20)) {
    }
  }

  // The program ended and was reaped: no process of it is left.
  static void ExpectNoProgramLeft(const TransferResult& r) {
    EXPECT_GT(r.program_pid, 0);
    EXPECT_FALSE(platform::ProcessExists(r.program_pid));
  }

  fs::path store_, caller_dir_, file_;
  TransferOptions options_;
  std::unique_ptr<TelnetConnection> host_;
  std::unique_ptr<CallerLine> line_;
  std::atomic<bool> host_done_{false};
  int64_t host_ms_ = 0;  // how long SendFileOver took
};

TEST_F(TransferTest, EachProtocolDeliversTheFileWhole) {
  struct Case {
    int protocol;
    std::vector<std::string> receiver;
    int block;         // XModem: the received file is padded to blocks
    char first_block;  // XModem: the first block's start byte
  };
  const Case cases[] = {
      {1, {"rz"}, 0, 0},
      {2, {"rx", "-c", "VNDRCPT.TXT"}, 128, '\x01'},
      {3, {"rx", "-c", "VNDRCPT.TXT"}, 128, '\x02'},
      {5, {"rb"}, 0, 0},
  };
  const std::string sent = EveryByte();
  for (const Case& c : cases) {
    SCOPED_TRACE(ProtocolName(c.protocol));
    fs::remove_all(caller_dir_ / "VNDRCPT.TXT");
    std::string seen;
    int status = -2;
    TransferResult r = Send(c.protocol, [&](CallerLine& line) {
      status = RunReceiverProgram(line, c.receiver, caller_dir_, &seen);
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(r.end, End::kCompleted) << r.reason;
    EXPECT_EQ(r.file_bytes, sent.size());
    EXPECT_FALSE(r.caller_gone);
    ExpectNoProgramLeft(r);
    std::string got = harbex_test::ReadAll(caller_dir_ / "VNDRCPT.TXT");
    if (c.block == 0) {
      EXPECT_EQ(got, sent);
    } else {
      // XModem knows no length: the last block is filled up with Ctrl-Z.
      ASSERT_GE(got.size(), sent.size());
      EXPECT_EQ(got.size() % c.block, 0u);
      EXPECT_LT(got.size() - sent.size(), static_cast<size_t>(c.block));
      EXPECT_EQ(got.substr(0, sent.size()), sent);
      EXPECT_EQ(got.substr(sent.size()),
                std::string(got.size() - sent.size(), '\x1a'));
      ASSERT_FALSE(seen.empty());
      EXPECT_EQ(seen[0], c.first_block);
    }
  }
}

TEST_F(TransferTest, YmodemGStreamsTheFileToAReceiverThatAsksForG) {
  std::optional<std::string> got;
  std::string name, fault;
  TransferResult r = Send(6, [&](CallerLine& line) {
    test_support::ReceiverLine g{
        [&line](std::string* in, size_t size, int timeout_ms) {
          return line.ReadAtLeast(in, size, timeout_ms);
        },
        [&line](std::string_view bytes) { line.Write(bytes); }};
    got = test_support::ReceiveYmodemG(g, &name, &fault);
  });
  ASSERT_TRUE(got.has_value()) << fault;
  EXPECT_EQ(*got, EveryByte());
  EXPECT_EQ(name, "VNDRCPT.TXT");
  EXPECT_EQ(r.end, End::kCompleted) << r.reason;
  ExpectNoProgramLeft(r);
}

TEST_F(TransferTest, TheCallersBytesReachTheProgramAsSentAndTextModeComesBack) {
  // A stand-in for sz that keeps the first seven bytes it is given.
  const fs::path bin = caller_dir_ / "bin";
  fs::create_directories(bin);
  harbex_test::WriteAll(bin / "sz", "#!/bin/sh\nexec head -c 7 > got.bin\n");
  fs::permissions(bin / "sz", fs::perms::owner_all);
  options_.programs_dir = bin.string();
  // What a telnet layer in text mode would change: CR NUL and CR LF, and
  // IAC, which the caller's side doubles.
  const std::string bytes("\r\0\r\n\xff\xffZ", 7);
  TransferResult r = Send(1, [&](CallerLine& line) {
    line.Write(bytes);
    std::string in;
    ListenUntilDone(line, &in);
    line.Write(std::string("A\r\0B", 4));
  });
  EXPECT_EQ(r.end, End::kCompleted) << r.reason;
  EXPECT_EQ(harbex_test::ReadAll(store_ / "got.bin"), bytes);
  // Keys again: CR NUL is one Enter.
  char keys[8];
  ASSERT_EQ(host_->Read(keys, sizeof keys, 2000), 3);
  EXPECT_EQ(std::string(keys, 3), "A\rB");
}

TEST_F(TransferTest, FivePressesOfCtrlXReachTheProgramAndCancel) {
  // The program ends by itself well before the relay would stop it.
  options_.cancel_grace_ms = 4000;
  struct Case {
    int protocol;
    std::string start;  // what the receiver sends to begin
  };
  const Case cases[] = {{1, ""}, {3, "C"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(ProtocolName(c.protocol));
    TransferResult r = Send(c.protocol, [&](CallerLine& line) {
      if (!c.start.empty()) line.Write(c.start);
      std::string in;
      line.ReadAtLeast(&in, 1, 5000);  // the transfer is under way
      line.Write(std::string(5, kCan));
      ListenUntilDone(line, &in);
    });
    EXPECT_EQ(r.end, End::kCancelled) << r.reason;
    EXPECT_TRUE(r.reason.empty()) << r.reason;  // not stopped by the relay
    EXPECT_LT(host_ms_, 4000);
    ExpectNoProgramLeft(r);
  }
}

TEST_F(TransferTest, AProgramThatIgnoresTheCancelIsStoppedWithWhatItStarted) {
  // A stand-in for sz that neither reads nor ends, with a child of its own.
  const fs::path bin = caller_dir_ / "bin";
  fs::create_directories(bin);
  harbex_test::WriteAll(bin / "sz", "#!/bin/sh\nsleep 30\necho late\n");
  fs::permissions(bin / "sz", fs::perms::owner_all);
  options_.programs_dir = bin.string();
  options_.cancel_grace_ms = 300;
  TransferResult r = Send(1, [&](CallerLine& line) {
    line.Write(std::string(5, kCan));
    std::string in;
    ListenUntilDone(line, &in);
  });
  EXPECT_EQ(r.end, End::kCancelled);
  EXPECT_NE(r.reason.find("did not end after the cancel"), std::string::npos)
      << r.reason;
  EXPECT_LT(host_ms_, 3000);
  ExpectNoProgramLeft(r);
  // Nothing of the program's is left in the store either (its sleep).
  int left = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::error_code ec;
    if (fs::read_symlink(entry.path() / "cwd", ec) == store_) ++left;
  }
  EXPECT_EQ(left, 0);
}

TEST_F(TransferTest, AReceiverThatNeverAnswersEndsAfterTheStallTime) {
  options_.stall_ms = 300;
  TransferResult r = Send(1, [&](CallerLine& line) {
    std::string in;
    ListenUntilDone(line, &in);
  });
  EXPECT_EQ(r.end, End::kFailed);
  EXPECT_NE(r.reason.find("sent nothing"), std::string::npos) << r.reason;
  EXPECT_GE(host_ms_, 300);
  EXPECT_LT(host_ms_, 3000);
  ExpectNoProgramLeft(r);
}

TEST_F(TransferTest, ACallerWhoHangsUpMidTransferEndsItAtOnce) {
  options_.stall_ms = 10000;
  TransferResult r = Send(2, [&](CallerLine& line) {
    line.Write("C");
    std::string in;
    line.ReadAtLeast(&in, 10, 5000);  // the first block is on its way
    line.Close();
  });
  EXPECT_EQ(r.end, End::kFailed);
  EXPECT_TRUE(r.caller_gone);
  EXPECT_LT(host_ms_, 3000);
  EXPECT_GT(r.line_bytes, 0u);
  ExpectNoProgramLeft(r);
}

TEST_F(TransferTest, OnlyFilesInsideTheStoreAreSentAndOnlyByTheDoorsNumbers) {
  const fs::path outside = caller_dir_ / "secret.txt";
  harbex_test::WriteAll(outside, "not the door's");
  fs::create_symlink(outside, store_ / "link.txt");
  // A folder beside the store whose name starts with the store's.
  const fs::path sibling = store_.string() + "-old";
  fs::create_directory(sibling);
  harbex_test::WriteAll(sibling / "x.txt", "an old store's");
  struct Case {
    int protocol;
    std::string path;
    const char* why;
  };
  const Case cases[] = {
      {1, outside.string(), "a file outside the store"},
      {1, (store_ / "link.txt").string(), "a link inside leading out"},
      {1, (store_ / "receipts/1/../../../" / outside.filename()).string(),
       "a path that climbs out"},
      {1, (sibling / "x.txt").string(), "a sibling named like the store"},
      {1, (store_ / "missing.txt").string(), "no such file"},
      {4, file_.string(), "the unused protocol number"},
      {7, file_.string(), "an unknown protocol number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    TransferResult r = SendFileOver(*host_, c.protocol, c.path, options_);
    EXPECT_EQ(r.end, End::kRefused);
    EXPECT_EQ(r.program_pid, -1);
    EXPECT_FALSE(r.reason.empty());
  }
  fs::remove_all(sibling);
}

}  // namespace
}  // namespace harbex
