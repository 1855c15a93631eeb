#include "bank/routing_scramble.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace bank {
namespace {

bool AllDigits(const std::string& text) {
  return text.find_first_not_of("0123456789") == std::string::npos;
}

TEST(RoutingScrambleTest, ConstantsReallyScramble) {
  std::set<int> images;
  for (int d = 0; d < 10; ++d) {
    EXPECT_NE(kRoutingDigitMap[d], d);
    EXPECT_GE(kRoutingDigitMap[d], 0);
    EXPECT_LE(kRoutingDigitMap[d], 9);
    images.insert(kRoutingDigitMap[d]);
  }
  EXPECT_EQ(images.size(), 10u);
  std::set<int> positions;
  for (int i = 0; i < 9; ++i) {
    EXPECT_NE(kRoutingPositionOrder[i], i);
    positions.insert(kRoutingPositionOrder[i]);
  }
  EXPECT_EQ(positions, (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
}

// Pins the scrambled form: stored orders are read outside this system, so
// the constants must never change by accident.
TEST(RoutingScrambleTest, KnownResults) {
  EXPECT_EQ(SubstituteRoutingDigits("0123456789"), "749062813");
  EXPECT_EQ(SubstituteRoutingDigits("011000015"), "744777742");
  EXPECT_EQ(EncryptRouting("011000015"), "772477447");
  EXPECT_EQ(EncryptRouting("123456789"), "165984302");
}

TEST(RoutingScrambleTest, OneToOneOnNineDigitNumbers) {
  // Every single-digit change of a number gives its own result, and the
  // results of a spread of numbers are all different.
  std::set<std::string> seen;
  const std::string base = "021000021";
  seen.insert(EncryptRouting(base));
  for (int pos = 0; pos < 9; ++pos) {
    for (char digit = '0'; digit <= '9'; ++digit) {
      if (base[pos] == digit) continue;
      std::string changed = base;
      changed[pos] = digit;
      const std::string result = EncryptRouting(changed);
      EXPECT_EQ(result.size(), 9u);
      EXPECT_TRUE(AllDigits(result)) << result;
      EXPECT_TRUE(seen.insert(result).second) << changed;
    }
  }
  EXPECT_EQ(EncryptRouting(base), EncryptRouting(base));
}

TEST(RoutingScrambleTest, AlwaysNineDigits) {
  const struct {
    std::string in;
    std::string same_as;
    const char* why;
  } cases[] = {
      {"01X000015", "010000015", "a letter reads as 0"},
      {"01 000015", "010000015", "a blank reads as 0"},
      {"0110", "011000000", "missing characters read as 0"},
      {"", "000000000", "empty"},
      {"011000015999", "011000015", "only nine characters count"},
      {std::string("0110\0"
                   "77777",
                   10),
       "011000000", "zero byte ends it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(EncryptRouting(c.in), EncryptRouting(c.same_as));
    EXPECT_EQ(SubstituteRoutingDigits(c.in),
              SubstituteRoutingDigits(c.same_as));
    EXPECT_EQ(EncryptRouting(c.in).size(), 9u);
    EXPECT_TRUE(AllDigits(EncryptRouting(c.in)));
  }
}

TEST(RoutingScrambleTest, SubstituteKeepsPositions) {
  // Substituting a scrambled number maps each digit once more, in place.
  const std::string scrambled = EncryptRouting("123456789");
  const std::string again = SubstituteRoutingDigits(scrambled);
  ASSERT_EQ(again.size(), 9u);
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(again[i], '0' + kRoutingDigitMap[scrambled[i] - '0']) << i;
  }
}

}  // namespace
}  // namespace bank
