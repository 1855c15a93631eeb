#include "harbex/console/console_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "bank/routing_scramble.h"
#include "harbex/db/host_db.h"
#include "harbex/db/passwords.h"
#include "harbex/orders/order_book.h"
#include "harbex/testing/harbex_test_support.h"
#include "store/records.h"

namespace harbex::console {
namespace {

namespace fs = std::filesystem;
namespace order = store::order;

TEST(ConsoleServerTest, ListensBeyondLoopbackOnlyOverTls) {
  const struct {
    const char* listen;
    bool tls;
    bool allowed;
  } cases[] = {
      {"127.0.0.1:8081", false, true}, {"127.0.0.2:0", false, true},
      {"[::1]:8081", false, true},     {"localhost:8081", false, true},
      {"0.0.0.0:8081", false, false},  {"[::]:8081", false, false},
      {"192.0.2.7:8081", false, false}, {"0.0.0.0:8081", true, true},
      {"no port", false, false},
  };
  for (const auto& c : cases) {
    ConsoleOptions o;
    o.front.listen = c.listen;
    if (c.tls) o.front.tls = {"cert.pem", "key.pem"};
    EXPECT_EQ(ListenProblem(o).empty(), c.allowed) << c.listen << " " << c.tls;
  }
}

// A console serving `store` on a loopback port of its own, until it goes.
class RunningConsole {
 public:
  explicit RunningConsole(const std::string& store) {
    ConsoleOptions options;
    options.store = store;
    options.front.listen = "127.0.0.1:0";
    std::string error;
    started_ = server_.Start(options, &error);
    EXPECT_TRUE(started_) << error;
    if (started_) serving_ = std::thread([this] { server_.Run(); });
  }
  ~RunningConsole() {
    if (!started_) return;
    server_.Stop();
    serving_.join();
  }
  int port() const { return harbex_test::PortAfter(server_.url(), "127.0.0.1:"); }

 private:
  ConsoleServer server_;
  bool started_ = false;
  std::thread serving_;
};

// A sysop's browser: the session cookie, and the form token of the last
// page that carried one.
class Sysop {
 public:
  explicit Sysop(int port) : client_("127.0.0.1", port) {}

  bool LogIn() {
    auto r = client_.Post("/login", httplib::Params{{"name", "Boss"},
                                                    {"password", "sysop secret"}});
    if (!r || r->status != 303) return false;
    const std::string set = r->get_header_value("Set-Cookie");
    cookie_ = set.substr(0, set.find(';'));
    return Get("/export").status == 200 && !csrf_.empty();
  }

  struct Reply {
    int status = 0;
    std::string body;
    std::string location;
  };

  Reply Get(const std::string& path) {
    return Take(client_.Get(path, httplib::Headers{{"Cookie", cookie_}}));
  }
  // A form; its token is added unless `token` says otherwise.
  Reply Post(const std::string& path, httplib::Params form,
             const char* token = nullptr) {
    form.emplace("csrf", token != nullptr ? token : csrf_);
    return Take(client_.Post(path, httplib::Headers{{"Cookie", cookie_}}, form));
  }
  // Makes a CSV export; its number, or 0.
  int MakeExport() {
    const Reply r = Post("/export", {{"format", "csv"}});
    std::smatch m;
    return r.status == 303 &&
                   std::regex_match(r.location, m, std::regex("/export/(\\d+)"))
               ? std::stoi(m[1])
               : 0;
  }

 private:
  Reply Take(const httplib::Result& r) {
    Reply reply;
    if (!r) return reply;
    reply.status = r->status;
    reply.body = r->body;
    reply.location = r->get_header_value("Location");
    std::smatch m;
    if (std::regex_search(reply.body, m,
                          std::regex("name=\"csrf\" value=\"([0-9a-f]+)\""))) {
      csrf_ = m[1];
    }
    return reply;
  }

  httplib::Client client_;
  std::string cookie_;
  std::string csrf_;
};

class ConsoleExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = harbex_test::MakeTempDir("console_export");
    // Three orders; order 1's routing field reads back as no routing
    // number, so no export holds it.
    std::string orders;
    for (const char* first : {"ANN", "BOB", "CY"}) {
      store::OrderRecord r{};
      store::SetText(r, order::kFirstName, first);
      store::SetText(r, order::kAccountNumber, "987654321");
      store::SetText(r, order::kRoutingNumber,
                     std::string(first) == "BOB"
                         ? std::string("000000000")
                         : bank::EncryptRouting("011000015"));
      store::SetFloat(r, order::kAmount, 10.0f);
      orders.append(r.begin(), r.end());
    }
    harbex_test::WriteAll(OrdersPath(), orders);
    HostDb db;
    std::string error;
    bool added = false;
    ASSERT_TRUE(OpenHostDb(db, store_ + "/harbex.db", true, &error)) << error;
    ASSERT_TRUE(SetSysop(db, "Boss", HashPassword("sysop secret"), &added,
                         &error))
        << error;
    CloseHostDb(db);
  }
  void TearDown() override { fs::remove_all(store_); }

  std::string OrdersPath() const {
    return store_ + "/" + store::kOrdersFileName;
  }
  // The processed mark of each order.
  std::vector<int> Marks() const {
    const std::string bytes = harbex_test::ReadAll(OrdersPath());
    std::vector<int> marks;
    for (size_t at = 0; at + order::kSize <= bytes.size(); at += order::kSize) {
      marks.push_back(bytes[at + order::kProcessed.offset]);
    }
    return marks;
  }

  std::string store_;
};

// Marking processed needs the form's token, and marks the orders the
// export held and no other: not the one with an unreadable routing number
// that the export left out.
TEST_F(ConsoleExportTest, MarkingNeedsTheTokenAndMarksOnlyWhatTheExportHeld) {
  RunningConsole console(store_);
  Sysop boss(console.port());
  ASSERT_TRUE(boss.LogIn());
  const int id = boss.MakeExport();
  ASSERT_GT(id, 0);
  const std::string mark = "/export/" + std::to_string(id) + "/mark";
  for (const char* token : {"", "0000000000000000000000000000000000000000"}) {
    SCOPED_TRACE(token);
    EXPECT_EQ(boss.Post(mark, {}, token).status, 403);
    EXPECT_EQ(Marks(), (std::vector<int>{0, 0, 0}));
  }
  boss.Get("/export/" + std::to_string(id));
  EXPECT_EQ(boss.Post(mark, {}).status, 303);
  EXPECT_EQ(Marks(), (std::vector<int>{1, 0, 1}));
  EXPECT_NE(boss.Get("/export/" + std::to_string(id))
                .body.find("by Boss: 0, 2."),
            std::string::npos);
}

// An export is kept in the store until it is marked or deleted: a console
// started beside another takes nothing of the first one's, each sees and
// serves the other's exports, and a restart loses none of them.
TEST_F(ConsoleExportTest, ExportsAreKeptAcrossConsolesAndRestarts) {
  auto first = std::make_unique<RunningConsole>(store_);
  Sysop at_first(first->port());
  ASSERT_TRUE(at_first.LogIn());
  const int made_first = at_first.MakeExport();
  ASSERT_GT(made_first, 0);
  const std::string first_file =
      at_first.Get("/export/" + std::to_string(made_first) + "/file").body;
  ASSERT_NE(first_file.find("index,order_date"), std::string::npos);

  {
    RunningConsole second(store_);
    Sysop at_second(second.port());
    ASSERT_TRUE(at_second.LogIn());
    EXPECT_EQ(
        at_first.Get("/export/" + std::to_string(made_first) + "/file").body,
        first_file);
    EXPECT_EQ(
        at_second.Get("/export/" + std::to_string(made_first) + "/file").body,
        first_file);
    const int made_second = at_second.MakeExport();
    EXPECT_GT(made_second, made_first);
    EXPECT_EQ(at_first.Get("/export/" + std::to_string(made_second)).status,
              200);
    // Marked on one console, marked on both, once.
    at_second.Get("/export/" + std::to_string(made_first));
    EXPECT_EQ(at_second
                  .Post("/export/" + std::to_string(made_first) + "/mark", {})
                  .status,
              303);
    EXPECT_NE(at_first.Get("/export/" + std::to_string(made_first))
                  .body.find("id=\"marked\""),
              std::string::npos);
  }
  // The second console is gone, the first still makes and serves exports
  // (of a new order: the others are processed).
  std::string orders = harbex_test::ReadAll(OrdersPath());
  std::string added = orders.substr(0, order::kSize);
  added.replace(order::kProcessed.offset,
                order::kProcessedDate.end() - order::kProcessed.offset,
                order::kProcessedDate.end() - order::kProcessed.offset, '\0');
  orders += added;
  harbex_test::WriteAll(OrdersPath(), orders);
  const int made_third = at_first.MakeExport();
  EXPECT_GT(made_third, 0);

  first.reset();
  RunningConsole restarted(store_);
  Sysop again(restarted.port());
  ASSERT_TRUE(again.LogIn());
  const std::string listed = again.Get("/export").body;
  for (int id : {made_first, made_third}) {
    EXPECT_NE(listed.find("\"/export/" + std::to_string(id) + "\""),
              std::string::npos)
        << id;
  }
  EXPECT_EQ(again.Get("/export/" + std::to_string(made_first) + "/file").body,
            first_file);
  // Deleted, an export is gone for good; its orders stay as they were.
  const std::vector<int> marks = Marks();
  again.Get("/export/" + std::to_string(made_third));
  EXPECT_EQ(again.Post("/export/" + std::to_string(made_third) + "/delete", {})
                .status,
            303);
  EXPECT_EQ(again.Get("/export/" + std::to_string(made_third)).status, 404);
  EXPECT_EQ(Marks(), marks);
}

// The console of a fresh demo store, in this process, behind a trusted
// proxy on loopback (so a test names each request's caller in
// X-Forwarded-For), with the sysop Admin.
class ConsoleTest : public harbex_test::DemoStoreTest {
 protected:
  ConsoleTest() : DemoStoreTest("harbex_console", 20) {}
  void SetUp() override {
    DemoStoreTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(SetSysop("Admin", kPassword));
    ConsoleOptions o;
    o.store = store_;
    o.front.listen = "127.0.0.1:0";
    o.front.trusted_proxies = {"127.0.0.1"};
    o.requests_per_minute = 100000;
    o.account_wait_seconds = 60;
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

  void SetSysop(const std::string& name, const std::string& password) {
    harbex_test::WriteAll(root_ + "/password", password + "\n");
    const harbex_test::Result r = harbex_test::RunHarbex(
        {"sysop", "add", store_, name, "--stdin"}, 20, root_ + "/password");
    ASSERT_EQ(r.status, 0) << r.err;
  }

  // One browser: its cookie, and the CSRF token of the last page it got.
  struct Browser {
    std::string from = "192.0.2.1";
    std::string cookie;
    std::string csrf;
  };
  httplib::Result Send(Browser& b, const std::string& method,
                       const std::string& path,
                       httplib::Params form = {}) {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(20);
    httplib::Headers headers = {{"X-Forwarded-For", b.from}};
    if (!b.cookie.empty()) headers.emplace("Cookie", b.cookie);
    httplib::Result r = method == "GET" ? client.Get(path, headers)
                                        : client.Post(path, headers, form);
    if (r) {
      const std::string set = r->get_header_value("Set-Cookie");
      if (!set.empty()) b.cookie = set.substr(0, set.find(';'));
      const std::string mark = "name=\"csrf\" value=\"";
      const size_t at = r->body.find(mark);
      if (at != std::string::npos) {
        b.csrf = r->body.substr(at + mark.size(), 64);
      }
    }
    return r;
  }
  // The status of a log-in as `name` (303 when in).
  int LogIn(Browser& b, const std::string& name, const std::string& password) {
    const httplib::Result r =
        Send(b, "POST", "/login", {{"name", name}, {"password", password}});
    return r ? r->status : -1;
  }
  int Status(Browser& b, const std::string& method, const std::string& path,
             httplib::Params form = {}) {
    const httplib::Result r = Send(b, method, path, std::move(form));
    return r ? r->status : -1;
  }

  static constexpr char kPassword[] = "first password";
  ConsoleServer server_;
  std::thread serving_;
  int port_ = -1;
};

// Removing a sysop, or giving the sysop a new password, ends the sysop's
// sessions at their next request, a page view as well as a change.
TEST_F(ConsoleTest, ASysopRemovedOrGivenANewPasswordIsOutAtTheNextRequest) {
  const struct {
    const char* what;
    std::vector<std::string> command;
  } cases[] = {
      {"removed", {"sysop", "remove", "Admin"}},
      {"a new password", {"sysop", "add", "Admin", "--stdin"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(SetSysop("Admin", kPassword));
    Browser viewing, changing;
    ASSERT_EQ(LogIn(viewing, "Admin", kPassword), 303);
    ASSERT_EQ(LogIn(changing, "admin", kPassword), 303);
    ASSERT_EQ(Status(viewing, "GET", "/orders"), 200);
    ASSERT_EQ(Status(changing, "GET", "/export"), 200);
    ASSERT_EQ(changing.csrf.size(), 64u);

    std::vector<std::string> args = c.command;
    args.insert(args.begin() + 2, store_);
    harbex_test::WriteAll(root_ + "/password", "second password\n");
    const harbex_test::Result r =
        harbex_test::RunHarbex(args, 20, root_ + "/password");
    ASSERT_EQ(r.status, 0) << r.err;

    const httplib::Result page = Send(viewing, "GET", "/callers");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 303);
    EXPECT_EQ(page->get_header_value("Location"), "/login");
    EXPECT_EQ(Status(changing, "POST", "/export",
                     {{"csrf", changing.csrf}, {"format", "csv"}}),
              401);
    // The old cookie stays refused; the new password, when there is one,
    // is a fresh log-in.
    EXPECT_EQ(Status(viewing, "GET", "/orders"), 303);
    Browser again;
    EXPECT_EQ(LogIn(again, "Admin", "second password"),
              c.command[1] == "add" ? 303 : 401);
  }
  EXPECT_NE(harbex_test::ReadAll(store_ + "/harbex.log")
                .find("the session of sysop Admin ended: the password was "
                      "changed"),
            std::string::npos);
}

// Guesses at a sysop's password, one from each of 100 addresses, are
// slowed whatever the address: after the five free ones the account waits
// and no password is checked, the right one included, but the sysop's own
// address, which logged in before, still gets in.
TEST_F(ConsoleTest, GuessesFromManyAddressesMakeTheSysopWaitButNotTheSysop) {
  Browser sysop;
  ASSERT_EQ(LogIn(sysop, "Admin", kPassword), 303);
  int refused = 0, waited = 0;
  for (int i = 0; i < 100; ++i) {
    Browser guesser;
    guesser.from = "198.51.100." + std::to_string(i);
    const int status = LogIn(guesser, i % 2 ? "admin" : "Admin",
                             "guess " + std::to_string(i));
    refused += status == 401;
    waited += status == 429;
  }
  EXPECT_EQ(refused, 6);
  EXPECT_EQ(waited, 94);
  Browser elsewhere;
  elsewhere.from = "203.0.113.9";
  EXPECT_EQ(LogIn(elsewhere, "Admin", kPassword), 429);
  Browser own;
  EXPECT_EQ(LogIn(own, "Admin", kPassword), 303);
  EXPECT_NE(harbex_test::ReadAll(store_ + "/harbex.log")
                .find("the account admin waits 60 s before the next try: 6 "
                      "failed log-ins"),
            std::string::npos);
}

// The addresses of one IPv6 /64 share one address's log-in tries (ten a
// minute), whatever names they try; another /64 is not held by them.
TEST_F(ConsoleTest, TheAddressesOfOneSlash64ShareTheirLogInTries) {
  int refused = 0, waited = 0;
  for (int i = 1; i <= 25; ++i) {
    Browser b;
    b.from = "2001:db8:5:6::" + std::to_string(i);
    const int status = LogIn(b, "Name " + std::to_string(i), "guess");
    refused += status == 401;
    waited += status == 429;
  }
  EXPECT_EQ(refused, 10);
  EXPECT_EQ(waited, 15);
  Browser other;
  other.from = "2001:db8:5:7::1";
  EXPECT_EQ(LogIn(other, "Admin", kPassword), 303);
}

// Every form that changes anything or shows a bank number needs the
// session's token.
TEST_F(ConsoleTest, AFormWithoutItsTokenIsRefused) {
  Browser b;
  ASSERT_EQ(LogIn(b, "Admin", kPassword), 303);
  for (const char* path : {"/export", "/orders/0/show", "/logout"}) {
    EXPECT_EQ(Status(b, "POST", path, {{"format", "csv"}}), 403) << path;
    EXPECT_EQ(Status(b, "POST", path, {{"csrf", std::string(64, '0')}}), 403)
        << path;
  }
  EXPECT_EQ(Status(b, "GET", "/orders"), 200);
}

// An order's bank numbers are masked on every page but the one its logged
// "show" button asks for.
TEST_F(ConsoleTest, BankNumbersAreShownOnlyByTheLoggedButton) {
  namespace order = store::order;
  store::OrderRecord r{};
  store::SetI32(r, order::kOrderDate, 26356);
  store::SetText(r, order::kFirstName, "JOHN");
  store::SetText(r, order::kAccountNumber, "987654321");
  store::SetText(r, order::kRoutingNumber,
                 bank::EncryptRouting("011000015", bank::kDefaultRoutingKey));
  store::SetFloat(r, order::kAmount, 25);
  harbex_test::WriteAll(store_ + "/" + store::kOrdersFileName,
                        std::string(r.begin(), r.end()));
  Browser b;
  ASSERT_EQ(LogIn(b, "Admin", kPassword), 303);
  for (const char* path : {"/orders", "/orders/0"}) {
    const httplib::Result page = Send(b, "GET", path);
    ASSERT_TRUE(page);
    ASSERT_EQ(page->status, 200);
    EXPECT_NE(page->body.find(MaskedNumber("987654321")), std::string::npos);
    EXPECT_EQ(page->body.find("987654321"), std::string::npos) << path;
    EXPECT_EQ(page->body.find("011000015"), std::string::npos) << path;
  }
  const httplib::Result shown =
      Send(b, "POST", "/orders/0/show", {{"csrf", b.csrf}});
  ASSERT_TRUE(shown);
  EXPECT_NE(shown->body.find("987654321"), std::string::npos);
  EXPECT_NE(shown->body.find("011000015"), std::string::npos);
  EXPECT_NE(harbex_test::ReadAll(store_ + "/harbex.log")
                .find("sysop Admin was shown the bank numbers of order 0"),
            std::string::npos);
}

}  // namespace
}  // namespace harbex::console
