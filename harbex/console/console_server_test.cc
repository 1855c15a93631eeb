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

}  // namespace
}  // namespace harbex::console
