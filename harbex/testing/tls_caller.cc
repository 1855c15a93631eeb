#include "harbex/testing/tls_caller.h"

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

#include <cstdio>

namespace harbex_test {
namespace {

// A bound on every read: a server that fails to answer fails the test
// after it, never hangs it.
constexpr int kReadSeconds = 30;

}  // namespace

int ConnectLoopback(int port) {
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

std::string Exchange(int port, const std::string& request) {
  const int fd = ConnectLoopback(port);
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

CertificateFiles MakeCertificate(const std::string& dir, const char* type,
                                 long serial) {
  EVP_PKEY* key =
      std::string(type) == "ec" ? EVP_EC_gen("P-256") : EVP_RSA_gen(2048);
  X509* cert = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(
      name, "CN", MBSTRING_ASC,
      reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509_sign(cert, key, EVP_sha256());
  CertificateFiles files{dir + "/" + type + "-cert.pem",
                         dir + "/" + type + "-key.pem"};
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

TlsCaller::TlsCaller(int port, int max_version, const std::string& ciphers) {
  ctx_ = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
  if (max_version != 0) SSL_CTX_set_max_proto_version(ctx_, max_version);
  if (!ciphers.empty()) SSL_CTX_set_cipher_list(ctx_, ciphers.c_str());
  fd_ = ConnectLoopback(port);
  ssl_ = SSL_new(ctx_);
  SSL_set_fd(ssl_, fd_);
  connected_ = fd_ >= 0 && SSL_connect(ssl_) == 1;
  ERR_clear_error();
}

TlsCaller::~TlsCaller() {
  SSL_free(ssl_);
  SSL_CTX_free(ctx_);
  if (fd_ >= 0) close(fd_);
}

long TlsCaller::Serial() const {
  X509* cert = SSL_get1_peer_certificate(ssl_);
  if (cert == nullptr) return -1;
  const long serial = ASN1_INTEGER_get(X509_get_serialNumber(cert));
  X509_free(cert);
  return serial;
}

std::string TlsCaller::Ask(const std::string& request) {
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

}  // namespace harbex_test
