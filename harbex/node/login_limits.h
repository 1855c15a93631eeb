// Limits on failed log-ins that hold across calls: per address (by its
// AddressGroup, so an IPv6 caller counts by its /64) and per account,
// whatever the addresses the guesses come from. The board's server keeps
// them for its telnet and SSH nodes, the storefront and the console for
// their own log-ins. Each call is given the time, so that tests can move
// it; both are safe to use from several threads.
#ifndef VENDORIA_HARBEX_NODE_LOGIN_LIMITS_H_
#define VENDORIA_HARBEX_NODE_LOGIN_LIMITS_H_

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace harbex {

using LoginClock = std::chrono::steady_clock;

// Failed log-ins per address: `tries` of them within `window` make the
// address wait `wait` (none with a wait of 0).
class AddressFailures {
 public:
  struct Options {
    int tries = 5;
    std::chrono::seconds window{10 * 60};
    std::chrono::seconds wait{60};
    size_t max_addresses = 10000;  // the oldest are forgotten first
  };
  explicit AddressFailures(const Options& options) : o_(options) {}

  // Whether `address` waits now.
  bool Waits(const std::string& address, LoginClock::time_point now);
  // Counts a failure of `address`: false once it waits (*started: its
  // wait begins with this failure).
  bool Failed(const std::string& address, LoginClock::time_point now,
              bool* started);

 private:
  void Forget(LoginClock::time_point now);

  const Options o_;
  std::mutex mu_;
  std::map<std::string, LoginClock::time_point> waits_;  // address: until
  std::map<std::string, std::deque<LoginClock::time_point>> failures_;
};

// Failed log-ins per account, whatever the address: the first
// `free_failures` cost nothing; each one after makes the account wait
// before its password is checked again, twice as long as the one before,
// from `first_wait` up to `max_wait`, so a sysop is never kept out for
// longer than that. A right password ends the count. Addresses that
// logged in to the account since the start are not held by its wait:
// whoever guesses from elsewhere does not keep the account's owner out.
// An account without a failure for `forget` starts afresh.
class AccountFailures {
 public:
  struct Options {
    int free_failures = 5;
    std::chrono::seconds first_wait{2};
    std::chrono::seconds max_wait{15 * 60};
    std::chrono::seconds forget{60 * 60};
    size_t max_accounts = 10000;  // those that do not wait go first
  };
  explicit AccountFailures(const Options& options) : o_(options) {}
  AccountFailures() : AccountFailures(Options()) {}

  // Seconds (rounded up) before the password of `account` may be checked
  // for a caller from `group`; 0: now. Accounts are named as callers type
  // them, in any case.
  int64_t WaitLeft(const std::string& account, const std::string& group,
                   LoginClock::time_point now);
  // A wrong password for `account`: its failures so far, and the wait in
  // seconds that begins now (0 for none).
  struct Counted {
    int failures = 0;
    int64_t wait_seconds = 0;
  };
  Counted Failed(const std::string& account, LoginClock::time_point now);
  // A right password for `account` from `group`.
  void LoggedIn(const std::string& account, const std::string& group,
                LoginClock::time_point now);

 private:
  static constexpr size_t kKnownGroups = 4;
  struct Account {
    int failures = 0;
    LoginClock::time_point last{};
    LoginClock::time_point until{};
    std::vector<std::string> known;  // groups that logged in, newest last
  };
  void MakeRoom(LoginClock::time_point now);

  const Options o_;
  std::mutex mu_;
  std::map<std::string, Account> accounts_;  // by the lower-case name
};

// The options of an account's waits that start at `first_wait_seconds`
// (at least 1), the rest as they come.
AccountFailures::Options AccountWaits(int first_wait_seconds);

// "45 s", "2 min", "15 min": a wait as a caller is told it.
std::string WaitText(int64_t seconds);

}  // namespace harbex

#endif  // VENDORIA_HARBEX_NODE_LOGIN_LIMITS_H_
