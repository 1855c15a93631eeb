// The HTTP(S) front in this process, with routes of its own, and callers
// on loopback sockets: its bounds, the caller behind a proxy, and TLS (the
// suites it offers, an ECDSA certificate, HSTS on its own replies, a
// renewed certificate taken while a caller stays connected).
#include "harbex/web/http_front.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "gtest/gtest.h"
#include "harbex/testing/harbex_test_support.h"

namespace harbex::web {
namespace {

// A bound on every read of a test: a front that fails to answer fails the
// test after it, never hangs it.
constexpr int kReadSeconds = 30;

int Connect(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval timeout{kReadSeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Sends `request` and reads until the front closes (or the bound passes).
std::string Exchange(int port, const std::string& request) {
  const int fd = Connect(port);
  if (fd < 0) return "";
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string reply;
  char buffer[4096];
  for (;;) {
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    reply.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return reply;
}

// A key ("rsa" or "ec") and a certificate for it, self-signed for
// "localhost" with `serial`, as PEM files in `dir` (the key owner-only).
TlsOptions MakeCertificate(const std::string& dir, const char* type,
                           long serial) {
  EVP_PKEY* key = std::string(type) == "ec" ? EVP_EC_gen("P-256")
                                            : EVP_RSA_gen(2048);
  X509* cert = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("localhost"),
                             -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509_sign(cert, key, EVP_sha256());
  TlsOptions files{dir + "/" + type + "-cert.pem", dir + "/" + type + "-key.pem"};
  FILE* out = fopen(files.cert_file.c_str(), "w");
  PEM_write_X509(out, cert);
  fclose(out);
  out = fopen(files.key_file.c_str(), "w");
  PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
  fclose(out);
  chmod(files.key_file.c_str(), 0600);
  X509_free(cert);
  EVP_PKEY_free(key);
  return files;
}

// A TLS caller: its own context (versions, suites) and connection.
class TlsCaller {
 public:
  // `max_version` 0: any; `ciphers` empty: OpenSSL's own.
  TlsCaller(int port, int max_version, const std::string& ciphers) {
    ctx_ = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
    if (max_version != 0) SSL_CTX_set_max_proto_version(ctx_, max_version);
    if (!ciphers.empty()) SSL_CTX_set_cipher_list(ctx_, ciphers.c_str());
    fd_ = Connect(port);
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    connected_ = fd_ >= 0 && SSL_connect(ssl_) == 1;
    ERR_clear_error();
  }
  ~TlsCaller() {
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
    if (fd_ >= 0) close(fd_);
  }
  bool connected() const { return connected_; }
  // The serial number of the certificate the front showed.
  long Serial() const {
    X509* cert = SSL_get1_peer_certificate(ssl_);
    if (cert == nullptr) return -1;
    const long serial = ASN1_INTEGER_get(X509_get_serialNumber(cert));
    X509_free(cert);
    return serial;
  }
  // Sends `request` and reads one reply's head and what came with it.
  std::string Ask(const std::string& request) {
    SSL_write(ssl_, request.data(), static_cast<int>(request.size()));
    std::string reply;
    char buffer[4096];
    while (reply.find("\r\n\r\n") == std::string::npos) {
      const int n = SSL_read(ssl_, buffer, sizeof buffer);
      if (n <= 0) break;
      reply.append(buffer, static_cast<size_t>(n));
    }
    ERR_clear_error();
    return reply;
  }

 private:
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  int fd_ = -1;
  bool connected_ = false;
};

// A front serving routes that answer with the caller's address.
class FrontTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = harbex_test::MakeTempDir("harbex_front");
    ASSERT_FALSE(dir_.empty());
    routes_.Get("/who", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.remote_addr, "text/plain");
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
};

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

TEST_F(FrontTest, TlsOffersOnlyForwardSecretAeadSuitesAndAnEcdsaCertificateWorks) {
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
