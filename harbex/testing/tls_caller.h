// Loopback callers of the host's web servers for the tests: a plain
// connection, a TLS caller with the versions and suites a test chooses, and
// a self-signed certificate to serve. Every read is bounded.
#ifndef VENDORIA_HARBEX_TESTING_TLS_CALLER_H_
#define VENDORIA_HARBEX_TESTING_TLS_CALLER_H_

#include <string>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace harbex_test {

// A connection to 127.0.0.1:`port` whose reads wait at most 30 s; -1
// when none could be made.
int ConnectLoopback(int port);

// Sends `request` and reads until the server closes (or the bound passes).
std::string Exchange(int port, const std::string& request);

// A key ("rsa" or "ec") and a certificate for it, self-signed for
// "localhost" with `serial`, as PEM files in `dir` (the key owner-only;
// files already there are replaced, as a renewal leaves them).
struct CertificateFiles {
  std::string cert_file;
  std::string key_file;
};
CertificateFiles MakeCertificate(const std::string& dir, const char* type,
                                 long serial);

// A TLS caller: its own context (versions, suites) and connection.
class TlsCaller {
 public:
  // `max_version` 0: any (TLS 1.2 at least); `ciphers` empty: OpenSSL's
  // own.
  TlsCaller(int port, int max_version, const std::string& ciphers);
  ~TlsCaller();
  TlsCaller(const TlsCaller&) = delete;
  TlsCaller& operator=(const TlsCaller&) = delete;

  bool connected() const { return connected_; }
  // The serial number of the certificate the server showed; -1 for none.
  long Serial() const;
  // Sends `request` and reads one reply's head and what came with it.
  std::string Ask(const std::string& request);

 private:
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  int fd_ = -1;
  bool connected_ = false;
};

}  // namespace harbex_test

#endif  // VENDORIA_HARBEX_TESTING_TLS_CALLER_H_
