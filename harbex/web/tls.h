// TLS for the host's web servers: the sysop's certificate and key (PEM
// files), checked once at start so that a server never runs with a key
// others can read or a certificate its key does not match.
#ifndef VENDORIA_HARBEX_WEB_TLS_H_
#define VENDORIA_HARBEX_WEB_TLS_H_

#include <memory>
#include <string>

typedef struct ssl_ctx_st SSL_CTX;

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
  SSL_CTX* ctx() const { return ctx_; }

 private:
  TlsContext() = default;
  SSL_CTX* ctx_ = nullptr;
};

}  // namespace harbex::web

#endif  // VENDORIA_HARBEX_WEB_TLS_H_
