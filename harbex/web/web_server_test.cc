// harbex web on the demo store, run as the built program on a loopback
// port the system picks, and a caller over HTTP.
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "harbex/common/console.h"
#include "harbex/db/host_db.h"
#include "harbex/node/visit.h"
#include "harbex/testing/harbex_test_support.h"
#include "harbex/testing/tls_caller.h"
#include "harbex/web/web_server.h"
#include "nlohmann/json.hpp"
#include "store/records.h"

namespace harbex {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using harbex_test::ReadAll;
namespace order = store::order;

// One caller: a session cookie and its CSRF token.
class WebCaller {
 public:
  explicit WebCaller(int port) : client_("127.0.0.1", port) {
    client_.set_connection_timeout(5);
    client_.set_read_timeout(20);
  }

  // The reply's status (-1 when none came) and its JSON body.
  struct Reply {
    int status = -1;
    Json body;
  };

  Reply Post(const std::string& path, const Json& body) {
    return PostWithToken(path, body, csrf);
  }
  Reply PostWithToken(const std::string& path, const Json& body,
                      const std::string& token) {
    httplib::Headers headers = {{"X-CSRF-Token", token}};
    if (!cookie_.empty()) headers.emplace("Cookie", cookie_);
    Reply reply;
    const httplib::Result r =
        client_.Post(path, headers, body.dump(), "application/json");
    if (!r) return reply;
    reply.status = r->status;
    const std::string set_cookie = r->get_header_value("Set-Cookie");
    if (!set_cookie.empty()) cookie_ = set_cookie.substr(0, set_cookie.find(';'));
    reply.body = Json::parse(r->body, nullptr, false);
    return reply;
  }

  // Signs up and opens the store; false when either is refused.
  bool SignUp(const std::string& name) {
    const Reply r =
        Post("/api/register", {{"name", name}, {"password", "password1"}});
    if (r.status != 200 || !r.body.contains("csrf")) return false;
    csrf = r.body["csrf"].get<std::string>();
    return Post("/api/store", Json::object()).status == 200;
  }

  std::string csrf;

 private:
  httplib::Client client_;
  std::string cookie_;
};

// A whole order of the demo store's items `items`, every field passing
// its rule.
Json OrderOf(const std::vector<int>& items) {
  return {{"business", false},     {"joint", false},
          {"useSocialSecurity", false},
          {"firstName", "Pat"},    {"lastName", "Doe"},
          {"street", "1 Main St"}, {"city", "Springfield"},
          {"state", "IL"},         {"zip", "62701"},
          {"phone", "5551234567"}, {"checkNumber", "1001"},
          {"routingNumber", "011000015"},
          {"accountNumber", "987654321"},
          {"licenceNumber", "IL1234567"},
          {"items", items},        {"authorized", true},
          {"confirmed", true}};
}

class WebServerTest : public harbex_test::DemoStoreTest {
 protected:
  WebServerTest() : DemoStoreTest("harbex_web", 20) {}
  void SetUp() override {
    DemoStoreTest::SetUp();
    StartServer({}, "http");
  }
  // Starts harbex web on the store with `options` besides the test's own;
  // it says where it serves with `scheme`.
  void StartServer(const std::vector<std::string>& options,
                   const std::string& scheme) {
    std::vector<std::string> argv = {
        harbex_test::HarbexPath(), "web", store_, "--listen", "127.0.0.1:0",
        "--requests-per-minute", "100000", "--logins-per-minute", "100000"};
    argv.insert(argv.end(), options.begin(), options.end());
    server_ = harbex_test::StartWithOutput(argv, &out_);
    ASSERT_GT(server_, 0);
    const std::string at = scheme + "://127.0.0.1:";
    const std::string said = harbex_test::ReadUntil(
        out_,
        [&at](const std::string& t) {
          return harbex_test::HasLineAfter(t, at);
        },
        20);
    port_ = harbex_test::PortAfter(said, at);
    ASSERT_GT(port_, 0) << said;
  }
  void TearDown() override {
    if (server_ > 0) {
      kill(server_, SIGTERM);
      int status = 0;
      const auto deadline =
          std::chrono::steady_clock::now() + std::chrono::seconds(10);
      bool killed = false;
      while (waitpid(server_, &status, WNOHANG) != server_) {
        if (std::chrono::steady_clock::now() > deadline) {
          kill(server_, SIGKILL);
          waitpid(server_, &status, 0);
          killed = true;
          break;
        }
        usleep(10000);
      }
      // A stop ends the server well within its unit's stop timeout.
      EXPECT_FALSE(killed) << "harbex web did not end within 10 s of SIGTERM";
      close(out_);
    }
    DemoStoreTest::TearDown();
  }

  std::string Orders() const {
    return ReadAll(store_ + "/" + store::kOrdersFileName);
  }

  pid_t server_ = -1;
  int out_ = -1;
  int port_ = -1;
};

TEST_F(WebServerTest, AnOrderOfSeveralItemsStoresTheSumOfTheirPrices) {
  WebCaller caller(port_);
  ASSERT_TRUE(caller.SignUp("Web Buyer"));
  // $25.00 + $5.00 + $15.50.
  const WebCaller::Reply placed = caller.Post("/api/order", OrderOf({1, 3, 4}));
  ASSERT_EQ(placed.status, 200) << placed.body.dump();
  EXPECT_EQ(placed.body["total"], "45.50") << placed.body.dump();

  const std::string orders = Orders();
  ASSERT_EQ(orders.size(), order::kSize);
  store::OrderRecord r{};
  std::copy(orders.begin(), orders.end(), r.begin());
  EXPECT_EQ(store::GetFloat(r, order::kAmount), 45.5f);
  for (int item = 1; item <= 6; ++item) {
    EXPECT_EQ(store::GetItemBought(r, item),
              item == 1 || item == 3 || item == 4 ? 1 : 0)
        << item;
  }
}

// Over HTTPS the storefront's replies carry HSTS and its session cookie is
// Secure; SIGHUP (a reload) takes a renewed certificate for new callers
// while a caller stays connected.
class WebTlsTest : public WebServerTest {
 protected:
  void SetUp() override {
    DemoStoreTest::SetUp();
    files_ = harbex_test::MakeCertificate(root_, "ec", 1);
    StartServer({"--tls-cert", files_.cert_file, "--tls-key", files_.key_file},
                "https");
  }
  harbex_test::CertificateFiles files_;
};

TEST_F(WebTlsTest, AReloadTakesARenewedCertificateWhileACallerStaysConnected) {
  harbex_test::TlsCaller before(port_, 0, "");
  ASSERT_TRUE(before.connected());
  const std::string body = R"({"name":"Tls Caller","password":"password1"})";
  const std::string signed_up = before.Ask(
      "POST /api/register HTTP/1.1\r\nHost: x\r\nContent-Type: "
      "application/json\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\n\r\n" + body);
  EXPECT_EQ(signed_up.substr(0, 13), "HTTP/1.1 200 ") << signed_up;
  EXPECT_NE(signed_up.find("\r\nStrict-Transport-Security: max-age="),
            std::string::npos);
  const size_t cookie = signed_up.find("\r\nSet-Cookie: ");
  ASSERT_NE(cookie, std::string::npos);
  const std::string set_cookie =
      signed_up.substr(cookie, signed_up.find("\r\n", cookie + 2) - cookie);
  EXPECT_NE(set_cookie.find("; Secure"), std::string::npos) << set_cookie;

  files_ = harbex_test::MakeCertificate(root_, "ec", 2);  // in place
  kill(server_, SIGHUP);
  const std::string said = harbex_test::ReadUntil(
      out_,
      [](const std::string& t) {
        return t.find("took the certificate and key anew") != std::string::npos;
      },
      20);
  ASSERT_NE(said.find("took the certificate and key anew"), std::string::npos)
      << said;
  harbex_test::TlsCaller after(port_, 0, "");
  ASSERT_TRUE(after.connected());
  EXPECT_EQ(after.Serial(), 2);
  const std::string page =
      before.Ask("GET /index.html HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(page.substr(0, 13), "HTTP/1.1 200 ") << page;
  EXPECT_EQ(before.Serial(), 1);
}

// A server that served nobody ends soon after SIGTERM, with status 0, its
// database given back its journal (nothing of its own holds it open).
TEST_F(WebServerTest, AnIdleServerEndsSoonAfterSigterm) {
  kill(server_, SIGTERM);
  int status = -1;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool ended = false;
  while (!ended && std::chrono::steady_clock::now() < deadline) {
    ended = waitpid(server_, &status, WNOHANG) == server_;
    if (!ended) usleep(10000);
  }
  ASSERT_TRUE(ended) << "harbex web did not end within 10 s of SIGTERM";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  server_ = -1;
  close(out_);
}

// The whole token is compared: one wrong only at its start or in its
// middle, or a character longer or shorter, is refused and stores nothing.
TEST_F(WebServerTest, ACsrfTokenIsComparedWhole) {
  WebCaller caller(port_);
  ASSERT_TRUE(caller.SignUp("Token Caller"));
  const std::string token = caller.csrf;
  ASSERT_GE(token.size(), 8u);
  auto other = [](char c) { return c == '0' ? '1' : '0'; };
  std::string first = token, middle = token;
  first[0] = other(first[0]);
  middle[token.size() / 2] = other(middle[token.size() / 2]);
  const struct {
    const char* what;
    std::string token;
  } cases[] = {
      {"first character wrong", first},
      {"middle character wrong", middle},
      {"one character longer", token + token[0]},
      {"one character shorter", token.substr(0, token.size() - 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(caller.PostWithToken("/api/order", OrderOf({1}), c.token).status,
              403);
  }
  EXPECT_EQ(Orders().size(), 0u);
  EXPECT_EQ(User("Token Caller").level, kNewUserLevel);
  // The session is still good with the token itself.
  EXPECT_EQ(caller.Post("/api/order", OrderOf({1})).status, 200);
  EXPECT_EQ(Orders().size(), order::kSize);
}

// The storefront of a fresh demo store in this process, behind a trusted
// proxy on loopback: each request names its caller in X-Forwarded-For.
class WebLoginTest : public harbex_test::DemoStoreTest {
 protected:
  WebLoginTest() : DemoStoreTest("harbex_web_login", 20) {}
  void SetUp() override {
    DemoStoreTest::SetUp();
    web::WebOptions o;
    o.store = store_;
    o.front.listen = "127.0.0.1:0";
    o.front.trusted_proxies = {"127.0.0.1"};
    o.limits.requests_per_minute = 100000;
    o.limits.account_wait_seconds = 60;
    std::string error;
    ASSERT_TRUE(server_.Start(o, &error)) << error;
    serving_ = std::thread([this] { server_.Run(); });
    port_ = harbex_test::PortAfter(server_.url(), "127.0.0.1:");
  }
  void TearDown() override {
    if (serving_.joinable()) {
      server_.Stop();
      serving_.join();
    }
    DemoStoreTest::TearDown();
  }
  // The status of POST `path` with `body` from the caller at `from`, with
  // `cookie` (its session's cookie comes back in it).
  int Post(const std::string& from, const std::string& path, const Json& body,
           std::string* cookie = nullptr, const std::string& csrf = "") {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(20);
    httplib::Headers headers = {{"X-Forwarded-For", from},
                                {"X-CSRF-Token", csrf}};
    if (cookie != nullptr && !cookie->empty()) {
      headers.emplace("Cookie", *cookie);
    }
    const httplib::Result r =
        client.Post(path, headers, body.dump(), "application/json");
    if (!r) return -1;
    const std::string set = r->get_header_value("Set-Cookie");
    if (cookie != nullptr && !set.empty()) {
      *cookie = set.substr(0, set.find(';'));
    }
    last_ = Json::parse(r->body, nullptr, false);
    return r->status;
  }
  int LogIn(const std::string& from, const std::string& name,
            const std::string& password, std::string* cookie = nullptr) {
    return Post(from, "/api/login", {{"name", name}, {"password", password}},
                cookie);
  }

  web::WebServer server_;
  std::thread serving_;
  int port_ = -1;
  Json last_;
};

// Guesses at a caller's password from 100 addresses, one each, are slowed
// whatever the address; the caller's own address still gets in. The
// addresses of one IPv6 /64 share one address's tries (20 a minute).
TEST_F(WebLoginTest, GuessesFromManyAddressesOrOneSlash64AreSlowed) {
  ASSERT_EQ(Post("192.0.2.1", "/api/register",
                 {{"name", "Web Owner"}, {"password", "password1"}}),
            200);
  ASSERT_EQ(LogIn("192.0.2.1", "web owner", "password1"), 200);
  int refused = 0, waited = 0;
  for (int i = 0; i < 100; ++i) {
    const int status = LogIn("198.51.100." + std::to_string(i), "Web Owner",
                             "guess " + std::to_string(i));
    refused += status == 401;
    waited += status == 429;
  }
  EXPECT_EQ(refused, 6);
  EXPECT_EQ(waited, 94);
  EXPECT_EQ(LogIn("203.0.113.7", "Web Owner", "password1"), 429);
  EXPECT_EQ(LogIn("192.0.2.1", "Web Owner", "password1"), 200);

  refused = waited = 0;
  for (int i = 1; i <= 25; ++i) {
    const int status = LogIn("2001:db8:9:9::" + std::to_string(i),
                             "Name " + std::to_string(i), "guess");
    refused += status == 401;
    waited += status == 429;
  }
  EXPECT_EQ(refused, 20);
  EXPECT_EQ(waited, 5);
  EXPECT_EQ(LogIn("2001:db8:9:a::1", "Name 1", "guess"), 401);
}

// A password the sysop sets ends the caller's sessions at their next
// request; the new password logs in.
TEST_F(WebLoginTest, ANewPasswordEndsTheOldSession) {
  std::string cookie;
  ASSERT_EQ(Post("192.0.2.1", "/api/register",
                 {{"name", "Web Owner"}, {"password", "password1"}}, &cookie),
            200);
  const std::string csrf = last_["csrf"].get<std::string>();
  ASSERT_EQ(Post("192.0.2.1", "/api/store", Json::object(), &cookie, csrf),
            200);
  harbex_test::WriteAll(root_ + "/password", "password2\n");
  const harbex_test::Result r = harbex_test::RunHarbex(
      {"passwd", store_, "Web Owner", "--stdin"}, 20, root_ + "/password");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Post("192.0.2.1", "/api/store", Json::object(), &cookie, csrf),
            401);
  EXPECT_EQ(LogIn("192.0.2.1", "Web Owner", "password1"), 401);
  EXPECT_EQ(LogIn("192.0.2.1", "Web Owner", "password2"), 200);
}

// Waits (at most 20 s) until `done` holds.
bool WaitFor(const std::function<bool()>& done) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

// The storefront on a store whose disk fills up between the caller's
// opening of the store and the order: the order goes into room the orders
// file has on the disk already, the database takes nothing. With room in
// the spool, the upgrade and the message wait there and the order is a
// completed purchase; with none, they are held, the order is placed with
// the upgrade pending, no further order is taken until they are stored,
// and they are stored once the disk has room again. In this process (the
// test's own mount namespace holds the small disk).
TEST(WebFullDisk, AnOrderKeepsItsUpgradeAndMessageOrIsRefusedBeforeTheDraft) {
  const std::string root = harbex_test::MakeTempDir("harbex_web_full");
  ASSERT_FALSE(root.empty());
  // Removed once the disk is unmounted (declared after this).
  struct Remove {
    std::string dir;
    ~Remove() { fs::remove_all(dir); }
  } remove{root};
  harbex_test::SmallDisk disk;
  if (!disk.Mount(root + "/disk", 16 * 1024)) {
    GTEST_SKIP() << "needs root and a mount namespace";
  }
  struct Case {
    const char* name;
    bool spool_room;
  };
  for (const Case& c : {Case{"room in the spool", true},
                        Case{"the spool full too", false}}) {
    SCOPED_TRACE(c.name);
    const std::string store =
        root + "/disk/" + (c.spool_room ? "roomy" : "full");
    ASSERT_EQ(harbex_test::InstallDemoStore(store).status, 0);
    // The page the orders will go into, taken before the disk fills.
    const int fd = open((store + "/" + store::kOrdersFileName).c_str(),
                        O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, 4096), 0);
    close(fd);

    web::WebServer server;
    web::WebOptions options;
    options.store = store;
    options.front.listen = "127.0.0.1:0";
    std::string error;
    ASSERT_TRUE(server.Start(options, &error)) << error;
    std::thread serving([&server] { server.Run(); });
    struct Stop {
      web::WebServer& server;
      std::thread& serving;
      ~Stop() {
        server.Stop();
        serving.join();
      }
    } stop{server, serving};

    const std::string spool = store + "/" + kSpoolFileName;
    WebCaller caller(harbex_test::PortAfter(server.url(), "127.0.0.1:"));
    ASSERT_TRUE(caller.SignUp("Web Buyer"));
    disk.Fill(0);
    if (!c.spool_room) {
      // Its room written full, in place.
      std::fstream out(spool, std::ios::in | std::ios::out | std::ios::binary);
      out << std::string(fs::file_size(spool) - 1, 'x') << '\n';
    }
    auto [status, reply] = caller.Post("/api/order", OrderOf({1}));
    if (c.spool_room) {
      // Spooled: a completed purchase.
      EXPECT_EQ(status, 200) << reply.dump();
      EXPECT_EQ(reply["level"], 50);
      EXPECT_EQ(reply["pending"], "");
      EXPECT_EQ(reply["warning"], "");
    } else {
      // Held in memory: placed, the upgrade pending, never "failed".
      EXPECT_EQ(status, 202) << reply.dump();
      EXPECT_EQ(reply["pending"], kUpgradePending);
      EXPECT_EQ(reply["warning"], "");
      // No further order while that waits, before a draft is stored.
      auto [refused, why] = caller.Post("/api/order", OrderOf({1}));
      EXPECT_EQ(refused, 503) << why.dump();
      EXPECT_EQ(fs::file_size(store + "/" + store::kOrdersFileName), order::kSize);
      // Room again: the server stores what it held, and takes orders.
      disk.Free();
      EXPECT_TRUE(WaitFor([&store] {
        return ReadAll(store + "/harbex.log")
                   .find("1 writes held in memory are now stored") !=
               std::string::npos;
      }));
      auto [again, receipt] = caller.Post("/api/order", OrderOf({1}));
      EXPECT_EQ(again, 200) << receipt.dump();
    }
    disk.Free();
    // The next start stores what the spool kept.
    harbex_test::Result users = harbex_test::RunHarbex({"users", store});
    EXPECT_EQ(users.status, 0);
    EXPECT_NE(users.out.find("Web Buyer"), std::string::npos);
    const size_t orders = c.spool_room ? 1 : 2;
    const UserRow user =
        harbex_test::StoredUser(store + "/harbex.db", "Web Buyer");
    EXPECT_EQ(user.level, 50);
    EXPECT_EQ(user.expiry,
              harbex_test::DatePlusDays(90 * static_cast<int>(orders)));
    harbex_test::Result messages = harbex_test::RunHarbex({"messages", store});
    EXPECT_EQ(fs::file_size(store + "/" + store::kOrdersFileName), orders * order::kSize);
    size_t count = 0;
    for (size_t at = 0;
         (at = messages.out.find("User Level Upgraded to : 50", at)) !=
         std::string::npos;
         ++at) {
      ++count;
    }
    EXPECT_EQ(count, orders) << messages.out;
  }
}

}  // namespace
}  // namespace harbex
