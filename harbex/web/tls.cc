#include "harbex/web/tls.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "platform/event_poll.h"

namespace harbex::web {
namespace {

// OpenSSL's reason for the last failure, or `fallback`.
std::string SslReason(const char* fallback) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return fallback;
  const char* reason = ERR_reason_error_string(code);
  return reason != nullptr ? reason : fallback;
}

}  // namespace

TlsContext::~TlsContext() { SSL_CTX_free(ctx_); }

std::unique_ptr<TlsContext> TlsContext::Load(const TlsOptions& options,
                                             std::string* error) {
  if (options.cert_file.empty() || options.key_file.empty()) {
    *error = "TLS needs both --tls-cert and --tls-key";
    return nullptr;
  }
  for (const std::string* file : {&options.cert_file, &options.key_file}) {
    if (platform::FilePermissions(*file) < 0) {
      *error = "cannot read " + *file;
      return nullptr;
    }
  }
  // The key is the server's identity: a copy anyone on the machine can read
  // is a key anyone can use.
  if ((platform::FilePermissions(options.key_file) & 044) != 0) {
    *error = "the key " + options.key_file +
             " can be read by others; make it owner-only (chmod 600)";
    return nullptr;
  }
  std::unique_ptr<TlsContext> tls(new TlsContext);
  tls->ctx_ = SSL_CTX_new(TLS_server_method());
  if (tls->ctx_ == nullptr) {
    *error = "cannot set up TLS: " + SslReason("no context");
    return nullptr;
  }
  SSL_CTX* ctx = tls->ctx_;
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION |
                               SSL_OP_CIPHER_SERVER_PREFERENCE);
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE |
                            SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  if (SSL_CTX_use_certificate_chain_file(ctx, options.cert_file.c_str()) !=
      1) {
    *error = "cannot use the certificate " + options.cert_file + ": " +
             SslReason("not a PEM certificate");
    return nullptr;
  }
  if (SSL_CTX_use_PrivateKey_file(ctx, options.key_file.c_str(),
                                  SSL_FILETYPE_PEM) != 1) {
    const std::string reason = SslReason("not a PEM private key");
    *error = reason.find("values mismatch") != std::string::npos
                 ? "the key " + options.key_file +
                       " does not match the certificate " + options.cert_file
                 : "cannot use the key " + options.key_file + ": " + reason;
    return nullptr;
  }
  if (SSL_CTX_check_private_key(ctx) != 1) {
    ERR_clear_error();
    *error = "the key " + options.key_file +
             " does not match the certificate " + options.cert_file;
    return nullptr;
  }
  return tls;
}

}  // namespace harbex::web
