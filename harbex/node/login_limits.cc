#include "harbex/node/login_limits.h"

#include <algorithm>

namespace harbex {
namespace {

std::string AccountKey(const std::string& account) {
  std::string key = account;
  for (char& ch : key) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return key;
}

int64_t SecondsUp(LoginClock::duration d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d);
  return ms.count() <= 0 ? 0 : (ms.count() + 999) / 1000;
}

}  // namespace

bool AddressFailures::Waits(const std::string& address,
                            LoginClock::time_point now) {
  std::lock_guard<std::mutex> lock(mu_);
  const auto it = waits_.find(address);
  return it != waits_.end() && it->second > now;
}

// Waits and failures that are over go, so that many addresses cannot fill
// the tables.
void AddressFailures::Forget(LoginClock::time_point now) {
  for (auto it = waits_.begin(); it != waits_.end();) {
    it = it->second <= now ? waits_.erase(it) : std::next(it);
  }
  for (auto it = failures_.begin(); it != failures_.end();) {
    it = it->second.back() + o_.window <= now ? failures_.erase(it)
                                              : std::next(it);
  }
}

bool AddressFailures::Failed(const std::string& address,
                             LoginClock::time_point now, bool* started) {
  *started = false;
  std::lock_guard<std::mutex> lock(mu_);
  const auto wait = waits_.find(address);
  if (wait != waits_.end() && wait->second > now) return false;
  if (failures_.size() >= o_.max_addresses &&
      failures_.find(address) == failures_.end()) {
    Forget(now);
    if (failures_.size() >= o_.max_addresses) {
      auto oldest = failures_.begin();
      for (auto it = failures_.begin(); it != failures_.end(); ++it) {
        if (it->second.back() < oldest->second.back()) oldest = it;
      }
      failures_.erase(oldest);
    }
  }
  std::deque<LoginClock::time_point>& times = failures_[address];
  times.push_back(now);
  // Only the failures within the window count.
  while (times.size() > static_cast<size_t>(o_.tries) ||
         times.front() + o_.window <= now) {
    times.pop_front();
  }
  if (times.size() < static_cast<size_t>(o_.tries) ||
      o_.wait <= std::chrono::seconds(0)) {
    return true;
  }
  // The failures stay: one more within the window, once the wait is
  // over, makes the address wait again.
  if (waits_.size() >= o_.max_addresses && waits_.count(address) == 0) {
    Forget(now);
    if (waits_.size() >= o_.max_addresses) {
      waits_.erase(std::min_element(
          waits_.begin(), waits_.end(),
          [](const auto& a, const auto& b) { return a.second < b.second; }));
    }
  }
  waits_[address] = now + o_.wait;
  *started = true;
  return false;
}

int64_t AccountFailures::WaitLeft(const std::string& account,
                                  const std::string& group,
                                  LoginClock::time_point now) {
  std::lock_guard<std::mutex> lock(mu_);
  const auto it = accounts_.find(AccountKey(account));
  if (it == accounts_.end()) return 0;
  const Account& a = it->second;
  if (std::find(a.known.begin(), a.known.end(), group) != a.known.end()) {
    return 0;
  }
  return SecondsUp(a.until - now);
}

AccountFailures::Counted AccountFailures::Failed(const std::string& account,
                                                 LoginClock::time_point now) {
  std::lock_guard<std::mutex> lock(mu_);
  const std::string key = AccountKey(account);
  if (accounts_.find(key) == accounts_.end()) MakeRoom(now);
  Account& a = accounts_[key];
  if (a.failures > 0 && now - a.last >= o_.forget) a.failures = 0;
  ++a.failures;
  a.last = now;
  Counted counted;
  counted.failures = a.failures;
  const int over = a.failures - o_.free_failures;
  if (over <= 0) return counted;
  // first_wait * 2^(over - 1), no longer than max_wait.
  auto wait = o_.first_wait;
  for (int i = 1; i < over && wait < o_.max_wait; ++i) wait *= 2;
  wait = std::min(wait, o_.max_wait);
  a.until = now + wait;
  counted.wait_seconds = wait.count();
  return counted;
}

void AccountFailures::LoggedIn(const std::string& account,
                               const std::string& group,
                               LoginClock::time_point now) {
  std::lock_guard<std::mutex> lock(mu_);
  const std::string key = AccountKey(account);
  if (accounts_.find(key) == accounts_.end()) MakeRoom(now);
  Account& a = accounts_[key];
  a.failures = 0;
  a.until = {};
  a.last = now;
  a.known.erase(std::remove(a.known.begin(), a.known.end(), group),
                a.known.end());
  a.known.push_back(group);
  if (a.known.size() > kKnownGroups) a.known.erase(a.known.begin());
}

// Before an account is added to a full table: the one longest quiet goes,
// one that waits only when all do.
void AccountFailures::MakeRoom(LoginClock::time_point now) {
  if (accounts_.size() < o_.max_accounts || accounts_.empty()) return;
  auto pick = accounts_.end();
  for (int pass = 0; pass < 2 && pick == accounts_.end(); ++pass) {
    for (auto it = accounts_.begin(); it != accounts_.end(); ++it) {
      if (pass == 0 && it->second.until > now) continue;
      if (pick == accounts_.end() || it->second.last < pick->second.last) {
        pick = it;
      }
    }
  }
  accounts_.erase(pick);
}

AccountFailures::Options AccountWaits(int first_wait_seconds) {
  AccountFailures::Options o;
  o.first_wait = std::chrono::seconds(std::max(1, first_wait_seconds));
  o.max_wait = std::max(o.max_wait, o.first_wait);
  return o;
}

std::string WaitText(int64_t seconds) {
  if (seconds < 120) return std::to_string(seconds) + " s";
  return std::to_string((seconds + 59) / 60) + " min";
}

}  // namespace harbex
