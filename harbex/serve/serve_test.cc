// harbex serve as callers meet it: the built program serving the demo
// store on loopback, callers with a telnet client of the test's own (it
// negotiates, doubles IAC, reports its window size), with libssh's client
// side, and with Debian's telnet program on a pseudo-terminal.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <libssh/libssh.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "harbex/db/host_db.h"
#include "harbex/serve/server.h"
#include "harbex/testing/harbex_test_support.h"
#include "harbex/transfer/ymodem_g_test_receiver.h"
#include "platform/child_program.h"
#include "platform/net.h"
#include "store/records.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using harbex_test::DatePlusDays;
using harbex_test::HarbexPath;
using harbex_test::ReadAll;

using harbex_test::Caller;

constexpr unsigned char IAC = 255, DO = 253, WILL = 251, SB = 250, SE = 240;
constexpr unsigned char TTYPE = 24, NAWS = 31;

// A telnet client of the test's own: answers DO TTYPE and DO NAWS (the
// type "ansi", a 100 x 30 window), agrees to the server's WILLs, keeps
// every command out of the screen, doubles IAC in what it sends and ends
// lines with CR NUL.
class TelnetCaller : public Caller {
 public:
  // `from`: the loopback address the call comes from (127.0.0.1 when
  // empty).
  explicit TelnetCaller(int port, std::string type = "ansi",
                        const std::string& from = "")
      : Caller(20), decoder_({std::move(type), 100, 30}) {
    fd_ = from.empty() ? platform::ConnectTcp("127.0.0.1", port)
                       : ConnectFrom(from, port);
  }
  static int ConnectFrom(const std::string& from, int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{}, server{};
    local.sin_family = server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<uint16_t>(port));
    if (fd < 0 || inet_pton(AF_INET, from.c_str(), &local.sin_addr) != 1 ||
        inet_pton(AF_INET, "127.0.0.1", &server.sin_addr) != 1 ||
        bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
      if (fd >= 0) close(fd);
      return -1;
    }
    return fd;
  }
  ~TelnetCaller() override {
    if (fd_ >= 0) close(fd_);
  }
  bool connected() const { return fd_ >= 0; }
  // Hangs up.
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    gone_ = true;
  }
  // The server's commands, as bytes.
  const std::vector<std::string>& commands() const { return decoder_.commands(); }

  void SendRaw(const std::string& bytes) {
    ASSERT_TRUE(platform::SendAll(fd_, bytes, 5000));
  }
  void Send(const std::string& keys) override {
    SendRaw(harbex_test::TelnetEscape(keys, /*cr_nul=*/true));
  }
  // In binary mode only IAC is escaped: a CR goes out without its NUL.
  void SendData(const std::string& bytes) override {
    SendRaw(harbex_test::TelnetEscape(bytes, /*cr_nul=*/false));
  }
  bool Pump(int ms) override {
    struct pollfd p = {fd_, POLLIN, 0};
    if (gone_ || poll(&p, 1, ms) <= 0) return false;
    char chunk[8192];
    const ssize_t n = read(fd_, chunk, sizeof chunk);
    if (n <= 0) {
      gone_ = true;
      return false;
    }
    std::string reply;
    for (ssize_t i = 0; i < n; ++i) {
      decoder_.Take(static_cast<unsigned char>(chunk[i]), &raw_, &reply);
    }
    if (!reply.empty()) SendRaw(reply);
    return true;
  }

 private:
  harbex_test::TelnetDecoder decoder_;
  int fd_ = -1;
};

// libssh's client side for `user` at the board's SSH port, not yet
// connected; it waits 20 s for the board at most.
ssh_session NewSshClient(int port, const std::string& user,
                         const std::string& from = "") {
  ssh_session s = ssh_new();
  if (!from.empty()) ssh_options_set(s, SSH_OPTIONS_BINDADDR, from.c_str());
  int verbosity = SSH_LOG_NOLOG;
  long timeout = 20;
  unsigned int p = static_cast<unsigned int>(port);
  ssh_options_set(s, SSH_OPTIONS_HOST, "127.0.0.1");
  ssh_options_set(s, SSH_OPTIONS_PORT, &p);
  ssh_options_set(s, SSH_OPTIONS_USER, user.c_str());
  ssh_options_set(s, SSH_OPTIONS_LOG_VERBOSITY, &verbosity);
  ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &timeout);
  // The test's own home has no known-hosts file to consult.
  ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
  return s;
}

// An SSH caller with libssh's client side: password login, a pty of the
// type "xterm", a shell.
class SshCaller : public Caller {
 public:
  SshCaller(int port, const std::string& user, const std::string& password,
            const std::string& from = "")
      : Caller(20) {
    session_ = NewSshClient(port, user, from);
    if (ssh_connect(session_) != SSH_OK) return;
    connected_ = true;
    if (ssh_userauth_password(session_, nullptr, password.c_str()) !=
        SSH_AUTH_SUCCESS) {
      return;
    }
    logged_in_ = true;
    channel_ = ssh_channel_new(session_);
    if (ssh_channel_open_session(channel_) != SSH_OK ||
        ssh_channel_request_pty_size(channel_, "xterm", 100, 30) != SSH_OK ||
        ssh_channel_request_shell(channel_) != SSH_OK) {
      return;
    }
    open_ = true;
  }
  ~SshCaller() override {
    if (channel_ != nullptr) {
      ssh_channel_close(channel_);
      ssh_channel_free(channel_);
    }
    if (connected_) ssh_disconnect(session_);
    ssh_free(session_);
  }
  bool connected() const { return connected_; }
  bool logged_in() const { return logged_in_; }
  bool open() const { return open_; }
  ssh_session session() const { return session_; }

  void Send(const std::string& keys) override {
    ASSERT_EQ(ssh_channel_write(channel_, keys.data(),
                                static_cast<uint32_t>(keys.size())),
              static_cast<int>(keys.size()));
  }
  bool Pump(int ms) override {
    if (gone_ || channel_ == nullptr) return false;
    char chunk[8192];
    const int n = ssh_channel_read_timeout(channel_, chunk, sizeof chunk, 0, ms);
    if (n > 0) {
      raw_.append(chunk, static_cast<size_t>(n));
      return true;
    }
    if (n < 0 || ssh_channel_is_eof(channel_) || ssh_channel_is_closed(channel_)) {
      gone_ = true;
    }
    return false;
  }

 private:
  ssh_session session_ = nullptr;
  ssh_channel channel_ = nullptr;
  bool connected_ = false;
  bool logged_in_ = false;
  bool open_ = false;
};

// A program on a pseudo-terminal of 30 x 100 (Debian's telnet client).
class PtyCaller : public harbex_test::ChildCaller {
 public:
  explicit PtyCaller(const std::vector<std::string>& args) : ChildCaller(20) {
    StartOnTerminal(args, 30, 100, "xterm");
  }
};

// The demo store and harbex serve on loopback ports the system picks.
class ServeTest : public harbex_test::DemoStoreTest {
 protected:
  ServeTest() : DemoStoreTest("harbex_serve", 30) {}
  void TearDown() override {
    StopServer(10);
    DemoStoreTest::TearDown();
  }

  // Starts the server (the program `program`) with `extra` options; false
  // when it did not say where it listens.
  bool StartServer(const std::vector<std::string>& extra,
                   const std::string& program = HarbexPath()) {
    std::vector<std::string> argv = {program, "serve", store_,
                                     "--telnet", "127.0.0.1:0",
                                     "--ssh", "127.0.0.1:0"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    server_ = harbex_test::StartWithOutput(argv, &server_out_);
    if (server_ <= 0) return false;
    const bool no_ssh =
        std::find(extra.begin(), extra.end(), "--no-ssh") != extra.end();
    const std::string text = harbex_test::ReadUntil(
        server_out_,
        [no_ssh](const std::string& t) {
          return t.find("ssh ") != std::string::npos ||
                 (no_ssh && harbex_test::HasLineAfter(t, "telnet "));
        },
        20);
    telnet_port_ = harbex_test::PortAfter(text, "telnet 127.0.0.1:");
    ssh_port_ = harbex_test::PortAfter(text, "ssh 127.0.0.1:");
    return telnet_port_ > 0;
  }
  // SIGTERM to the server; its exit status, -1 when it did not end.
  int StopServer(double seconds) {
    if (server_ <= 0) return 0;
    kill(server_, SIGTERM);
    int status = 0;
    const auto deadline =
        Clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    while (Clock::now() < deadline) {
      if (waitpid(server_, &status, WNOHANG) == server_) {
        server_ = -1;
        close(server_out_);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      usleep(10000);
    }
    kill(-server_, SIGKILL);
    kill(server_, SIGKILL);
    waitpid(server_, &status, 0);
    server_ = -1;
    return -1;
  }

  std::vector<harbex::MessageRow> Messages() {
    return Rows<harbex::MessageRow>(harbex::ListMessages);
  }
  std::vector<harbex::NodeRow> Nodes() {
    return Rows<harbex::NodeRow>(harbex::ListNodes);
  }
  // The rows `list` reads from the host database.
  template <typename Row>
  std::vector<Row> Rows(bool (*list)(harbex::HostDb&, std::vector<Row>*,
                                     std::string*)) {
    harbex::HostDb db;
    std::string error;
    std::vector<Row> out;
    EXPECT_TRUE(harbex::OpenHostDb(db, store_ + "/harbex.db", false, &error));
    EXPECT_TRUE(list(db, &out, &error)) << error;
    harbex::CloseHostDb(db);
    return out;
  }
  // Waits (at most 20 s) until `done` holds.
  static bool WaitFor(const std::function<bool()>& done) {
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < deadline) {
      if (done()) return true;
      usleep(20000);
    }
    return done();
  }

  pid_t server_ = -1;
  int server_out_ = -1;
  int telnet_port_ = -1;
  int ssh_port_ = -1;
};

// A telnet caller registers.
// `typed`: the name was typed already.
void Register(Caller& c, const std::string& name, const std::string& password,
              bool typed = false) {
  if (!typed) {
    ASSERT_TRUE(c.Expect("Your name: "));
    c.Send(name + "\r");
  }
  ASSERT_TRUE(c.Expect("Register? (y/N) "));
  c.Send("y\r");
  ASSERT_TRUE(c.Expect("Choose a password: "));
  c.Send(password + "\r");
  ASSERT_TRUE(c.Expect("Type it again: "));
  c.Send(password + "\r");
  ASSERT_TRUE(c.Expect("Welcome, new caller " + name));
}

void Login(Caller& c, const std::string& name, const std::string& password) {
  ASSERT_TRUE(c.Expect("Your name: "));
  c.Send(name + "\r");
  ASSERT_TRUE(c.Expect("Password: "));
  c.Send(password + "\r");
}

// From the banner to the order stored: the demo's items 1 and 3.
// `first_name` types the first name (JOHN) and its Enter.
void BuyItemsOneAndThree(Caller& c,
                         const std::function<void()>& first_name = nullptr) {
  ASSERT_NO_FATAL_FAILURE(harbex_test::EnterStore(c));
  ASSERT_NO_FATAL_FAILURE(harbex_test::BuyItem(c, "1", "$25.00"));
  ASSERT_NO_FATAL_FAILURE(harbex_test::BuyItem(c, "3", "$30.00"));
  ASSERT_NO_FATAL_FAILURE(harbex_test::CheckOut(c));
  harbex_test::PayByCheck(c, harbex_test::DemoCheckAnswers(), "",
                          [&first_name](const std::string& field) {
                            if (!first_name || field != "First Name") return false;
                            first_name();
                            return true;
                          });
}

// From the thank-you screen to the end of the call, declining the
// receipt.
void DeclineReceiptAndLeave(Caller& c) {
  ASSERT_NO_FATAL_FAILURE(harbex_test::DeclineReceipt(c));
  ASSERT_TRUE(c.Expect("Thank you for calling. Goodbye!"));
  ASSERT_TRUE(c.ExpectClosed());
}

// What a finished purchase of items 1 and 3 leaves.
void ExpectPurchaseStored(const std::string& store) {
  const std::string orders = ReadAll(store + "/VNDRAU.DAT");
  ASSERT_EQ(orders.size(), store::order::kSize);
  store::OrderRecord order{};
  std::copy(orders.begin(), orders.end(), order.begin());
  for (int j = 1; j <= 18; ++j) {
    EXPECT_EQ(store::GetItemBought(order, j), j == 1 || j == 3 ? 1 : 0) << j;
  }
  EXPECT_FLOAT_EQ(store::GetFloat(order, store::order::kAmount), 30.0f);
  EXPECT_EQ(store::GetText(order, store::order::kFirstName), "JOHN");
}

TEST_F(ServeTest, TelnetCallerRegistersAndBuysTwoItems) {
  ASSERT_TRUE(StartServer({"--no-ssh"}));
  TelnetCaller c(telnet_port_);
  ASSERT_TRUE(c.connected());
  ASSERT_TRUE(c.Expect("Vendoria board, node 1."));
  // The server offered its options and asked for the terminal's.
  auto has = [&c](std::initializer_list<unsigned char> bytes) {
    const std::string want(bytes.begin(), bytes.end());
    return std::find(c.commands().begin(), c.commands().end(), want) !=
           c.commands().end();
  };
  EXPECT_TRUE(has({IAC, WILL, 1}));   // echo
  EXPECT_TRUE(has({IAC, WILL, 3}));   // suppress go-ahead
  EXPECT_TRUE(has({IAC, WILL, 0}));   // binary
  EXPECT_TRUE(has({IAC, DO, 0}));
  EXPECT_TRUE(has({IAC, DO, NAWS}));
  EXPECT_TRUE(has({IAC, DO, TTYPE}));
  // A name with a control character, and one too long, are refused; a
  // flood of negotiation and a break in the middle of a name are no keys.
  ASSERT_TRUE(c.Expect("Your name: "));
  c.Send("Eve\x1b[2J\r");
  ASSERT_TRUE(c.Expect("may not hold control characters"));
  ASSERT_TRUE(c.Expect("Your name: "));
  c.Send(std::string(41, 'N') + "\r");
  ASSERT_TRUE(c.Expect("at most 35 characters"));
  std::string flood;
  for (int i = 0; i < 200; ++i) {
    flood += std::string{char(IAC), char(DO), char(5 + i % 20)};
  }
  c.SendRaw("Ada " + flood + std::string{char(IAC), char(0xf3)} +  // break
            std::string{char(IAC), char(0xf4)} + "Caller\r");          // interrupt
  Register(c, "Ada Caller", "s3cret\xff", /*typed=*/true);  // IAC doubled
  // Negotiation in the middle of a field the door reads: the field holds
  // only the keys.
  BuyItemsOneAndThree(c, [&c] {
    c.SendRaw("JO" + std::string{char(IAC), char(SB), char(NAWS), 0, 120, 0, 40,
                                 char(IAC), char(SE), char(IAC), char(0xf6),
                                 char(IAC), char(WILL), 42} +
              "HN\r");
  });
  DeclineReceiptAndLeave(c);
  if (HasFatalFailure()) return;
  // The ANSI terminal type gave the code page 437 banner with colours.
  EXPECT_NE(c.raw().find("\x1b["), std::string::npos);

  ExpectPurchaseStored(store_);
  harbex::UserRow user = User("Ada Caller");
  EXPECT_EQ(user.level, 50);
  EXPECT_EQ(user.expiry, DatePlusDays(90));
  EXPECT_EQ(user.password_hash.rfind("$y$", 0), 0u);
  const std::vector<harbex::MessageRow> messages = Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].subject, "PURCHASE");
  EXPECT_EQ(messages[0].node, 1);
  EXPECT_TRUE(WaitFor([this] { return Nodes().empty(); }));

  // The log: the connection and how it ended, nothing the caller typed.
  const std::string log = ReadAll(store_ + "/harbex.log");
  EXPECT_NE(log.find("node 1: telnet caller from 127.0.0.1:"), std::string::npos) << log;
  EXPECT_NE(log.find("node 1: Ada Caller logged in"), std::string::npos) << log;
  EXPECT_NE(log.find("node 1: Ada Caller ended: logged off"), std::string::npos) << log;
  for (const char* typed : {"s3cret", "011000015", "987654321", "IL1234567"}) {
    EXPECT_EQ(log.find(typed), std::string::npos) << typed;
  }
  // The password works for the next call; a wrong one does not.
  TelnetCaller again(telnet_port_);
  Login(again, "ADA CALLER", "wrong");
  ASSERT_TRUE(again.Expect("Wrong name or password."));
  Login(again, "ada caller", "s3cret\xff");
  ASSERT_TRUE(again.Expect("Would you like to continue?"));
}

TEST_F(ServeTest, SshCallerRegistersAndBuysTwoItems) {
  ASSERT_TRUE(StartServer({}));
  ASSERT_GT(ssh_port_, 0);
  // The host key was made owner-only.
  const fs::perms key = fs::status(store_ + "/ssh_host_ed25519_key").permissions();
  EXPECT_EQ(key & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
  {
    SshCaller c(ssh_port_, "Bea Caller", "pa55word");
    ASSERT_TRUE(c.open());
    ASSERT_TRUE(c.Expect("Vendoria board, node 1."));
    ASSERT_TRUE(c.Expect("type your password again: "));
    c.Send("pa55word\r");
    ASSERT_TRUE(c.Expect("Welcome, new caller Bea Caller"));
    BuyItemsOneAndThree(c);
    DeclineReceiptAndLeave(c);
    if (HasFatalFailure()) return;
  }
  ExpectPurchaseStored(store_);
  EXPECT_EQ(User("Bea Caller").level, 50);
  EXPECT_EQ(User("Bea Caller").expiry, DatePlusDays(90));
  ASSERT_EQ(Messages().size(), 1u);
  // A wrong password gets no shell.
  SshCaller wrong(ssh_port_, "Bea Caller", "guess");
  EXPECT_TRUE(wrong.connected());
  EXPECT_FALSE(wrong.logged_in());
}

// After the shell, a second channel, a forwarding channel and a request
// for a forwarded port each get the protocol's refusal at once, and the
// caller's own channel goes on.
TEST_F(ServeTest, AnSshCallersFurtherChannelsAndRequestsAreRefused) {
  ASSERT_TRUE(StartServer({}));
  SshCaller c(ssh_port_, "Ned Caller", "pa55word");
  ASSERT_TRUE(c.open());
  ASSERT_TRUE(c.Expect("type your password again: "));
  // The client's own wait is 20 s: an answer well before it is the
  // board's.
  auto answered_soon = [](const std::function<int()>& request) {
    const auto start = Clock::now();
    const int rc = request();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
    return rc;
  };
  ssh_channel second = ssh_channel_new(c.session());
  EXPECT_EQ(answered_soon([&] { return ssh_channel_open_session(second); }),
            SSH_ERROR);
  ssh_channel forward = ssh_channel_new(c.session());
  EXPECT_EQ(answered_soon([&] {
              return ssh_channel_open_forward(forward, "127.0.0.1", 25,
                                              "127.0.0.1", 40000);
            }),
            SSH_ERROR);
  EXPECT_EQ(answered_soon([&] {
              return ssh_channel_listen_forward(c.session(), "127.0.0.1", 0,
                                                nullptr);
            }),
            SSH_ERROR);
  ssh_channel_free(second);
  ssh_channel_free(forward);
  c.Send("pa55word\r");
  ASSERT_TRUE(c.Expect("Welcome, new caller Ned Caller"));
  ASSERT_TRUE(c.Expect("Would you like to continue?"));
}

// Clients that connect and never finish the key exchange hold no node:
// a caller gets the board's only node meanwhile, and the stalled ones are
// hung up on after a few seconds.
TEST_F(ServeTest, AStalledSshKeyExchangeHoldsNoNodeAndEndsSoon) {
  ASSERT_TRUE(StartServer({"--nodes", "1", "--per-address", "3"}));
  std::vector<int> stalled;
  for (int i = 0; i < 2; ++i) {
    stalled.push_back(platform::ConnectTcp("127.0.0.1", ssh_port_));
    ASSERT_GE(stalled.back(), 0);
  }
  // The server's banner shows the key exchange began.
  for (const int fd : stalled) {
    struct pollfd p = {fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 10000), 1);
  }
  const auto start = Clock::now();
  {
    SshCaller c(ssh_port_, "Oda Caller", "pa55word");
    ASSERT_TRUE(c.open());
    ASSERT_TRUE(c.Expect("Vendoria board, node 1."));
  }
  for (const int fd : stalled) {
    std::string got;
    bool closed = false;
    while (!closed && Clock::now() - start < std::chrono::seconds(20)) {
      struct pollfd p = {fd, POLLIN, 0};
      char chunk[512];
      if (poll(&p, 1, 100) > 0) closed = read(fd, chunk, sizeof chunk) <= 0;
    }
    EXPECT_TRUE(closed);
    close(fd);
  }
  // A few seconds, far from the login's minute.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(15));
  // The log says why they left.
  EXPECT_TRUE(WaitFor([this] {
    return ReadAll(store_ + "/harbex.log")
               .find("left: SSH key exchange: the client did not finish it "
                     "within 5 s") != std::string::npos;
  })) << ReadAll(store_ + "/harbex.log");
}

// libssh, OpenSSL's libcrypto and Kerberos are mapped only in the node of
// an SSH caller (by the SSH module), never in the server or a telnet
// caller's node.
TEST_F(ServeTest, OnlyAnSshCallersNodeMapsTheSshLibraries) {
  ASSERT_TRUE(StartServer({}));
  TelnetCaller telnet(telnet_port_);
  Register(telnet, "Tess", "pw1234");
  SshCaller ssh(ssh_port_, "Sid", "pw5678");
  ASSERT_TRUE(ssh.open());
  ASSERT_TRUE(ssh.Expect("type your password again: "));
  ssh.Send("pw5678\r");
  ASSERT_TRUE(ssh.Expect("Welcome, new caller Sid"));
  std::vector<harbex::NodeRow> nodes;
  ASSERT_TRUE(WaitFor([&] { return (nodes = Nodes()).size() == 2; }));

  std::vector<std::pair<int64_t, bool>> processes = {{server_, false}};
  for (const harbex::NodeRow& n : nodes) {
    processes.emplace_back(n.pid, n.user == "Sid");
  }
  for (const auto& [pid, ssh_caller] : processes) {
    const std::string maps = ReadAll("/proc/" + std::to_string(pid) + "/maps");
    ASSERT_FALSE(maps.empty()) << pid;
    for (const char* library :
         {"/harbex-ssh.so", "/libssh.so", "/libcrypto.so", "/libkrb5.so"}) {
      EXPECT_EQ(maps.find(library) != std::string::npos, ssh_caller)
          << library << " in process " << pid
          << (pid == server_ ? " (the server)" : "");
    }
  }
}

// Without the SSH module (or with a file that is none) the server refuses
// to start with SSH, in one line that names the module and --no-ssh; with
// --no-ssh it serves without it.
TEST_F(ServeTest, AMissingOrBrokenSshModuleIsRefusedAtStart) {
  const std::string dir = harbex_test::MakeTempDir("harbex_no_module");
  ASSERT_FALSE(dir.empty());
  const std::string program = dir + "/harbex-node";
  fs::copy_file(fs::path(HarbexPath()).parent_path() / "harbex-node", program);
  struct Case {
    const char* module;  // the file's bytes beside the program; null: none
    const char* says;
  };
  for (const Case& c : {Case{nullptr, "the SSH module harbex-ssh.so is missing"},
                        Case{"not a module", "cannot load the SSH module " }}) {
    if (c.module != nullptr) harbex_test::WriteAll(dir + "/harbex-ssh.so", c.module);
    const harbex_test::Result r = harbex_test::RunProgram(
        {program, "serve", store_, "--telnet", "127.0.0.1:0", "--ssh",
         "127.0.0.1:0"},
        20);
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.err.rfind(std::string("harbex: ") + c.says, 0), 0u) << r.err;
    EXPECT_NE(r.err.find("--no-ssh"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.out.find("telnet "), std::string::npos) << r.out;
  }
  fs::remove(dir + "/harbex-ssh.so");
  ASSERT_TRUE(StartServer({"--no-ssh"}, program));
  TelnetCaller c(telnet_port_);
  EXPECT_TRUE(c.Expect("Your name: "));
  StopServer(10);
  fs::remove_all(dir);
}

TEST(SplitAddressTest, TakesAddressAndPortAndRefusesTheRest) {
  struct Case {
    const char* text;
    bool ok;
    const char* address;
    int port;
  };
  const Case cases[] = {
      {"127.0.0.1:2323", true, "127.0.0.1", 2323},
      {"[::1]:22", true, "::1", 22},
      {"0.0.0.0:0", true, "0.0.0.0", 0},
      {"::1:22", false, "", 0},  // IPv6 needs its brackets
      {"127.0.0.1", false, "", 0},
      {"127.0.0.1:", false, "", 0},
      {":23", false, "", 0},
      {"127.0.0.1:65536", false, "", 0},
      {"127.0.0.1:-1", false, "", 0},
      {"127.0.0.1:23x", false, "", 0},
  };
  for (const Case& c : cases) {
    std::string address;
    int port = -1;
    EXPECT_EQ(harbex::SplitAddress(c.text, &address, &port), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(address, c.address);
      EXPECT_EQ(port, c.port);
    }
  }
}

// Garbage, a flood of negotiation, a line longer than any field and a
// hang-up halfway: each call ends handled and the board serves on.
TEST_F(ServeTest, BadInputEndsOnlyThatCall) {
  ASSERT_TRUE(StartServer({"--no-ssh"}));
  {
    TelnetCaller c(telnet_port_);
    ASSERT_TRUE(c.Expect("Your name: "));
    c.Send(std::string(5000, 'W') + "\r");
    ASSERT_TRUE(c.Expect("at most 35 characters"));
    std::string garbage;
    unsigned int seed = 12345;
    for (int i = 0; i < 20000; ++i) {
      seed = seed * 1103515245 + 12345;
      const char b = static_cast<char>((seed >> 16) & 0xff);
      // No Enter: five refused lines would make the address wait.
      if (b != '\r' && b != '\n') garbage += b;
    }
    c.SendRaw(garbage);
    c.Close();
  }
  {
    TelnetCaller c(telnet_port_);
    Register(c, "Jo", "pw1234");
    ASSERT_TRUE(c.Expect("Would you like to continue?"));
    c.Send("\r");
    ASSERT_TRUE(c.Expect("Press Enter"));
    c.Close();  // gone in the middle of the visit
  }
  ASSERT_TRUE(WaitFor([this] {
    const std::string log = ReadAll(store_ + "/harbex.log");
    size_t ended = 0;
    for (size_t at = log.find(" ended after "); at != std::string::npos;
         at = log.find(" ended after ", at + 1))
      ++ended;
    return ended >= 2;
  }));
  const std::string log = ReadAll(store_ + "/harbex.log");
  EXPECT_EQ(log.find("killed by signal"), std::string::npos) << log;
  EXPECT_NE(log.find("Jo ended: hung up"), std::string::npos) << log;
  EXPECT_EQ(ReadAll(store_ + "/VNDRAU.DAT"), "");
  // A client that never answers the negotiation still gets the login,
  // after a short wait.
  const int quiet = platform::ConnectTcp("127.0.0.1", telnet_port_);
  ASSERT_GE(quiet, 0);
  std::string seen;
  ASSERT_TRUE(WaitFor([&] {
    struct pollfd p = {quiet, POLLIN, 0};
    char chunk[512];
    if (poll(&p, 1, 50) > 0) {
      const ssize_t n = read(quiet, chunk, sizeof chunk);
      if (n > 0) seen.append(chunk, static_cast<size_t>(n));
    }
    return seen.find("Your name: ") != std::string::npos;
  }));
  close(quiet);

  TelnetCaller after(telnet_port_);
  Login(after, "Jo", "pw1234");
  ASSERT_TRUE(after.Expect("Would you like to continue?"));
}

TEST_F(ServeTest, CallersPastTheCapsAreTurnedAway) {
  ASSERT_TRUE(StartServer({"--no-ssh", "--nodes", "2", "--per-address", "1"}));
  TelnetCaller first(telnet_port_);
  ASSERT_TRUE(first.Expect("Your name: "));
  // The address has its one node: the next call from it is turned away.
  TelnetCaller second(telnet_port_);
  ASSERT_TRUE(second.Expect("The board is busy"));
  EXPECT_TRUE(second.ExpectClosed());
  EXPECT_EQ(second.screen().find("Your name"), std::string::npos);
  // Once the first caller's node has ended, the address may call again.
  first.Close();
  ASSERT_TRUE(WaitFor([this] {
    return ReadAll(store_ + "/harbex.log").find(" ended after ") !=
           std::string::npos;
  }));
  TelnetCaller third(telnet_port_);
  EXPECT_TRUE(third.Expect("Your name: "));
  const std::string log = ReadAll(store_ + "/harbex.log");
  EXPECT_NE(log.find("refused: too many calls from the address"),
            std::string::npos)
      << log;

  StopServer(10);
  ASSERT_TRUE(StartServer({"--nodes", "1"}));
  TelnetCaller on(telnet_port_);
  ASSERT_TRUE(on.Expect("Your name: "));
  TelnetCaller busy(telnet_port_);
  ASSERT_TRUE(busy.Expect("all nodes are taken"));
  EXPECT_TRUE(busy.ExpectClosed());
  // An SSH caller is told too, after the key exchange, without a password.
  SshCaller ssh(ssh_port_, "Anyone", "");
  ASSERT_TRUE(ssh.open());
  ASSERT_TRUE(ssh.Expect("all nodes are taken"));
  EXPECT_TRUE(ssh.ExpectClosed());
}

TEST_F(ServeTest, ACallerIsOnOneNodeAtATimeAndTheSysopSeesTheNodes) {
  ASSERT_TRUE(StartServer({"--no-ssh"}));
  TelnetCaller first(telnet_port_);
  Register(first, "Cy", "pw1234");
  ASSERT_TRUE(first.Expect("Would you like to continue?"));
  TelnetCaller second(telnet_port_);
  ASSERT_TRUE(second.Expect("node 2."));
  Login(second, "CY", "pw1234");
  ASSERT_TRUE(second.Expect("Cy is on another node already"));
  EXPECT_TRUE(second.ExpectClosed());

  const harbex_test::Result listing = harbex_test::RunHarbex({"nodes", store_});
  EXPECT_EQ(listing.status, 0) << listing.err;
  const std::string& out = listing.out;
  EXPECT_NE(out.find("   1  Cy"), std::string::npos) << out;
  EXPECT_NE(out.find("127.0.0.1:"), std::string::npos) << out;
  EXPECT_NE(out.find("Vendoria for Harbex"), std::string::npos) << out;
}

TEST_F(ServeTest, FiveFailedLoginsEndTheCallAndTheAddressWaits) {
  ASSERT_TRUE(StartServer({"--no-ssh", "--login-wait", "60"}));
  {
    TelnetCaller setup(telnet_port_);
    Register(setup, "Dee", "right1");
  }
  TelnetCaller c(telnet_port_);
  for (int i = 0; i < 5; ++i) {
    Login(c, "Dee", "wrong" + std::to_string(i));
    ASSERT_TRUE(c.Expect(i < 4 ? "Wrong name or password." : "Too many failed tries."));
  }
  EXPECT_TRUE(c.ExpectClosed());
  // The server hears of it when it reaps the node; then the address waits.
  ASSERT_TRUE(WaitFor([this] {
    return ReadAll(store_ + "/harbex.log").find("waits 60 s") != std::string::npos;
  }));
  TelnetCaller again(telnet_port_);
  ASSERT_TRUE(again.Expect("Too many failed logins from your address"));
  EXPECT_TRUE(again.ExpectClosed());
}

// A caller made by a visit on the sysop's terminal has no password; once
// the sysop sets one (and later resets it), that one lets them in.
TEST_F(ServeTest, ACallerTheSysopGaveAPasswordLogsInOverTelnetAndSsh) {
  {
    harbex::HostDb db;
    std::string error;
    harbex::UserRow row;
    ASSERT_TRUE(harbex::OpenHostDb(db, store_ + "/harbex.db", true, &error));
    ASSERT_TRUE(harbex::LoadOrCreateUser(db, "Ivy Local", &row, &error));
    harbex::CloseHostDb(db);
  }
  const auto passwd = [this](const std::string& password) {
    harbex_test::WriteAll(root_ + "/password", password + "\n");
    const harbex_test::Result r = harbex_test::RunHarbex(
        {"passwd", store_, "ivy local", "--stdin"}, 20, root_ + "/password");
    EXPECT_EQ(r.status, 0) << r.err;
  };
  ASSERT_TRUE(StartServer({}));
  ASSERT_GT(ssh_port_, 0);
  EXPECT_FALSE(SshCaller(ssh_port_, "Ivy Local", "first password").logged_in());

  passwd("first password");
  {
    TelnetCaller c(telnet_port_);
    Login(c, "IVY LOCAL", "first password");
    ASSERT_TRUE(c.Expect("Would you like to continue?"));
  }
  ASSERT_TRUE(WaitFor([this] { return Nodes().empty(); }));

  passwd("second password");
  EXPECT_FALSE(SshCaller(ssh_port_, "Ivy Local", "first password").logged_in());
  SshCaller c(ssh_port_, "Ivy Local", "second password");
  ASSERT_TRUE(c.open());
  ASSERT_TRUE(c.Expect("Would you like to continue?"));
}

// Wrong passwords for a known caller over SSH, one connection: true when
// each was refused and the board kept the connection, false when it hung
// up after them.
bool SshWrongPasswords(int port, const std::string& user, int count) {
  ssh_session s = NewSshClient(port, user);
  bool kept = ssh_connect(s) == SSH_OK;
  for (int i = 0; kept && i < count; ++i) {
    kept = ssh_userauth_password(s, nullptr, "wrong") == SSH_AUTH_DENIED;
  }
  // The board's hang-up follows its last refusal: the socket's end comes
  // within a moment (what is read before it is the disconnect message).
  const auto deadline = Clock::now() + std::chrono::seconds(1);
  while (kept && Clock::now() < deadline) {
    struct pollfd pf = {ssh_get_fd(s), POLLIN, 0};
    char chunk[512];
    if (poll(&pf, 1, 100) > 0 && read(pf.fd, chunk, sizeof chunk) <= 0) {
      kept = false;
    }
  }
  ssh_disconnect(s);
  ssh_free(s);
  return kept;
}

// Three calls from one address, four wrong passwords each: the fifth
// wrong one, in the second call, ends it, and the third call is turned
// away, whichever way each call came in.
TEST_F(ServeTest, FailedLoginsSpreadOverCallsMakeTheAddressWait) {
  const std::vector<std::vector<std::string>> cases = {
      {"telnet", "telnet", "telnet"},
      {"ssh", "ssh", "ssh"},
      {"telnet", "ssh", "telnet"},
  };
  bool registered = false;
  for (const std::vector<std::string>& kinds : cases) {
    SCOPED_TRACE(kinds[0] + ", " + kinds[1] + ", " + kinds[2]);
    ASSERT_TRUE(StartServer({"--login-wait", "60"}));
    if (!registered) {
      TelnetCaller setup(telnet_port_);
      Register(setup, "Dee", "right1");
      registered = true;
    }
    for (int call = 0; call < 2; ++call) {
      const int wrong = call == 0 ? 4 : 1;
      if (kinds[call] == "ssh") {
        EXPECT_EQ(SshWrongPasswords(ssh_port_, "Dee", wrong), call == 0);
        continue;
      }
      TelnetCaller c(telnet_port_);
      for (int i = 0; i < wrong; ++i) {
        Login(c, "Dee", "wrong");
        ASSERT_TRUE(c.Expect(call == 0 ? "Wrong name or password."
                                       : "Too many failed tries. Goodbye."));
      }
      if (call == 1) {
        EXPECT_TRUE(c.ExpectClosed());
      }
    }
    if (kinds[2] == "ssh") {
      SshCaller c(ssh_port_, "Dee", "right1");
      ASSERT_TRUE(c.open());
      EXPECT_TRUE(c.Expect("Too many failed logins from your address"));
      EXPECT_TRUE(c.ExpectClosed());
    } else {
      TelnetCaller c(telnet_port_);
      EXPECT_TRUE(c.Expect("Too many failed logins from your address"));
      EXPECT_TRUE(c.ExpectClosed());
    }
    EXPECT_NE(ReadAll(store_ + "/harbex.log")
                  .find("127.0.0.1 waits 60 s: 5 failed logins"),
              std::string::npos);
    StopServer(10);
  }
}

// Wrong passwords for one caller, one from each of many addresses, make
// the account wait whatever the address and the way in; the caller's own
// address, which logged in before, is not held.
TEST_F(ServeTest, GuessesFromManyAddressesMakeTheAccountWaitButNotItsOwner) {
  ASSERT_TRUE(StartServer({"--account-wait", "60"}));
  {
    TelnetCaller setup(telnet_port_);
    Register(setup, "Dee", "right1");
  }
  const auto own_login = [this] {
    ASSERT_TRUE(WaitFor([this] { return Nodes().empty(); }));
    TelnetCaller own(telnet_port_);
    Login(own, "Dee", "right1");
    ASSERT_TRUE(own.Expect("Would you like to continue?"));
  };
  ASSERT_NO_FATAL_FAILURE(own_login());
  // Five wrong ones are free, the sixth starts the wait; telnet and SSH
  // count alike.
  for (int i = 0; i < 6; ++i) {
    const std::string from = "127.0.0." + std::to_string(10 + i);
    if (i % 2 == 1) {
      EXPECT_FALSE(SshCaller(ssh_port_, "Dee", "wrong", from).logged_in());
      continue;
    }
    TelnetCaller c(telnet_port_, "ansi", from);
    Login(c, "Dee", "wrong");
    ASSERT_TRUE(c.Expect("Wrong name or password."));
  }
  ASSERT_TRUE(WaitFor([this] {
    return ReadAll(store_ + "/harbex.log")
               .find("the caller Dee waits 60 s before the next try: 6 "
                     "failed logins") != std::string::npos;
  }));
  {
    TelnetCaller c(telnet_port_, "ansi", "127.0.0.30");
    ASSERT_TRUE(c.Expect("Your name: "));
    c.Send("dee\r");
    EXPECT_TRUE(c.Expect("Too many failed logins as dee: please try again in"));
  }
  // Even the right password is not checked from another address.
  EXPECT_FALSE(SshCaller(ssh_port_, "Dee", "right1", "127.0.0.31").logged_in());
  ASSERT_NO_FATAL_FAILURE(own_login());
}

TEST_F(ServeTest, IdleAndTimeLimitsDropTheCallerAfterTheirWarnings) {
  ASSERT_TRUE(StartServer({"--no-ssh", "--idle", "3", "--idle-warning", "2"}));
  {
    TelnetCaller c(telnet_port_);
    Register(c, "Eli", "pw1234");
    ASSERT_TRUE(c.Expect("Would you like to continue?"));
    ASSERT_TRUE(c.Expect("Are you still there? Press a key within 2 seconds"));
    EXPECT_NE(c.raw().find('\a'), std::string::npos);
    ASSERT_TRUE(c.Expect("No keys for too long"));
    EXPECT_TRUE(c.ExpectClosed());
  }
  EXPECT_TRUE(WaitFor([this] {
    return ReadAll(store_ + "/harbex.log").find("Eli ended: idle timeout") !=
           std::string::npos;
  }));
  StopServer(10);

  ASSERT_TRUE(StartServer({"--no-ssh", "--idle", "0", "--call-seconds", "4",
                           "--call-warnings", "3,1"}));
  TelnetCaller c(telnet_port_);
  Login(c, "Eli", "pw1234");
  ASSERT_TRUE(c.Expect("Would you like to continue?"));
  ASSERT_TRUE(c.Expect("left in this call."));
  ASSERT_TRUE(c.Expect("1 second left in this call."));
  ASSERT_TRUE(c.Expect("Your time for this call is up."));
  EXPECT_TRUE(c.ExpectClosed());
  EXPECT_TRUE(WaitFor([this] {
    return ReadAll(store_ + "/harbex.log").find("Eli ended: time limit") !=
           std::string::npos;
  }));
  EXPECT_EQ(ReadAll(store_ + "/VNDRAU.DAT"), "");
}

// The server stores the purchases of callers who buy at the same moment
// together: each caller's order, upgrade and message once, each node
// answered for its own caller. The callers buy different items, so that an
// answer meant for another node (which the node's end-of-visit save would
// keep) shows as a wrong level or expiry.
TEST_F(ServeTest, CallersBuyingAtOnceHaveEachPurchaseStoredOnce) {
  ASSERT_TRUE(
      StartServer({"--no-ssh", "--nodes", "12", "--per-address", "12"}));
  struct Purchase {
    const char* key;
    const char* total;
    int level;
    std::string expiry;
  };
  // The demo's memberships and its pass (level 20, no days), and both
  // memberships at once: the higher level, the days added up.
  const Purchase kPurchases[] = {{"1", "$25.00", 50, DatePlusDays(90)},
                                 {"2", "$10.00", 30, DatePlusDays(30)},
                                 {"6", "$7.25", 20, ""},
                                 {"12", "$35.00", 50, DatePlusDays(120)}};
  constexpr int kCallers = 12;
  // Every caller confirms at the same moment (or after 20 s, should one
  // of them fail first), while the database's write lock is held for a
  // moment (well inside the server's wait for it): the server gets their
  // writes together and stores them in one batch.
  harbex::HostDb blocker;
  std::string error;
  ASSERT_TRUE(harbex::OpenHostDb(blocker, store_ + "/harbex.db", false, &error))
      << error;
  std::mutex mu;
  std::condition_variable all_ready;
  int ready = 0;
  const auto confirm_together = [&] {
    std::unique_lock<std::mutex> lock(mu);
    if (++ready == kCallers) {
      EXPECT_TRUE(harbex::BeginGroup(blocker, &error));
    }
    all_ready.notify_all();
    all_ready.wait_for(lock, std::chrono::seconds(20),
                       [&] { return ready >= kCallers; });
    return true;
  };
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([this, i, &kPurchases, &confirm_together] {
      const Purchase& p = kPurchases[i % 4];
      TelnetCaller c(telnet_port_);
      ASSERT_NO_FATAL_FAILURE(
          Register(c, "Buyer " + std::to_string(i), "pw1234"));
      ASSERT_NO_FATAL_FAILURE(harbex_test::EnterStore(c));
      ASSERT_NO_FATAL_FAILURE(harbex_test::BuyItem(c, p.key, p.total));
      ASSERT_NO_FATAL_FAILURE(harbex_test::CheckOut(c));
      harbex_test::PayByCheck(c, harbex_test::DemoCheckAnswers(), "", nullptr,
                              confirm_together);
      DeclineReceiptAndLeave(c);
    });
  }
  {
    std::unique_lock<std::mutex> lock(mu);
    all_ready.wait_for(lock, std::chrono::seconds(20),
                       [&] { return ready >= kCallers; });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  harbex::CloseHostDb(blocker);  // the lock goes with the open transaction
  for (std::thread& t : callers) t.join();
  EXPECT_EQ(ReadAll(store_ + "/VNDRAU.DAT").size(),
            kCallers * store::order::kSize);
  const std::vector<harbex::MessageRow> messages = Messages();
  EXPECT_EQ(messages.size(), static_cast<size_t>(kCallers));
  std::set<std::string> senders;
  for (const harbex::MessageRow& m : messages) senders.insert(m.caller);
  EXPECT_EQ(senders.size(), static_cast<size_t>(kCallers));
  for (int i = 0; i < kCallers; ++i) {
    const harbex::UserRow user = User("Buyer " + std::to_string(i));
    EXPECT_EQ(user.level, kPurchases[i % 4].level) << i;
    EXPECT_EQ(user.expiry, kPurchases[i % 4].expiry) << i;
  }
  EXPECT_EQ(ReadAll(store_ + "/harbex.log").find("not stored together"),
            std::string::npos);
}

// A node outlives its server (killed): it stores the purchase itself.
TEST_F(ServeTest, ANodeWhoseServerIsGoneStoresThePurchaseItself) {
  ASSERT_TRUE(StartServer({"--no-ssh"}));
  TelnetCaller c(telnet_port_);
  Register(c, "Gus", "pw1234");
  ASSERT_EQ(kill(server_, SIGKILL), 0);
  ASSERT_EQ(waitpid(server_, nullptr, 0), server_);
  server_ = -1;
  close(server_out_);
  BuyItemsOneAndThree(c);
  DeclineReceiptAndLeave(c);
  ExpectPurchaseStored(store_);
  EXPECT_EQ(User("Gus").level, 50);
  EXPECT_EQ(User("Gus").expiry, DatePlusDays(90));
  EXPECT_EQ(Messages().size(), 1u);
}

TEST_F(ServeTest, ANodeKilledRightAfterThePurchaseKeepsTheUpgrade) {
  ASSERT_TRUE(StartServer({"--no-ssh"}));
  TelnetCaller c(telnet_port_);
  Register(c, "Flo", "pw1234");
  BuyItemsOneAndThree(c);
  const std::vector<harbex::NodeRow> nodes = Nodes();
  ASSERT_EQ(nodes.size(), 1u);
  ASSERT_EQ(kill(static_cast<pid_t>(nodes[0].pid), SIGKILL), 0);
  EXPECT_TRUE(c.ExpectClosed());
  ExpectPurchaseStored(store_);
  EXPECT_EQ(User("Flo").level, 50);
  EXPECT_EQ(User("Flo").expiry, DatePlusDays(90));
  EXPECT_EQ(Messages().size(), 1u);
  // The server frees the killed node's row; the caller may call again.
  EXPECT_TRUE(WaitFor([this] { return Nodes().empty(); }));
  TelnetCaller again(telnet_port_);
  Login(again, "Flo", "pw1234");
  ASSERT_TRUE(again.Expect("Would you like to continue?"));
}

// The board goes down (server and node killed) after the door stored an
// order and before its upgrade and message were stored (here while the
// database is held by another program): the server's next start completes
// the order once.
TEST_F(ServeTest, AnOrderTheBoardWentDownWithIsCompletedAtItsNextStart) {
  ASSERT_TRUE(StartServer({"--no-ssh"}));
  TelnetCaller c(telnet_port_);
  Register(c, "Hal", "pw1234");
  ASSERT_NO_FATAL_FAILURE(harbex_test::EnterStore(c));
  ASSERT_NO_FATAL_FAILURE(harbex_test::BuyItem(c, "2", "$10.00"));
  ASSERT_NO_FATAL_FAILURE(harbex_test::CheckOut(c));
  harbex::HostDb blocker;
  ASSERT_NO_FATAL_FAILURE(
      harbex_test::ConfirmWithTheDatabaseHeld(c, store_, &blocker));
  std::string error;
  std::vector<harbex::NodeRow> nodes;
  ASSERT_TRUE(harbex::ListNodes(blocker, &nodes, &error));
  ASSERT_EQ(nodes.size(), 1u);
  const pid_t node = static_cast<pid_t>(nodes[0].pid);
  ASSERT_EQ(kill(server_, SIGKILL), 0);
  ASSERT_EQ(waitpid(server_, nullptr, 0), server_);
  server_ = -1;
  close(server_out_);
  ASSERT_EQ(kill(node, SIGKILL), 0);
  EXPECT_TRUE(WaitFor([node] { return kill(node, 0) != 0; }));
  harbex::CloseHostDb(blocker);
  EXPECT_EQ(User("Hal").level, harbex::kNewUserLevel);

  ASSERT_TRUE(StartServer({"--no-ssh"}));
  EXPECT_EQ(User("Hal").level, 30);
  EXPECT_EQ(User("Hal").expiry, DatePlusDays(30));
  const std::vector<harbex::MessageRow> messages = Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].caller, "Hal");
  EXPECT_NE(messages[0].lines.back().find("cut off"), std::string::npos);
  EXPECT_NE(ReadAll(store_ + "/harbex.log").find("order 0 of Hal"),
            std::string::npos);
}

// The store's disk fills up while a caller buys: the order goes into room
// the orders file has on the disk already, the database takes nothing.
// With room left in the spool, the upgrade and the message wait there for
// the next start; with none, the node holds them, tells the caller the
// upgrade is pending and stores them once the disk has room again.
TEST_F(ServeTest, APurchaseOnAFullDiskKeepsTheOrderTheUpgradeAndTheMessage) {
  harbex_test::SmallDisk disk;
  const std::string mount = root_ + "/disk";
  if (!disk.Mount(mount, 16 * 1024)) {
    GTEST_SKIP() << "needs root and a mount namespace";
  }
  struct Case {
    const char* name;
    bool spool_room;
  };
  for (const Case& c : {Case{"room in the spool", true},
                        Case{"the spool full too", false}}) {
    SCOPED_TRACE(c.name);
    store_ = mount + "/" + (c.spool_room ? "roomy" : "full");
    ASSERT_EQ(harbex_test::InstallDemoStore(store_).status, 0);
    // The page the order will go into, taken before the disk fills.
    const std::string orders = store_ + "/VNDRAU.DAT";
    const int fd = open(orders.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, 4096), 0);
    close(fd);
    ASSERT_TRUE(StartServer({"--no-ssh"}));
    const std::string spool = store_ + "/harbex.spool";
    EXPECT_GT(fs::file_size(spool), 64u * 1024);
    TelnetCaller caller(telnet_port_);
    Register(caller, "Di Caller", "pw123456");
    BuyItemsOneAndThree(caller, [&] {
      disk.Fill(0);
      if (!c.spool_room) {
        // Its room written full, in place.
        std::fstream out(spool, std::ios::in | std::ios::out | std::ios::binary);
        const std::string junk(fs::file_size(spool) - 1, 'x');
        out << junk << '\n';
      }
      caller.Send("JOHN\r");
    });
    if (c.spool_room) {
      DeclineReceiptAndLeave(caller);
      EXPECT_EQ(caller.screen().find("pending"), std::string::npos);
      EXPECT_EQ(StopServer(20), 0);
      disk.Free();
      // The next start stores what waited.
      EXPECT_EQ(harbex_test::RunHarbex({"users", store_}).status, 0);
    } else {
      ASSERT_TRUE(caller.Expect("Press Enter"));
      caller.Send("\r");
      ASSERT_TRUE(caller.Expect("Download a Receipt? (Y/n)"));
      caller.Send("n");
      ASSERT_TRUE(caller.Expect("Thank you for visiting"));
      caller.Send("\r");
      ASSERT_TRUE(caller.Expect(
          "*** Your upgrade is pending: the board stores it as soon as it "
          "can. ***"));
      ASSERT_TRUE(caller.Expect("Thank you for calling. Goodbye!"));
      // The caller's line ends; the node keeps them until the disk has
      // room.
      EXPECT_TRUE(caller.ExpectClosed());
      disk.Free();
      // A try that met the disk still full and then the spool with room
      // again keeps them in the spool: the next start stores them.
      bool spooled = false;
      EXPECT_TRUE(WaitFor([this, &spooled] {
        const std::string log = ReadAll(store_ + "/harbex.log");
        spooled = log.find("writes held in memory are now kept in") !=
                  std::string::npos;
        return spooled || log.find("writes held in memory are now stored") !=
                              std::string::npos;
      }));
      EXPECT_EQ(StopServer(20), 0);
      if (spooled) {
        EXPECT_EQ(harbex_test::RunHarbex({"users", store_}).status, 0);
      }
    }
    if (HasFatalFailure()) return;
    ExpectPurchaseStored(store_);
    EXPECT_EQ(User("Di Caller").level, 50);
    EXPECT_EQ(User("Di Caller").expiry, DatePlusDays(90));
    const std::vector<harbex::MessageRow> messages = Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].subject, "PURCHASE");
  }
}

TEST_F(ServeTest, SigtermEndsEveryNodeWithNothingLost) {
  ASSERT_TRUE(StartServer({}));
  TelnetCaller buyer(telnet_port_);
  Register(buyer, "Gil", "pw1234");
  BuyItemsOneAndThree(buyer);
  ASSERT_TRUE(buyer.Expect("Press Enter"));
  TelnetCaller waiting(telnet_port_);
  ASSERT_TRUE(waiting.Expect("Your name: "));
  SshCaller ssh(ssh_port_, "Hal", "pw5678");
  ASSERT_TRUE(ssh.open());
  ASSERT_TRUE(ssh.Expect("type your password again: "));

  EXPECT_EQ(StopServer(20), 0);
  for (Caller* c : std::initializer_list<Caller*>{&buyer, &waiting, &ssh}) {
    EXPECT_TRUE(c->Expect("The board is shutting down now."));
    EXPECT_TRUE(c->ExpectClosed());
  }
  ExpectPurchaseStored(store_);
  EXPECT_EQ(User("Gil").level, 50);
  EXPECT_EQ(Messages().size(), 1u);
  EXPECT_TRUE(Nodes().empty());
  const std::string log = ReadAll(store_ + "/harbex.log");
  EXPECT_NE(log.find("Gil ended: server shutdown"), std::string::npos) << log;
  EXPECT_NE(log.find("server: stopped"), std::string::npos) << log;
  // The write-ahead log of the server's time is gone with it.
  EXPECT_FALSE(fs::exists(store_ + "/harbex.db-wal"));
}

TEST_F(ServeTest, DebianTelnetClientReachesTheCatalogueAndEndsCleanly) {
  if (access("/usr/bin/telnet", X_OK) != 0) {
    GTEST_SKIP() << "no telnet client (inetutils-telnet) installed";
  }
  ASSERT_TRUE(StartServer({"--no-ssh"}));
  PtyCaller t({"telnet", "127.0.0.1", std::to_string(telnet_port_)});
  ASSERT_TRUE(t.Expect("Your name: "));
  t.Send("Ivy\r");
  ASSERT_TRUE(t.Expect("Register? (y/N) "));
  t.Send("y\r");
  ASSERT_TRUE(t.Expect("Choose a password: "));
  t.Send("pw1234\r");
  ASSERT_TRUE(t.Expect("Type it again: "));
  t.Send("pw1234\r");
  ASSERT_TRUE(t.Expect("Would you like to continue?"));
  // The client's terminal type is "xterm": UTF-8 for the banner's box
  // lines, ANSI colours.
  t.Send("\r");
  ASSERT_TRUE(t.Expect("V E N D O R I A   D E M O"));
  t.Send("\r");
  ASSERT_TRUE(t.Expect("Gold Membership (90 days)"));
  ASSERT_TRUE(t.Expect("xit"));
  t.Send("e");
  ASSERT_TRUE(t.Expect("Your transaction has been aborted"));
  t.Send("\r");
  ASSERT_TRUE(t.Expect("Thank you for calling. Goodbye!"));
  ASSERT_TRUE(t.Expect("Connection closed by foreign host."));
  EXPECT_GE(t.Wait(20), 0);
  // Nothing of the client's negotiation reached the password.
  EXPECT_EQ(User("Ivy").level, harbex::kNewUserLevel);
}

// From the thank-you screen to the start of the receipt's transfer by the
// protocol of `key`: the raw byte where the transfer's stream begins.
size_t AskForReceipt(Caller& c, const std::string& key) {
  EXPECT_TRUE(c.Expect("Press Enter"));
  c.Send("\r");
  EXPECT_TRUE(c.Expect("Download a Receipt? (Y/n)"));
  c.Send("y");
  EXPECT_TRUE(c.Expect("Enter your choice : "));
  c.Send(key);
  EXPECT_TRUE(c.Expect("Press Enter when ready for the Download!!!"));
  c.Send("\r");
  const std::string last = "Press Control-X to abort Transfer";
  EXPECT_TRUE(c.Expect(last));
  const size_t at = c.raw().rfind(last);
  return at == std::string::npos ? c.raw().size() : at + last.size();
}

// After the transfer: the door's last screens and the goodbye.
void FinishVisitAfterReceipt(Caller& c) {
  ASSERT_TRUE(c.Expect("Receipt Sent!!!"));
  c.Send("\r");
  ASSERT_TRUE(c.Expect("Thank you for visiting"));
  c.Send("\r");
  ASSERT_TRUE(c.Expect("Thank you for calling. Goodbye!"));
  ASSERT_TRUE(c.ExpectClosed());
}

// Gives lrzsz's receiver `args`, run in `dir`, the data bytes that reach
// the caller from raw byte `from` on, and sends its answers back, until
// it ends (at most 20 s). Its exit status; -1 when it did not end.
int ReceiveWith(Caller& c, size_t from, const std::vector<std::string>& args,
                const std::string& dir) {
  size_t at = from;
  return harbex_test::RunReceiver(
      args, dir,
      [&](int wait_ms, std::string* data) {
        c.Pump(wait_ms);
        if (c.raw().size() > at) {
          *data += c.raw().substr(at);
          at = c.raw().size();
        }
        return true;
      },
      [&](std::string_view bytes) { c.SendData(std::string(bytes)); });
}

// The receipt the door wrote for the visit on now (it is removed when the
// visit ends).
std::string DoorsReceipt(const std::string& store) {
  std::error_code ec;
  for (const auto& dir : fs::directory_iterator(store + "/receipts", ec)) {
    if (fs::exists(dir.path() / "VNDRCPT.TXT")) {
      return ReadAll((dir.path() / "VNDRCPT.TXT").string());
    }
  }
  return "";
}

// Transfer programs (lrzsz's senders) running in `dir`, a node's or not.
int TransferProgramsIn(const std::string& dir) {
  int count = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code e1, e2;
    const fs::path exe = fs::read_symlink(entry.path() / "exe", e1);
    const fs::path cwd = fs::read_symlink(entry.path() / "cwd", e2);
    if (e1 || e2 || cwd != fs::path(dir)) continue;
    for (const char* program : {"/usr/bin/sz", "/usr/bin/sx", "/usr/bin/sb"}) {
      count += exe == program;
    }
  }
  return count;
}

TEST_F(ServeTest, ATelnetCallerReceivesTheReceiptByEachProtocol) {
  ASSERT_TRUE(StartServer({"--no-ssh"}));
  struct Case {
    const char* key;
    const char* name;  // as the log names the protocol
    std::vector<std::string> receiver;  // empty: the test's YModem-G one
    bool padded;                        // XModem fills the last block
  };
  const Case cases[] = {
      {"z", "Zmodem", {"rz"}, false},
      {"x", "XModem/crc", {"rx", "-c", "VNDRCPT.TXT"}, true},
      {"k", "XModem/1k", {"rx", "-c", "VNDRCPT.TXT"}, true},
      {"y", "YModem", {"rb"}, false},
      {"g", "YModem/G", {}, false},
  };
  bool registered = false;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string dir = root_ + "/caller-" + k.key;
    fs::create_directories(dir);
    TelnetCaller c(telnet_port_);
    if (registered) {
      Login(c, "Kim Caller", "pw1234");
    } else {
      Register(c, "Kim Caller", "pw1234");
      registered = true;
    }
    BuyItemsOneAndThree(c);
    const size_t from = AskForReceipt(c, k.key);
    std::string got;
    if (k.receiver.empty()) {
      size_t at = from;
      harbex::test_support::ReceiverLine line{
          [&c, &at](std::string* in, size_t size, int timeout_ms) {
            const auto deadline =
                Clock::now() + std::chrono::milliseconds(timeout_ms);
            while (in->size() < size && Clock::now() < deadline) {
              c.Pump(20);
              *in += c.raw().substr(at);
              at = c.raw().size();
            }
            return in->size() >= size;
          },
          [&c](std::string_view bytes) { c.SendData(std::string(bytes)); }};
      std::string name, fault;
      got = harbex::test_support::ReceiveYmodemG(line, &name, &fault)
                .value_or("(" + fault + ")");
      EXPECT_EQ(name, "VNDRCPT.TXT");
    } else {
      EXPECT_EQ(ReceiveWith(c, from, k.receiver, dir), 0);
      got = ReadAll(dir + "/VNDRCPT.TXT");
    }
    ASSERT_TRUE(c.Expect("Receipt Sent!!!"));
    const std::string sent = DoorsReceipt(store_);
    ASSERT_NE(sent.find("Thank you,  JOHN SMITH for your purchase."),
              std::string::npos)
        << sent;
    if (k.padded) {
      ASSERT_GE(got.size(), sent.size());
      EXPECT_EQ(got.size() % 128, 0u);
      EXPECT_EQ(got.substr(0, sent.size()), sent);
      EXPECT_EQ(got.substr(sent.size()),
                std::string(got.size() - sent.size(), '\x1a'));
    } else {
      EXPECT_EQ(got, sent);
    }
    c.Send("\r");
    ASSERT_TRUE(c.Expect("Thank you for visiting"));
    c.Send("\r");
    ASSERT_TRUE(c.Expect("Thank you for calling. Goodbye!"));
    ASSERT_TRUE(c.ExpectClosed());
    EXPECT_TRUE(WaitFor([this] {
      return ReadAll(store_ + "/harbex.log").find("Kim Caller ended") !=
             std::string::npos;
    }));
    // The node's line: protocol, file, size, how it ended.
    const std::string log = ReadAll(store_ + "/harbex.log");
    const size_t at =
        log.find(std::string(": ") + k.name + " transfer of " + store_ +
                 "/receipts/");
    ASSERT_NE(at, std::string::npos) << log;
    const size_t start = log.rfind('\n', at) + 1;
    const std::string line = log.substr(start, log.find('\n', at) - start);
    EXPECT_NE(line.find(" node "), std::string::npos) << line;
    EXPECT_NE(line.find("/VNDRCPT.TXT (" + std::to_string(sent.size()) +
                        " bytes): completed"),
              std::string::npos)
        << line;
    fs::remove(store_ + "/harbex.log");
  }
  EXPECT_EQ(TransferProgramsIn(store_), 0);
}

TEST_F(ServeTest, ACancelledSilentOrDroppedTransferEndsAndLeavesNoProgram) {
  ASSERT_TRUE(StartServer({"--no-ssh", "--transfer-timeout", "1"}));
  enum class Receiver { kCancels, kSilent, kHangsUp };
  struct Case {
    Receiver receiver;
    const char* logged;
  };
  const Case cases[] = {
      {Receiver::kCancels, "bytes): cancelled by the caller"},
      {Receiver::kSilent, "failed: the caller's receiver sent nothing"},
      {Receiver::kHangsUp, "failed: the caller hung up"},
  };
  bool registered = false;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.logged);
    TelnetCaller c(telnet_port_);
    if (registered) {
      Login(c, "Lou Caller", "pw1234");
    } else {
      Register(c, "Lou Caller", "pw1234");
      registered = true;
    }
    BuyItemsOneAndThree(c);
    const size_t from = AskForReceipt(c, "z");
    if (k.receiver != Receiver::kSilent) {
      // sz's first bytes: the transfer is under way.
      const auto deadline = Clock::now() + std::chrono::seconds(10);
      while (c.raw().size() < from + 10 && Clock::now() < deadline) c.Pump(20);
    }
    switch (k.receiver) {
      case Receiver::kCancels:
        c.SendData(std::string(5, '\x18'));
        ASSERT_TRUE(c.Expect("Transfer cancelled."));
        EXPECT_EQ(TransferProgramsIn(store_), 0);
        FinishVisitAfterReceipt(c);
        break;
      case Receiver::kSilent:
        ASSERT_TRUE(c.Expect("The transfer did not complete.", 10));
        EXPECT_EQ(TransferProgramsIn(store_), 0);
        FinishVisitAfterReceipt(c);
        break;
      case Receiver::kHangsUp:
        c.Close();
        break;
    }
    EXPECT_TRUE(WaitFor([this] { return Nodes().empty(); }));
    EXPECT_TRUE(WaitFor([this] {
      return ReadAll(store_ + "/harbex.log").find("Lou Caller ended") !=
             std::string::npos;
    }));
    EXPECT_EQ(TransferProgramsIn(store_), 0);
    const std::string log = ReadAll(store_ + "/harbex.log");
    EXPECT_NE(log.find(k.logged), std::string::npos) << log;
    fs::remove(store_ + "/harbex.log");
  }
  // Every purchase was stored: the transfer's end ended nothing else.
  EXPECT_EQ(ReadAll(store_ + "/VNDRAU.DAT").size(), 3 * store::order::kSize);
}

TEST_F(ServeTest, AnSshCallerReceivesTheReceiptByZmodem) {
  ASSERT_TRUE(StartServer({}));
  ASSERT_GT(ssh_port_, 0);
  const std::string dir = root_ + "/caller";
  fs::create_directories(dir);
  SshCaller c(ssh_port_, "Mo Caller", "pa55word");
  ASSERT_TRUE(c.open());
  ASSERT_TRUE(c.Expect("type your password again: "));
  c.Send("pa55word\r");
  ASSERT_TRUE(c.Expect("Welcome, new caller Mo Caller"));
  BuyItemsOneAndThree(c);
  const size_t from = AskForReceipt(c, "z");
  EXPECT_EQ(ReceiveWith(c, from, {"rz"}, dir), 0);
  ASSERT_TRUE(c.Expect("Receipt Sent!!!"));
  const std::string sent = DoorsReceipt(store_);
  EXPECT_FALSE(sent.empty());
  EXPECT_EQ(ReadAll(dir + "/VNDRCPT.TXT"), sent);
  c.Send("\r");
  ASSERT_TRUE(c.Expect("Thank you for visiting"));
  c.Send("\r");
  ASSERT_TRUE(c.Expect("Thank you for calling. Goodbye!"));
  ASSERT_TRUE(c.ExpectClosed());
  EXPECT_TRUE(WaitFor([this] {
    return ReadAll(store_ + "/harbex.log").find("bytes): completed") !=
           std::string::npos;
  }));
}

}  // namespace
