// TLS for the host's web servers: the sysop's certificate and key (PEM
// files, RSA or ECDSA), checked at start so that a server never runs with a
// key others can read or a certificate its key does not match, and loaded
// again on a reload (a renewed certificate) without a connection dropped.
// TLS 1.2 offers only forward-secret AEAD suites (ECDHE with AES-GCM or
// ChaCha20-Poly1305); TLS 1.3 all of its own.
#ifndef VENDORIA_HARBEX_WEB_TLS_H_
#define VENDORIA_HARBEX_WEB_TLS_H_

#include <memory>
#include <mutex>
#include <string>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace harbex::web {

struct TlsOptions {
  std::string cert_file;  // PEM: the certificate, then any intermediates
  std::string key_file;   // PEM: its private key, readable by the owner only
  bool enabled() const { return !cert_file.empty() || !key_file.empty(); }
};

// A loaded certificate and key, ready for connections.
class TlsContext {
 public:
  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  // Loads and checks both files; nullptr with *error, one line that names
  // the fault (a missing file, a key others can read, a certificate the
  // key does not match).
  static std::unique_ptr<TlsContext> Load(const TlsOptions& options,
                                          std::string* error);
  // Loads and checks the files again (a renewed certificate): new
  // connections use them, those open keep theirs. False with *error, and
  // the files in use stay, when the new ones are not fit. Safe from any
  // thread.
  bool Reload(const TlsOptions& options, std::string* error);
  // A server-side connection with the certificate in use; nullptr when
  // OpenSSL has no memory for one.
  SSL* NewConnection() const;

 private:
  TlsContext() = default;
  static SSL_CTX* MakeContext(const TlsOptions& options, std::string* error);
  mutable std::mutex mu_;
  SSL_CTX* ctx_ = nullptr;  // a connection holds its own reference
};

}  // namespace harbex::web

#endif  // VENDORIA_HARBEX_WEB_TLS_H_
