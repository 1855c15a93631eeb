// The HTTP(S) front in this process, with routes of its own, and callers
// on loopback sockets: its bounds, the caller behind a proxy, and TLS (the
// suites it offers, an ECDSA certificate, HSTS on its own replies, a
// renewed certificate taken while a caller stays connected).
#include "harbex/web/http_front.h"

#include <openssl/ssl.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "gtest/gtest.h"
#include "harbex/testing/harbex_test_support.h"
#include "harbex/testing/tls_caller.h"

namespace harbex::web {
namespace {

using harbex_test::Exchange;
using harbex_test::TlsCaller;

TlsOptions MakeCertificate(const std::string& dir, const char* type,
                           long serial) {
  const harbex_test::CertificateFiles files =
      harbex_test::MakeCertificate(dir, type, serial);
  return {files.cert_file, files.key_file};
}

// A front serving routes that answer with the caller's address.
class FrontTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = harbex_test::MakeTempDir("harbex_front");
    ASSERT_FALSE(dir_.empty());
    routes_.Get("/who",
                [](const httplib::Request& req, httplib::Response& res) {
                  res.set_content(req.remote_addr, "text/plain");
                });
    routes_.Get("/hidden", [this](const httplib::Request&, httplib::Response&) {
      ++hidden_served_;
    });
  }
  void TearDown() override {
    if (serving_.joinable()) {
      front_->Stop();
      serving_.join();
    }
    std::filesystem::remove_all(dir_);
  }

  // Listens on a free loopback port, over TLS with `tls` when given.
  void Start(const FrontLimits& limits, const TlsContext* tls = nullptr,
             const std::vector<std::string>& proxies = {}) {
    front_ = std::make_unique<HttpFront>(limits);
    std::string error;
    ASSERT_TRUE(front_->TrustProxies(proxies, &error)) << error;
    port_ = front_->Listen("127.0.0.1", 0, &routes_, tls, &error);
    ASSERT_GT(port_, 0) << error;
    serving_ = std::thread([this] { front_->Run(); });
  }

  std::string dir_;
  Routes routes_;
  std::unique_ptr<HttpFront> front_;
  std::thread serving_;
  int port_ = -1;
  std::atomic<int> hidden_served_{0};
};

TEST_F(FrontTest,
       AFramingTwoReadersCouldReadTwoWaysIsRefusedAndNothingHiddenIsServed) {
  Start(FrontLimits());
  const std::string hidden = "GET /hidden HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string post = "POST /who HTTP/1.1\r\nHost: x\r\n";
  const std::string cases[] = {
      post + "X: a\nContent-Length: 40\r\n\r\n" + hidden,
      post + "Content-Length : 40\r\n\r\n" + hidden,
      post + "Transfer-Encoding : chunked\r\n\r\n" + hidden,
      "GET /who HTTP/1.1\r\nHost: x\n\r\n" + hidden,
  };
  for (const std::string& request : cases) {
    SCOPED_TRACE(request);
    const std::string reply = Exchange(port_, request);
    EXPECT_EQ(reply.substr(0, 13), "HTTP/1.1 400 ");
    EXPECT_EQ(reply.find("HTTP/1.1", 1), std::string::npos) << reply;
  }
  EXPECT_EQ(hidden_served_, 0);
}

TEST_F(FrontTest, AHeadThatNeverEndsIsRefusedAtItsByteBoundNotAtItsDeadline) {
  FrontLimits limits;
  limits.head_seconds = 3600;  // a 408 would come long after the read bound
  Start(limits);
  // Lines each within their own bound, the blank line never sent.
  std::string head = "GET /who HTTP/1.1\r\nHost: x\r\n";
  while (head.size() <= limits.max_head_bytes) {
    head += "X-Big: " + std::string(4000, 'b') + "\r\n";
  }
  const std::string reply = Exchange(port_, head);
  EXPECT_EQ(reply.substr(0, 13), "HTTP/1.1 431 ") << reply;
}

TEST_F(FrontTest, TheCallerBehindATrustedProxyIsTheHopTheProxyAdded) {
  Start(FrontLimits(), nullptr, {"127.0.0.1"});
  struct Case {
    const char* why;
    const char* fields;
  };
  const Case cases[] = {
      {"two hops of the caller's own before the proxy's",
       "X-Forwarded-For: 203.0.113.7, 198.51.100.9, 192.0.2.1\r\n"},
      {"the caller's hops on a line of their own",
       "X-Forwarded-For: 203.0.113.7, 198.51.100.9\r\n"
       "X-Forwarded-For: 192.0.2.1\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string reply =
        Exchange(port_, std::string("GET /who HTTP/1.1\r\nHost: x\r\n") +
                            c.fields + "Connection: close\r\n\r\n");
    EXPECT_EQ(reply.substr(0, 13), "HTTP/1.1 200 ") << reply;
    EXPECT_EQ(reply.substr(reply.find("\r\n\r\n") + 4), "192.0.2.1");
  }
}

TEST_F(FrontTest,
       TlsOffersOnlyForwardSecretAeadSuitesAndAnEcdsaCertificateWorks) {
  std::string error;
  auto rsa = TlsContext::Load(MakeCertificate(dir_, "rsa", 1), &error);
  ASSERT_NE(rsa, nullptr) << error;
  Start(FrontLimits(), rsa.get());
  struct Case {
    const char* ciphers;
    bool taken;
  };
  const Case cases[] = {
      {"AES128-SHA", false},            // no forward secrecy, CBC
      {"AES128-GCM-SHA256", false},     // no forward secrecy
      {"ECDHE-RSA-AES128-SHA", false},  // CBC
      {"ECDHE-RSA-AES256-SHA384", false},
      {"ECDHE-RSA-AES128-GCM-SHA256", true},
      {"ECDHE-RSA-CHACHA20-POLY1305", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ciphers);
    EXPECT_EQ(TlsCaller(port_, TLS1_2_VERSION, c.ciphers).connected(), c.taken);
  }
  EXPECT_TRUE(TlsCaller(port_, 0, "").connected());  // TLS 1.3

  // The same front with an ECDSA certificate, loaded as a renewal.
  ASSERT_TRUE(rsa->Reload(MakeCertificate(dir_, "ec", 2), &error)) << error;
  TlsCaller tls12(port_, TLS1_2_VERSION, "ECDHE-ECDSA-AES128-GCM-SHA256");
  ASSERT_TRUE(tls12.connected());
  EXPECT_EQ(tls12.Serial(), 2);
  EXPECT_EQ(tls12.Ask("GET /who HTTP/1.1\r\nHost: x\r\n\r\n").substr(0, 13),
            "HTTP/1.1 200 ");
  TlsCaller tls13(port_, 0, "");
  ASSERT_TRUE(tls13.connected());
  EXPECT_EQ(tls13.Serial(), 2);
}

TEST_F(FrontTest, ARenewedCertificateIsTakenWhileACallerStaysConnected) {
  std::string error;
  auto tls = TlsContext::Load(MakeCertificate(dir_, "rsa", 1), &error);
  ASSERT_NE(tls, nullptr) << error;
  Start(FrontLimits(), tls.get());
  TlsCaller before(port_, 0, "");
  ASSERT_TRUE(before.connected());
  const std::string ask = "GET /who HTTP/1.1\r\nHost: x\r\n\r\n";
  EXPECT_EQ(before.Ask(ask).substr(0, 13), "HTTP/1.1 200 ");

  // Renewed in place, as an ACME client leaves it.
  const TlsOptions renewed = MakeCertificate(dir_, "rsa", 7);
  ASSERT_TRUE(tls->Reload(renewed, &error)) << error;
  TlsCaller after(port_, 0, "");
  ASSERT_TRUE(after.connected());
  EXPECT_EQ(after.Serial(), 7);
  EXPECT_EQ(before.Ask(ask).substr(0, 13), "HTTP/1.1 200 ");
  EXPECT_EQ(before.Serial(), 1);

  // A renewal that is not fit leaves the certificate in use.
  chmod(renewed.key_file.c_str(), 0644);
  EXPECT_FALSE(tls->Reload(renewed, &error));
  EXPECT_NE(error.find("chmod 600"), std::string::npos) << error;
  EXPECT_EQ(TlsCaller(port_, 0, "").Serial(), 7);
}

TEST_F(FrontTest, EveryReplyOfTheFrontsOwnOverTlsCarriesHsts) {
  std::string error;
  auto tls = TlsContext::Load(MakeCertificate(dir_, "ec", 1), &error);
  ASSERT_NE(tls, nullptr) << error;
  FrontLimits limits;
  limits.max_head_bytes = 4096;
  Start(limits, tls.get());
  const std::string post = "POST /who HTTP/1.1\r\nHost: x\r\n";
  struct Case {
    std::string request;
    const char* status;
  };
  const Case cases[] = {
      {"GET /who HTTP/1.1\r\n\r\n", "400"},
      {post + "Transfer-Encoding: chunked\r\n\r\n", "411"},
      {post + "Content-Length: 99999\r\n\r\n", "413"},
      {"GET /who HTTP/1.1\r\nX: " + std::string(5000, 'x') + "\r\n\r\n", "431"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    TlsCaller caller(port_, 0, "");
    ASSERT_TRUE(caller.connected());
    const std::string reply = caller.Ask(c.request);
    EXPECT_EQ(reply.substr(0, 13), std::string("HTTP/1.1 ") + c.status + " ");
    EXPECT_NE(reply.find("\r\nStrict-Transport-Security: max-age=31536000\r\n"),
              std::string::npos)
        << reply;
  }
}

}  // namespace
}  // namespace harbex::web
