// harbex web on the demo store, run as the built program on a loopback
// port the system picks, and a caller over HTTP.
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "harbex/testing/harbex_test_support.h"
#include "nlohmann/json.hpp"
#include "store/records.h"

namespace harbex {
namespace {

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
    server_ = harbex_test::StartWithOutput(
        {harbex_test::HarbexPath(), "web", store_, "--listen", "127.0.0.1:0",
         "--requests-per-minute", "100000", "--logins-per-minute", "100000"},
        &out_);
    ASSERT_GT(server_, 0);
    const std::string said = harbex_test::ReadUntil(
        out_,
        [](const std::string& t) {
          return harbex_test::HasLineAfter(t, "http://127.0.0.1:");
        },
        20);
    port_ = harbex_test::PortAfter(said, "http://127.0.0.1:");
    ASSERT_GT(port_, 0) << said;
  }
  void TearDown() override {
    if (server_ > 0) {
      kill(server_, SIGTERM);
      int status = 0;
      const auto deadline =
          std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (waitpid(server_, &status, WNOHANG) != server_) {
        if (std::chrono::steady_clock::now() > deadline) {
          kill(server_, SIGKILL);
          waitpid(server_, &status, 0);
          break;
        }
        usleep(10000);
      }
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

}  // namespace
}  // namespace harbex
