#include "harbex/web/address_range.h"

#include <gtest/gtest.h>

namespace harbex::web {
namespace {

TEST(AddressRangesTest, MatchesOnlyTheAddressesInsideARange) {
  AddressRanges ranges;
  ASSERT_TRUE(ranges.Add("10.1.0.0/16"));
  ASSERT_TRUE(ranges.Add("192.0.2.7"));
  ASSERT_TRUE(ranges.Add("2001:db8:40::/42"));
  const struct {
    const char* address;
    bool inside;
  } cases[] = {
      {"10.1.0.0", true},          {"10.1.255.255", true},
      {"10.2.0.1", false},         {"192.0.2.7", true},
      {"192.0.2.8", false},        {"::ffff:10.1.2.3", true},
      {"2001:db8:40::1", true},    {"2001:db8:7f:ffff::9", true},
      {"2001:db8:80::1", false},   {"::1", false},
      {"not an address", false},   {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ranges.Contains(c.address), c.inside) << c.address;
  }
  // An IPv4 range never takes in an IPv6 address with the same low bits.
  AddressRanges all_v4;
  ASSERT_TRUE(all_v4.Add("0.0.0.0/0"));
  EXPECT_TRUE(all_v4.Contains("203.0.113.9"));
  EXPECT_FALSE(all_v4.Contains("2001:db8::1"));
}

TEST(AddressRangesTest, RefusesWhatIsNoRange) {
  AddressRanges ranges;
  for (const char* text : {"10.0.0.0/33", "::/129", "10.0.0.0/", "10.0.0/8",
                           "host.example", "10.0.0.0/8x", "1.2.3.4/-1"}) {
    EXPECT_FALSE(ranges.Add(text)) << text;
  }
  EXPECT_TRUE(ranges.empty());
}

TEST(CallerAddressTextTest, DropsPortAndBracketsAndTheIpv4Mapping) {
  EXPECT_EQ(CallerAddressText("127.0.0.2:41000"), "127.0.0.2");
  EXPECT_EQ(CallerAddressText("[::1]:8080"), "::1");
  EXPECT_EQ(CallerAddressText("[::ffff:192.0.2.1]:80"), "192.0.2.1");
  EXPECT_EQ(CallerAddressText("2001:db8::5"), "2001:db8::5");
}

}  // namespace
}  // namespace harbex::web
