#include "store/text.h"

#include <gtest/gtest.h>

#include <string>

namespace store {
namespace {

constexpr PackedDate P(int yy, int d) { return yy * 1000 + d; }

TEST(PackDateTest, AddsTheMonthsBeforeTheDayByTheTwoDigitLeapRule) {
  struct Case {
    int month, day, year;
    PackedDate expected;
    const char* why;
  } cases[] = {
      {1, 1, 1995, P(95, 1), "January adds nothing"},
      {12, 31, 1995, P(95, 365), "normal year"},
      {12, 31, 1996, P(96, 366), "leap year"},
      {3, 1, 2000, 61, "year 00 is a leap year, no century rule"},
      {3, 1, 1900, 61, "1900 counts as leap too: only YY matters"},
      {1, 23, 2005, P(5, 23), "a one-digit YY"},
      {2, 31, 1995, P(95, 62), "the day is added unchecked"},
      {0, 5, 1995, P(95, 5), "month 0 adds no month lengths"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(PackDate(c.month, c.day, c.year), c.expected);
  }
}

TEST(PackedDateTextTest, CarriesDaysIntoMonthsAndYears) {
  struct Case {
    PackedDate date;
    const char* expected;
    const char* why;
  } cases[] = {
      {P(95, 31), "01/31/95", "last day of January"},
      {P(95, 32), "02/01/95", "the 31st never rolls into a later month"},
      {P(96, 60), "02/29/96", "leap day"},
      {P(95, 60), "03/01/95", "no leap day in a normal year"},
      {P(95, 365), "12/31/95", "last day of a normal year"},
      {P(95, 366), "01/01/96", "one past a normal year"},
      {P(96, 366), "12/31/96", "last day of a leap year"},
      {P(96, 367), "01/01/97", "one past a leap year"},
      {P(96, 426), "03/01/97", "carried out of a leap year into a normal one"},
      {P(99, 400), "02/04/00", "carry past 99 wraps to 00"},
      {P(5, 23), "01/23/05", "one-digit year gets a leading zero"},
      {P(0, 61), "03/01/00", "year 00 is a leap year"},
      {0, "01/01/00", "no date"},
      {P(95, 0), "01/01/95", "day 0 shows as day 1"},
      {P(3, 999), "09/25/05", "largest day number passes a leap year"},
      {-1, "01/01/00", "damaged negative value keeps eight characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(PackedDateSlashText(c.date), c.expected);
  }
}

TEST(PackedDateTextTest, AnyStoredValueGivesEightCharacters) {
  for (PackedDate date : {INT32_MIN, INT32_MIN + 1, -999, INT32_MAX}) {
    SCOPED_TRACE(date);
    EXPECT_EQ(PackedDateSlashText(date).size(), 8u);
  }
}

TEST(PackedDateTextTest, DashFormUsesTheSameAlgorithm) {
  EXPECT_EQ(PackedDateDashText(P(95, 32)), "02-01-95");
  EXPECT_EQ(PackedDateDashText(P(96, 426)), "03-01-97");
}

TEST(PackedDateTextTest, RoundTripsEveryDayOfALeapAndANormalYear) {
  for (int year : {1996, 1997, 2000}) {
    for (int day = 1; day <= (year % 4 == 0 ? 366 : 365); ++day) {
      std::string text = PackedDateSlashText(PackDate(1, day, year));
      ASSERT_EQ(text.size(), 8u);
      int month = std::stoi(text.substr(0, 2));
      int mday = std::stoi(text.substr(3, 2));
      EXPECT_EQ(PackDate(month, mday, year), PackDate(1, day, year))
          << text;
      EXPECT_EQ(text.substr(6), std::to_string(year).substr(2));
    }
  }
}

TEST(AmountTextTest, TwoDecimalsRightJustifiedInEightOrInFull) {
  struct Case {
    double amount;
    const char* expected;
    const char* why;
  } cases[] = {
      {0, "    0.00", "zero"},
      {12.5, "   12.50", "one decimal padded"},
      {19.95f, "   19.95", "a float just off the cent rounds to it"},
      {0.1f + 0.2f, "    0.30", "float sum"},
      {99999.99, "99999.99", "exactly eight characters"},
      {1500000.5, "1500000.50", "longer than eight, written in full"},
      {-5, "   -5.00", "negative"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(AmountText(c.amount), c.expected);
  }
}

TEST(AmountTextTest, DollarTextDropsTheLeadingSpaces) {
  EXPECT_EQ(DollarText(0), "$0.00");
  EXPECT_EQ(DollarText(5.5), "$5.50");
  EXPECT_EQ(DollarText(1234.5), "$1234.50");
  EXPECT_EQ(DollarText(1500000.5), "$1500000.50");
}

TEST(AmountTextTest, HugeValuesStayWithinTheTextLimit) {
  EXPECT_LE(AmountText(1e300).size(), kMaxText);
  EXPECT_LE(DollarText(1e300).size(), kMaxText);
}

TEST(IntTextTest, PlainDecimal) {
  EXPECT_EQ(IntText(0), "0");
  EXPECT_EQ(IntText(-5), "-5");
  EXPECT_EQ(IntText(2147483647), "2147483647");
  EXPECT_EQ(IntText(INT32_MIN), "-2147483648");
}

TEST(TrimTest, RemovesSpacesAndControlCharactersAtOneEndOnly) {
  struct Case {
    std::string text, left, right;
  } cases[] = {
      {"", "", ""},
      {"   ", "", ""},
      {"\t a b \r\n", "a b \r\n", "\t a b"},
      {"\x01x\x1f", "x\x1f", "\x01x"},
      {"\x7fx!", "\x7fx!", "\x7fx!"},   // 127 is not blank
      {"\xb0x", "\xb0x", "\xb0x"},      // code page 437 bytes are kept
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    std::string left = c.text;
    TrimLeft(left);
    EXPECT_EQ(left, c.left);
    std::string right = c.text;
    TrimRight(right);
    EXPECT_EQ(right, c.right);
  }
}

TEST(RightJustifyTest, PadsInFrontUpToTheWidth) {
  EXPECT_EQ(RightJustify("$5.00", 10), "     $5.00");
  EXPECT_EQ(RightJustify("123456789012", 10), "123456789012");
  EXPECT_EQ(RightJustify("abc", 3), "abc");
  EXPECT_EQ(RightJustify("abc", 0), "abc");
  EXPECT_EQ(RightJustify("abc", -4), "abc");
  EXPECT_EQ(RightJustify("", 2), "  ");
}

TEST(RightJustifyTest, WidthAboveTheTextLimitCountsAsTheLimit) {
  std::string text = RightJustify("x", 1000);
  ASSERT_EQ(text.size(), kMaxText);
  EXPECT_EQ(text.back(), 'x');
  EXPECT_EQ(text.find_first_not_of(' '), kMaxText - 1);
}

TEST(TextLimitTest, CutTextAndUpperCase) {
  EXPECT_EQ(CutText(std::string(300, 'a')).size(), kMaxText);
  EXPECT_EQ(CutText("short"), "short");
  EXPECT_EQ(UpperCase("abz AZ 09 {}\x81"), "ABZ AZ 09 {}\x81");
}

}  // namespace
}  // namespace store
