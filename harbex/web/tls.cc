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

// TLS 1.2: ECDHE key exchange (forward secrecy) and AEAD ciphers only,
// for ECDSA and RSA certificates alike; no CBC suite, no static RSA.
constexpr char kTls12Ciphers[] =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";
constexpr char kTls13Ciphers[] =
    "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:"
    "TLS_CHACHA20_POLY1305_SHA256";
constexpr char kGroups[] = "X25519:P-256:P-384";

}  // namespace

TlsContext::~TlsContext() { SSL_CTX_free(ctx_); }

std::unique_ptr<TlsContext> TlsContext::Load(const TlsOptions& options,
                                             std::string* error) {
  SSL_CTX* ctx = MakeContext(options, error);
  if (ctx == nullptr) return nullptr;
  std::unique_ptr<TlsContext> tls(new TlsContext);
  tls->ctx_ = ctx;
  return tls;
}

bool TlsContext::Reload(const TlsOptions& options, std::string* error) {
  SSL_CTX* ctx = MakeContext(options, error);
  if (ctx == nullptr) return false;
  std::lock_guard<std::mutex> lock(mu_);
  SSL_CTX_free(ctx_);
  ctx_ = ctx;
  return true;
}

SSL* TlsContext::NewConnection() const {
  std::lock_guard<std::mutex> lock(mu_);
  return SSL_new(ctx_);
}

SSL_CTX* TlsContext::MakeContext(const TlsOptions& options,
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
  // Freed on every way out but success.
  std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> made(
      SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
  SSL_CTX* ctx = made.get();
  if (ctx == nullptr) {
    *error = "cannot set up TLS: " + SslReason("no context");
    return nullptr;
  }
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  if (SSL_CTX_set_cipher_list(ctx, kTls12Ciphers) != 1 ||
      SSL_CTX_set_ciphersuites(ctx, kTls13Ciphers) != 1 ||
      SSL_CTX_set1_groups_list(ctx, kGroups) != 1) {
    *error = "cannot set up TLS: " + SslReason("no such cipher suites");
    return nullptr;
  }
  SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION |
                               SSL_OP_CIPHER_SERVER_PREFERENCE);
  SSL_CTX_set_mode(
      ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  if (SSL_CTX_use_certificate_chain_file(ctx, options.cert_file.c_str()) != 1) {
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
  return made.release();
}

}  // namespace harbex::web
