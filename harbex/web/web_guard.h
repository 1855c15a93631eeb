// What guards every web server of the host (the storefront, the sysop's
// console) alike: session tokens, the cookie that carries one, the check
// of a CSRF token, rate limits per address and the headers every reply
// carries.
#ifndef VENDORIA_HARBEX_WEB_WEB_GUARD_H_
#define VENDORIA_HARBEX_WEB_WEB_GUARD_H_

#include <httplib.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

#include "harbex/node/login_limits.h"

namespace harbex::web {

// 32 random bytes as 64 hexadecimal digits; empty when the system has no
// randomness to give.
std::string RandomToken();

// Compares two secrets in a time that does not depend on where they
// differ; an empty one matches nothing.
bool SameSecret(const std::string& a, const std::string& b);

// The value of the cookie `name` the request carries; empty when none.
std::string CookieValue(const httplib::Request& req, const std::string& name);

// The Set-Cookie value of a session cookie: HttpOnly, SameSite=Strict, and
// Secure over HTTPS; with an empty token one that ends the cookie.
std::string SessionCookie(const std::string& name, const std::string& token,
                          bool https);

// The headers of every reply: no sniffing, no framing, no referrer, only
// the server's own scripts, styles and images; over HTTPS
// Strict-Transport-Security.
void SetGuardHeaders(const httplib::Request& req, httplib::Response& res);

// A token bucket per address (an IPv6 caller: its /64, see
// AddressGroup): `per_minute` requests, refilled evenly. The addresses are
// spread over shards with a lock each, so that callers from different
// addresses seldom wait for one another; at most 10000 addresses are
// remembered.
class RateLimit {
 public:
  explicit RateLimit(int per_minute);
  bool Allow(const std::string& address);

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr size_t kShards = 64;
  struct Bucket {
    double tokens;
    Clock::time_point last;
  };
  struct Shard {
    std::mutex mu;
    std::unordered_map<std::string, Bucket> buckets;
  };
  static void Prune(Shard& shard, Clock::time_point now);
  const int per_minute_;
  Shard shards_[kShards];
};

// The failed log-ins of a web server's accounts, whatever the addresses
// they come from (see AccountFailures): an account guessed at waits
// before its password is checked again, the start of each wait going to
// `log`.
class LoginGuard {
 public:
  LoginGuard(int first_wait_seconds,
             std::function<void(const std::string&)> log);
  // Seconds before a password of `account` may be checked for a caller
  // at `address` (0: now).
  int64_t WaitLeft(const std::string& account, const std::string& address);
  void Failed(const std::string& account, const std::string& address);
  void LoggedIn(const std::string& account, const std::string& address);

 private:
  AccountFailures failures_;
  std::function<void(const std::string&)> log_;
};

}  // namespace harbex::web

#endif  // VENDORIA_HARBEX_WEB_WEB_GUARD_H_
