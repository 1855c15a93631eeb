#include "bank/bank_checks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

namespace bank {
namespace {

struct RoutingCase {
  std::string routing;
  bool valid;
  const char* why;
};

// Every bad number except the all-zero one has a weighted sum divisible by
// 10, so it fails on the rule named and on nothing else.
TEST(RoutingNumberTest, WeightedSumRangesAndPatterns) {
  const RoutingCase cases[] = {
      {"011000015", true, "sum 20, prefix 01"},
      {"121000015", true, "prefix 12, the last low one"},
      {"211000019", true, "prefix 21, the first high one"},
      {"321000019", true, "prefix 32, the last high one"},
      {"311000016", true, "d1 of 3 is allowed"},
      {"123111119", true, "starts 12311, not 12312"},
      {"011000016", false, "sum 21 is not divisible by 10"},
      {"000000000", false, "sum 0"},
      {"411000013", false, "d1 above 3"},
      {"010000016", false, "d3 is 0"},
      {"011050010", false, "d5 is 5"},
      {"011060013", false, "d5 is 6"},
      {"001000012", false, "prefix 00"},
      {"131000018", false, "prefix 13"},
      {"201000016", false, "prefix 20"},
      {"331000012", false, "prefix 33"},
      {"391000010", false, "prefix 39"},
      {"123121112", false, "starts with the digits 1 2 3 1 2"},
      {"211000006", false, "five zeros in a row at d4..d8"},
      {"0110A0015", false, "a letter reads 0, so its five-group reads 0"},
      {"011000015XYZ", true, "only the first nine characters count"},
      {"01100001", false, "eight characters: the last group is cut"},
      {"", false, "empty"},
      {std::string("0110000\0"
                   "15",
                   10),
       false, "zero byte ends the text"},
      // The decimal reader skips leading blanks and takes a sign, so such a
      // first character reads as 0 and its groups still read non-zero.
      {" 11000015", true, "a leading blank reads as 0"},
      {"+11000015", true, "a sign alone reads as 0"},
      {"01 000015", false, "blank inside a group: the group reads 0"},
      // "$" starts a hexadecimal number: the groups $1 and $1100 read
      // non-zero.
      {"$11000015", true, "a hexadecimal group is a number"},
  };
  for (const RoutingCase& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(IsValidRoutingNumber(c.routing), c.valid) << c.routing;
  }
}

TEST(RoutingNumberTest, ShortTextInItsOwnBufferFails) {
  // Under AddressSanitizer a read past these exact-size buffers fails.
  for (size_t length = 0; length < 9; ++length) {
    const std::string full = "011000015";
    std::unique_ptr<char[]> exact(new char[length]);
    std::copy(full.begin(), full.begin() + length, exact.get());
    EXPECT_FALSE(IsValidRoutingNumber(std::string_view(exact.get(), length)))
        << length;
  }
}

TEST(CheckNumberTest, BeginningOrEndOfAccountFails) {
  struct Case {
    const char* check;
    const char* account;
    bool passes;
  } cases[] = {
      {"012", "129", false},    // stripped to 12, begins the account
      {"012", "912", false},    // ends the account
      {"012", "A12B", true},    // only inside it
      {"12", "012", false},     // the account's zeros are stripped too
      {"00", "55555", false},   // nothing left of the check number
      {" 0 ", "55555", false},  // blanks are stripped like zeros
      {"", "55555", false},
      {"1234567", "12345", true},  // longer than the account
      {"345", "12345", false},
      {"101", "1010101", false},
      {"5", "151", true},
      {"5", "515", false},
      {"5", "125", false},
      {"0 12", "  0129", false},  // a mixed run of zeros and blanks
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.check) + " / " + c.account);
    const std::string check = c.check;
    const std::string account = c.account;
    EXPECT_EQ(CheckNumberNotInAccount(check, account), c.passes);
    EXPECT_EQ(check, c.check);  // inputs are not changed
    EXPECT_EQ(account, c.account);
  }
}

TEST(StripLeadingZerosTest, RemovesOnlyTheLeadingRun) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"0012", "12"}, {" 0 1 0", "1 0"}, {"000", ""}, {"", ""}, {"A00", "A00"},
  };
  for (const auto& c : cases) {
    std::string text = c.in;
    StripLeadingZeros(text);
    EXPECT_EQ(text, c.out) << '"' << c.in << '"';
  }
}

TEST(StateCodeTest, WholeTextIgnoringCase) {
  for (const char* code :
       {"fl", "Fl", "FL", "fL", "MT", "AK", "WY", "DC", "PR"}) {
    EXPECT_TRUE(IsValidStateCode(code)) << code;
  }
  for (const char* code : {"F", "FLA", "FL ", " FL", "", "XX", "F1", "UK"}) {
    EXPECT_FALSE(IsValidStateCode(code)) << '"' << code << '"';
  }
}

TEST(ErrorCheckTest, RoutingFirstThenCheckNumber) {
  const char kGood[] = "011000015";
  EXPECT_EQ(ErrorCheck("12", kGood, "345678"), 0);
  EXPECT_EQ(ErrorCheck("12", kGood, "123456"), 7);
  EXPECT_EQ(ErrorCheck("12", "011000016", "345678"), 4);
  // A bad routing number wins even when the check number is in the account.
  EXPECT_EQ(ErrorCheck("12", "011000016", "123456"), 4);
}

}  // namespace
}  // namespace bank
