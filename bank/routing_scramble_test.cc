#include "bank/routing_scramble.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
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
    char out[9];
    EncryptRoutingInForce(c.in.c_str(), out);  // the door's own path
    EXPECT_EQ(std::string(out, 9), EncryptRouting(c.same_as));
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

// Reading a stored number back: the scrambler undone, after any number of
// further substitutions, for the built-in key and for another one.
TEST(RoutingScrambleTest, DecryptUndoesEncryptAndLaterSubstitutions) {
  RoutingKey other;
  ASSERT_TRUE(ParseRoutingKey("3068142975:512870346", &other));
  for (const RoutingKey& key : {kDefaultRoutingKey, other}) {
    for (const char* routing : {"011000015", "123456789", "999999999"}) {
      std::string stored = EncryptRouting(routing, key);
      for (int runs = 0; runs <= 25; ++runs) {
        SCOPED_TRACE(std::string(routing) + " after " + std::to_string(runs));
        EXPECT_EQ(DecryptRouting(stored, key, runs), routing);
        stored = SubstituteRoutingDigits(stored, key);
      }
    }
  }
  // Only the count modulo the map's period matters: the built-in map's
  // cycles have lengths 7 and 3, so 21 more runs change nothing.
  const std::string once = SubstituteRoutingDigits(EncryptRouting("011000015"));
  EXPECT_EQ(DecryptRouting(once, kDefaultRoutingKey, 1 + 21 * 1000),
            "011000015");
  // A wrong count gives another number (which the routing test then
  // judges), never a crash.
  EXPECT_NE(DecryptRouting(once, kDefaultRoutingKey, 0), "011000015");
}

TEST(RoutingScrambleTest, DecryptRefusesFieldsTheScramblerNeverWrote) {
  for (const char* field :
       {"", "77247744", "7724774477", "77247744A", "7724 7447", "-77247744"}) {
    SCOPED_TRACE(field);
    EXPECT_EQ(DecryptRouting(field, kDefaultRoutingKey), std::nullopt);
  }
}

TEST(RoutingKeyTest, ParsesOnlyWholeKeys) {
  const struct {
    const char* text;
    bool ok;
    const char* why;
  } cases[] = {
      {"7490628135:638150724", true, "the built-in key"},
      {"0123456789:012345678", true, "the identity is a key too"},
      {"7490628135638150724", false, "no colon"},
      {"7490628135:63815072", false, "eight positions"},
      {"7490628135:6381507245", false, "ten positions"},
      {"7490628137:638150724", false, "digit 7 twice in the map"},
      {"7490628135:638150728", false, "position 8 twice"},
      {"7490628135:638150729", false, "position 9 does not exist"},
      {"749062813A:638150724", false, "a letter in the map"},
      {"", false, "empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    RoutingKey key = kDefaultRoutingKey;
    EXPECT_EQ(ParseRoutingKey(c.text, &key), c.ok);
    if (!c.ok) {
      EXPECT_EQ(key.digit_map, kDefaultRoutingKey.digit_map);
      EXPECT_EQ(key.position_order, kDefaultRoutingKey.position_order);
    }
  }
}

// The key is a setting whose default is the built-in key; a set but invalid
// value is refused and reported, never half used.
TEST(RoutingKeyTest, SettingChoosesTheKey) {
  ::unsetenv(kRoutingKeySetting);
  bool invalid = true;
  EXPECT_EQ(ActiveRoutingKey(&invalid).digit_map, kRoutingDigitMap);
  EXPECT_FALSE(invalid);

  ::setenv(kRoutingKeySetting, "0123456789:876543210", 1);
  EXPECT_EQ(EncryptRouting("123456789"), "987654321");
  EXPECT_EQ(SubstituteRoutingDigits("123456789"), "123456789");
  EXPECT_FALSE(invalid);

  ::setenv(kRoutingKeySetting, "not a key", 1);
  EXPECT_EQ(ActiveRoutingKey(&invalid).position_order, kRoutingPositionOrder);
  EXPECT_TRUE(invalid);
  EXPECT_EQ(EncryptRouting("123456789"), "165984302");
  ::unsetenv(kRoutingKeySetting);
}

// The setting is parsed once per value, yet every way of changing it is
// seen by the next call: a new value, one of the same length, a putenv
// string changed in place, removal, and changes to other variables in
// between (which may move or grow the environment).
TEST(RoutingKeyTest, EveryChangeOfTheSettingIsSeenAtTheNextCall) {
  constexpr char kReversed[] = "987654321";  // 0123456789:876543210
  constexpr char kShifted[] = "234567890";   // 1234567890:012345678
  constexpr char kBuiltIn[] = "165984302";
  static char put[] = "VENDORIA_ROUTING_KEY=0123456789:876543210";
  struct Step {
    const char* why;
    void (*change)();
    const char* scrambled;  // of 123456789
    bool invalid;
  } steps[] = {
      {"not set", [] { ::unsetenv(kRoutingKeySetting); }, kBuiltIn, false},
      {"set", [] { ::setenv(kRoutingKeySetting, "0123456789:876543210", 1); },
       kReversed, false},
      {"set again, same length",
       [] { ::setenv(kRoutingKeySetting, "1234567890:012345678", 1); },
       kShifted, false},
      {"other variables added: the environment grows",
       [] {
         for (int i = 0; i < 64; ++i) {
           ::setenv(("VENDORIA_TEST_" + std::to_string(i)).c_str(), "x", 1);
         }
       },
       kShifted, false},
      {"other variables removed: the entries move",
       [] {
         for (int i = 0; i < 64; ++i) {
           ::unsetenv(("VENDORIA_TEST_" + std::to_string(i)).c_str());
         }
       },
       kShifted, false},
      {"a key's length but not a key",
       [] { ::setenv(kRoutingKeySetting, "01234567890123456789", 1); },
       kBuiltIn, true},
      {"putenv", [] { ::putenv(put); }, kReversed, false},
      {"the putenv string changed in place",
       [] { std::memcpy(put + 21, "1234567890:012345678", 20); }, kShifted,
       false},
      {"removed", [] { ::unsetenv(kRoutingKeySetting); }, kBuiltIn, false},
      {"another variable, then the setting, while it was not set",
       [] {
         ::setenv("VENDORIA_TEST_X", "x", 1);
         ::setenv(kRoutingKeySetting, "0123456789:876543210", 1);
       },
       kReversed, false},
      {"removed again",
       [] {
         ::unsetenv(kRoutingKeySetting);
         ::unsetenv("VENDORIA_TEST_X");
       },
       kBuiltIn, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.why);
    step.change();
    bool invalid = !step.invalid;
    RoutingKeyInForce(&invalid);
    EXPECT_EQ(invalid, step.invalid);
    EXPECT_EQ(EncryptRouting("123456789"), step.scrambled);
    char out[9];
    EncryptRoutingInto("123456789", RoutingKeyInForce(), out);
    EXPECT_EQ(std::string(out, 9), step.scrambled);
    EncryptRoutingInForce("123456789", out);
    EXPECT_EQ(std::string(out, 9), step.scrambled);
  }
}

}  // namespace
}  // namespace bank
