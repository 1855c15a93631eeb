#include "harbex/web/web_guard.h"

#include <algorithm>

#include "harbex/connection/address.h"
#include "harbex/web/http_front.h"
#include "platform/host_files.h"
#include "platform/platform.h"

namespace harbex::web {
namespace {

constexpr size_t kTokenBytes = 32;
// Addresses remembered by a rate limit before idle ones are dropped.
constexpr size_t kMaxTrackedAddresses = 10000;

}  // namespace

std::string RandomToken() { return platform::RandomHex(kTokenBytes); }

bool SameSecret(const std::string& a, const std::string& b) {
  if (a.size() != b.size() || a.empty()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diff == 0;
}

std::string CookieValue(const httplib::Request& req, const std::string& name) {
  std::string value;
  const std::string cookies = req.get_header_value("Cookie");
  const std::string key = name + "=";
  for (size_t at = 0; at < cookies.size();) {
    size_t end = cookies.find(';', at);
    if (end == std::string::npos) end = cookies.size();
    std::string part = cookies.substr(at, end - at);
    part.erase(0, part.find_first_not_of(' '));
    if (part.rfind(key, 0) == 0) value = part.substr(key.size());
    at = end + 1;
  }
  return value;
}

std::string SessionCookie(const std::string& name, const std::string& token,
                          bool https) {
  return name + "=" + token + "; Path=/; HttpOnly; SameSite=Strict" +
         (token.empty() ? "; Max-Age=0" : "") + (https ? "; Secure" : "");
}

void SetGuardHeaders(const httplib::Request& req, httplib::Response& res) {
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("X-Frame-Options", "DENY");
  res.set_header("Referrer-Policy", "no-referrer");
  res.set_header("Content-Security-Policy",
                 "default-src 'self'; script-src 'self'; style-src "
                 "'self'; img-src 'self'; object-src 'none'; "
                 "base-uri 'none'; form-action 'self'; "
                 "frame-ancestors 'none'");
  // A browser that has seen the server over HTTPS never comes back over
  // plain HTTP.
  if (IsHttps(req)) {
    res.set_header("Strict-Transport-Security", kStrictTransportSecurity);
  }
}

RateLimit::RateLimit(int per_minute) : per_minute_(std::max(1, per_minute)) {}

bool RateLimit::Allow(const std::string& caller) {
  const std::string address = AddressGroup(caller);
  Shard& shard = shards_[std::hash<std::string>()(address) % kShards];
  std::lock_guard<std::mutex> lock(shard.mu);
  const Clock::time_point now = Clock::now();
  if (shard.buckets.size() >= kMaxTrackedAddresses / kShards) {
    Prune(shard, now);
  }
  auto [it, added] = shard.buckets.try_emplace(address, Bucket{0, now});
  Bucket& b = it->second;
  if (added) b.tokens = per_minute_;
  const double seconds = std::chrono::duration<double>(now - b.last).count();
  b.tokens =
      std::min<double>(per_minute_, b.tokens + seconds * per_minute_ / 60.0);
  b.last = now;
  if (b.tokens < 1.0) return false;
  b.tokens -= 1.0;
  return true;
}

// Drops the addresses whose buckets have filled up again.
void RateLimit::Prune(Shard& shard, Clock::time_point now) {
  for (auto it = shard.buckets.begin(); it != shard.buckets.end();) {
    if (now - it->second.last > std::chrono::minutes(1)) {
      it = shard.buckets.erase(it);
    } else {
      ++it;
    }
  }
  if (shard.buckets.size() >= kMaxTrackedAddresses / kShards) {
    shard.buckets.clear();
  }
}

LoginGuard::LoginGuard(int first_wait_seconds,
                       std::function<void(const std::string&)> log)
    : failures_(AccountWaits(first_wait_seconds)), log_(std::move(log)) {}

int64_t LoginGuard::WaitLeft(const std::string& account,
                             const std::string& address) {
  // Only the start of each wait is logged: a guesser refused again and
  // again does not fill the log.
  return failures_.WaitLeft(account, AddressGroup(address), LoginClock::now());
}

void LoginGuard::Failed(const std::string& account,
                        const std::string& address) {
  const AccountFailures::Counted c =
      failures_.Failed(account, LoginClock::now());
  if (c.wait_seconds > 0) {
    log_("the account " + account + " waits " +
         std::to_string(c.wait_seconds) + " s before the next try: " +
         std::to_string(c.failures) + " failed log-ins (the last from " +
         address + ")");
  }
}

void LoginGuard::LoggedIn(const std::string& account,
                          const std::string& address) {
  failures_.LoggedIn(account, AddressGroup(address), LoginClock::now());
}

}  // namespace harbex::web
