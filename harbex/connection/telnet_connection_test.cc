#include "harbex/connection/telnet_connection.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>

#include "gtest/gtest.h"

namespace harbex {
namespace {

constexpr char IAC = '\xff';
constexpr char DONT = '\xfe';
constexpr char DO = '\xfd';
constexpr char WONT = '\xfc';
constexpr char WILL = '\xfb';
constexpr char SB = '\xfa';
constexpr char SE = '\xf0';
constexpr char IP = '\xf4';  // interrupt process
constexpr char AYT = '\xf6';
constexpr char BRK = '\xf3';
constexpr char ECHO_ = 1;
constexpr char SGA = 3;
constexpr char BINARY = 0;
constexpr char TTYPE = 24;
constexpr char NAWS = 31;

std::string Bytes(std::initializer_list<char> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// The server's connection on one end of a socket pair; the test is the
// client on the other end.
class TelnetTest : public ::testing::Test {
 protected:
  void Open(TelnetConnection::Start start) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    client_ = fds[1];
    server_ = std::make_unique<TelnetConnection>(fds[0], start);
  }
  void TearDown() override {
    server_.reset();
    if (client_ >= 0) close(client_);
  }
  void Send(const std::string& bytes) {
    ASSERT_EQ(write(client_, bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
  }
  // What the server sent the client so far (waiting briefly for it).
  std::string Received(int wait_ms = 200) {
    std::string out;
    struct pollfd p = {client_, POLLIN, 0};
    while (poll(&p, 1, out.empty() ? wait_ms : 20) > 0) {
      char chunk[4096];
      ssize_t n = read(client_, chunk, sizeof chunk);
      if (n <= 0) break;
      out.append(chunk, static_cast<size_t>(n));
    }
    return out;
  }
  // Every data byte the server reads within `wait_ms`.
  std::string ReadAll(int wait_ms = 200) {
    std::string out;
    for (int i = 0; i < 1000; ++i) {
      char chunk[64];
      int64_t n = server_->Read(chunk, sizeof chunk, out.empty() ? wait_ms : 20);
      if (n <= 0) break;
      out.append(chunk, static_cast<size_t>(n));
    }
    return out;
  }

  int client_ = -1;
  std::unique_ptr<TelnetConnection> server_;
};

TEST_F(TelnetTest, OffersItsOptionsAndLearnsTypeAndSize) {
  Open(TelnetConnection::Start::kNegotiate);
  const std::string offers = Received();
  for (const std::string& want :
       {Bytes({IAC, WILL, ECHO_}), Bytes({IAC, WILL, SGA}),
        Bytes({IAC, WILL, BINARY}), Bytes({IAC, DO, BINARY}),
        Bytes({IAC, DO, NAWS}), Bytes({IAC, DO, TTYPE})}) {
    EXPECT_NE(offers.find(want), std::string::npos);
  }
  Send(Bytes({IAC, DO, ECHO_, IAC, DO, SGA, IAC, WILL, TTYPE, IAC, WILL, NAWS,
              IAC, SB, NAWS, 0, (char)132, 0, 50, IAC, SE}) +
       "ab");
  // The server asks for the type; the client names it.
  ASSERT_TRUE(server_->AwaitNegotiation(100));  // the size came, the type not
  EXPECT_NE(Received().find(Bytes({IAC, SB, TTYPE, 1, IAC, SE})),
            std::string::npos);
  Send(Bytes({IAC, SB, TTYPE, 0}) + "ANSI-BBS" + Bytes({IAC, SE}));
  ASSERT_TRUE(server_->AwaitNegotiation(2000));
  const TerminalFacts facts = server_->Terminal();
  EXPECT_EQ(facts.type, "ANSI-BBS");
  EXPECT_EQ(facts.emulation, TerminalFacts::Emulation::kAnsi);
  EXPECT_EQ(facts.charset, TerminalFacts::Charset::kCp437);
  EXPECT_EQ(facts.columns, 132);
  EXPECT_EQ(facts.rows, 50);
  // Data sent during the negotiation is kept for the reader.
  EXPECT_EQ(ReadAll(), "ab");
}

TEST_F(TelnetTest, CommandsNeverReachTheDataAndEnterIsOneCarriageReturn) {
  Open(TelnetConnection::Start::kAlreadyNegotiated);
  // Interrupt, break and are-you-there between keys, an escaped 0xFF, and
  // Enter as CR NUL, CR LF and a lone CR; the CR LF split over two sends.
  Send(Bytes({'1', IAC, IP, '2', IAC, BRK, IAC, AYT, '3', IAC, IAC, '4', '\r',
              '\0', '5', '\r'}));
  Send(Bytes({'\n', '6', '\r', '7', IAC, DO, ECHO_, IAC, WILL, TTYPE}));
  EXPECT_EQ(ReadAll(), "123\xff" "4\r5\r6\r7");
  EXPECT_GE(server_->commands_seen(), 5u);
  EXPECT_EQ(ReadAll(30), "");
}

TEST_F(TelnetTest, RawModeKeepsEveryByteAndOutputDoublesIac) {
  Open(TelnetConnection::Start::kAlreadyNegotiated);
  server_->SetRawMode(true);
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  std::string escaped;
  for (char c : all) {
    escaped += c;
    if (c == IAC) escaped += IAC;
  }
  Send(escaped + "\r\n\r" + std::string(1, '\0'));
  EXPECT_EQ(ReadAll(), all + "\r\n\r" + std::string(1, '\0'));
  ASSERT_TRUE(server_->Write(all));
  EXPECT_EQ(Received(), escaped);
}

TEST_F(TelnetTest, AFloodOfNegotiationAndGarbageLeavesDataIntact) {
  Open(TelnetConnection::Start::kNegotiate);
  Received();
  std::string flood;
  for (int i = 0; i < 2000; ++i) {
    flood += Bytes({IAC, (i % 2) ? DO : DONT, ECHO_, IAC, (i % 2) ? WILL : WONT,
                    NAWS, IAC, SB, NAWS, 0, 0});
    flood += Bytes({IAC, SE});
  }
  // A subnegotiation that never ends, then an unknown command.
  flood += Bytes({IAC, '\x01'});
  std::thread drain([this] {
    for (int i = 0; i < 200 && Received(50).size() > 0; ++i) {
    }
  });
  Send(flood);
  Send("ok");
  EXPECT_EQ(ReadAll(), "ok");
  drain.join();
}

TEST_F(TelnetTest, AClientThatHangsUpIsGoneAfterItsLastKeys) {
  Open(TelnetConnection::Start::kNegotiate);
  // It never answers the offers: the wait is bounded and it is still there.
  EXPECT_TRUE(server_->AwaitNegotiation(50));
  EXPECT_EQ(server_->Terminal().emulation, TerminalFacts::Emulation::kUnknown);
  Send("xy");
  close(client_);
  client_ = -1;
  char buffer[8];
  ASSERT_EQ(server_->Read(buffer, 1, 1000), 1);
  EXPECT_EQ(buffer[0], 'x');
  ASSERT_EQ(server_->Read(buffer, 8, 1000), 1);
  EXPECT_EQ(buffer[0], 'y');
  EXPECT_EQ(server_->Read(buffer, 8, 1000), Connection::kGone);
  EXPECT_EQ(server_->Read(buffer, 8, 0), Connection::kGone);
  EXPECT_FALSE(server_->Write("late"));
}

TEST_F(TelnetTest, AClientThatStopsReadingIsGoneAfterTheStallLimit) {
  Open(TelnetConnection::Start::kAlreadyNegotiated);
  server_->SetWriteStallLimit(100);
  const std::string screen(64 * 1024, 'x');
  bool written = true;
  // The socket's buffer fills and nobody reads it.
  for (int i = 0; i < 100 && written; ++i) written = server_->Write(screen);
  EXPECT_FALSE(written);
  EXPECT_FALSE(server_->Write("more"));
  char buffer[4];
  EXPECT_EQ(server_->Read(buffer, sizeof buffer, 0), Connection::kGone);
}

TEST(TerminalTypes, NamesPickTheOutput) {
  using E = TerminalFacts::Emulation;
  using C = TerminalFacts::Charset;
  struct Case {
    const char* type;
    E emulation;
    C charset;
  } cases[] = {
      {"ansi", E::kAnsi, C::kCp437},        {"ANSI-BBS", E::kAnsi, C::kCp437},
      {"PCANSI", E::kAnsi, C::kCp437},      {"syncterm", E::kAnsi, C::kCp437},
      {"xterm", E::kAnsi, C::kUtf8},        {"XTERM-256COLOR", E::kAnsi, C::kUtf8},
      {"vt100", E::kAnsi, C::kUtf8},        {"screen.xterm", E::kAnsi, C::kUtf8},
      {"dumb", E::kPlain, C::kUnknown},     {"", E::kUnknown, C::kUnknown},
      {"IBM-3278-2", E::kUnknown, C::kUnknown},
  };
  for (const Case& c : cases) {
    const TerminalFacts f = FactsForTerminalType(c.type);
    EXPECT_EQ(f.emulation, c.emulation) << c.type;
    EXPECT_EQ(f.charset, c.charset) << c.type;
  }
}

}  // namespace
}  // namespace harbex
