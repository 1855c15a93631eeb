#include "harbex/node/login_limits.h"

#include <gtest/gtest.h>

#include "harbex/connection/address.h"

namespace harbex {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

TEST(AddressGroupTest, CountsIpv6ByItsSlash64AndIpv4AsItself) {
  const struct {
    const char* address;
    const char* group;
  } cases[] = {
      {"192.0.2.7", "192.0.2.7"},
      {"::ffff:192.0.2.7", "192.0.2.7"},
      {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
      {"2001:db8:1:2:ffff:ffff:ffff:ffff", "2001:db8:1:2::/64"},
      {"2001:0db8:0001:0002:0:0:0:9", "2001:db8:1:2::/64"},
      {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
      {"::1", "0:0:0:0::/64"},
      {"not an address", "not an address"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AddressGroup(c.address), c.group) << c.address;
  }
}

TEST(AddressFailuresTest, OnlyFailuresWithinTheWindowMakeTheAddressWait) {
  AddressFailures::Options o;  // 5 tries in 10 minutes, a wait of 60 s
  const LoginClock::time_point t0{};
  bool started = false;
  {
    // Five failures 9 minutes apart (36 minutes in all): an honest caller
    // who mistypes now and then never waits.
    AddressFailures f(o);
    for (int i = 0; i < 5; ++i) {
      EXPECT_TRUE(f.Failed("192.0.2.7", t0 + minutes(9 * i), &started)) << i;
    }
    EXPECT_FALSE(f.Waits("192.0.2.7", t0 + minutes(36)));
  }
  {
    AddressFailures f(o);
    for (int i = 0; i < 4; ++i) {
      EXPECT_TRUE(f.Failed("192.0.2.7", t0 + minutes(2 * i), &started));
    }
    EXPECT_FALSE(f.Failed("192.0.2.7", t0 + minutes(8), &started));
    EXPECT_TRUE(started);
    EXPECT_TRUE(f.Waits("192.0.2.7", t0 + minutes(8) + seconds(59)));
    EXPECT_FALSE(f.Waits("192.0.2.8", t0 + minutes(8)));
    // During the wait a further failure changes nothing; after it one
    // more within the window makes the address wait again, and once the
    // earlier ones have left the window it may fail again.
    EXPECT_FALSE(f.Failed("192.0.2.7", t0 + minutes(8) + seconds(30), &started));
    EXPECT_FALSE(started);
    EXPECT_FALSE(f.Waits("192.0.2.7", t0 + minutes(9)));
    EXPECT_FALSE(f.Failed("192.0.2.7", t0 + minutes(9), &started));
    EXPECT_TRUE(started);
    EXPECT_TRUE(f.Failed("192.0.2.7", t0 + minutes(30), &started));
  }
}

TEST(AddressFailuresTest, TheAddressesOfOneSlash64CountAsOne) {
  AddressFailures f(AddressFailures::Options{});
  const LoginClock::time_point t0{};
  bool started = false;
  bool went_on = true;
  for (int i = 1; i <= 5; ++i) {
    went_on = f.Failed(AddressGroup("2001:db8:7:7::" + std::to_string(i)), t0,
                       &started);
  }
  EXPECT_FALSE(went_on);
  EXPECT_TRUE(f.Waits(AddressGroup("2001:db8:7:7:abcd::1"), t0));
  EXPECT_FALSE(f.Waits(AddressGroup("2001:db8:7:8::1"), t0));
}

// Guesses from 100 addresses, one each: after the free ones the account
// waits whatever the address, each wait twice the one before, never more
// than the bound.
TEST(AccountFailuresTest, GuessesFromManyAddressesMakeTheAccountWait) {
  AccountFailures f;  // 5 free, then 2 s doubling up to 15 min
  LoginClock::time_point now{};
  std::vector<int64_t> waits;
  for (int i = 0; i < 100; ++i) {
    const std::string group = AddressGroup("198.51.100." + std::to_string(i));
    const int64_t left = f.WaitLeft("Admin", group, now);
    if (left > 0) {
      now += seconds(left);  // a patient guesser tries as soon as it may
      EXPECT_EQ(f.WaitLeft("Admin", group, now), 0);
    }
    waits.push_back(f.Failed(i % 2 ? "ADMIN" : "admin", now).wait_seconds);
  }
  const std::vector<int64_t> first = {0, 0, 0, 0, 0, 2, 4, 8, 16, 32};
  EXPECT_EQ(std::vector<int64_t>(waits.begin(), waits.begin() + 10), first);
  EXPECT_EQ(waits.back(), 15 * 60);
  // Another account is not held.
  EXPECT_EQ(f.WaitLeft("Bea", "192.0.2.1", now), 0);
  // 100 guesses took hours, not seconds.
  EXPECT_GT(now - LoginClock::time_point{}, std::chrono::hours(20));
}

TEST(AccountFailuresTest, TheOwnersAddressAndARightPasswordAreNotHeld) {
  AccountFailures f;
  LoginClock::time_point now{};
  f.LoggedIn("Admin", "192.0.2.1", now);
  for (int i = 0; i < 8; ++i) f.Failed("admin", now);
  EXPECT_GT(f.WaitLeft("Admin", "198.51.100.9", now), 0);
  // The sysop's own address that logged in before goes straight on.
  EXPECT_EQ(f.WaitLeft("Admin", "192.0.2.1", now), 0);
  f.LoggedIn("Admin", "192.0.2.1", now);
  EXPECT_EQ(f.WaitLeft("Admin", "198.51.100.9", now), 0);
  EXPECT_EQ(f.Failed("Admin", now).failures, 1);
  // An account quiet for an hour starts afresh.
  for (int i = 0; i < 7; ++i) f.Failed("Admin", now);
  EXPECT_EQ(f.Failed("Admin", now + minutes(61)).failures, 1);
}

TEST(AccountFailuresTest, AFullTableDropsTheQuietAccountsFirst) {
  AccountFailures::Options o;
  o.max_accounts = 3;
  AccountFailures f(o);
  LoginClock::time_point now{};
  for (int i = 0; i < 10; ++i) f.Failed("target", now);  // waits 32 s
  for (int i = 0; i < 10; ++i) {
    f.Failed("spray" + std::to_string(i), now + seconds(i + 1));
  }
  EXPECT_GT(f.WaitLeft("target", "x", now + seconds(1)), 0);
}

TEST(WaitTextTest, SecondsThenMinutes) {
  EXPECT_EQ(WaitText(2), "2 s");
  EXPECT_EQ(WaitText(119), "119 s");
  EXPECT_EQ(WaitText(900), "15 min");
}

}  // namespace
}  // namespace harbex
