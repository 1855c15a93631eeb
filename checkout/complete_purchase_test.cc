#include "checkout/complete_purchase.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "checkout/screens.h"
#include "host/host_commands.h"
#include "store/records.h"
#include "store/text.h"
#include "tests/support/scripted_host.h"

namespace checkout {
namespace {

namespace order = store::order;
namespace item = store::item;

using testsupport::ScriptedHost;

store::ItemRecord Item(const std::string& name, float price, int16_t level = 0,
                       int16_t days = 0) {
  store::ItemRecord r{};
  store::SetText(r, item::kName, name);
  store::SetFloat(r, item::kPrice, price);
  store::SetI16(r, item::kLevel, level);
  store::SetI16(r, item::kExpiryDays, days);
  return r;
}

std::vector<std::string> Requests(const ScriptedHost& host, uint16_t number) {
  std::vector<std::string> texts;
  for (const auto& c : host.CommandsOf(number)) texts.push_back(c.request);
  return texts;
}

class CompleteOrderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetTodayForTesting(platform::Date{1995, 6, 15});
    store::SetText(order_, order::kCompany, "ACME TOOLS");
    store::SetText(order_, order::kFirstName, "JOHN");
    store::SetText(order_, order::kLastName, "SMITH");
    store::SetText(order_, order::kStreet, "12 MAIN ST");
    store::SetText(order_, order::kCity, "SPRINGFIELD");
    store::SetText(order_, order::kState, "IL");
    store::SetText(order_, order::kZip, "62701");
    store::SetText(order_, order::kPhone, "2175550100");
    catalog_ = {Item("Sticker", 1.50f), Item("Gold", 10.00f, 50, 30),
                Item("Mug", 7.25f), Item("Hat", 3.00f),
                Item("Silver", 5.00f, 30, 30)};
  }
  void TearDown() override { platform::SetTodayForTesting(std::nullopt); }

  void Buy(std::initializer_list<int> items, float amount) {
    for (int j : items) store::SetItemBought(order_, j, 1);
    store::SetFloat(order_, order::kAmount, amount);
  }
  void Run(uint8_t* user) {
    CompleteOrder(host_.window(), user, order_, catalog_);
  }
  void Run() { Run(host_.user_record().data()); }
  // The message's upgrade line (the fourth of the closing six).
  std::string UpgradeLine() const {
    const auto lines = Requests(host_, host::kCmdMessageLine);
    return lines.size() >= 3 ? lines[lines.size() - 3] : "";
  }

  ScriptedHost host_;
  store::OrderRecord order_{};
  std::vector<store::ItemRecord> catalog_;
};

TEST_F(CompleteOrderTest, MessageListsTheOrderLineByLine) {
  host_.SetUser("12-20-95", 10);
  Buy({2, 5}, 15.00f);
  Run();

  const std::string dollars_gold = "$   10.00";
  const std::string dollars_silver = "$    5.00";
  const std::vector<std::string> expected = {
      "The Following order was Placed on-line through Vendoria",
      " ",
      "ACME TOOLS",
      "JOHN SMITH",
      "12 MAIN ST",
      "SPRINGFIELD, IL 62701",
      "2175550100",
      " ",
      "Gold" + std::string(62, ' ') + dollars_gold,
      "Silver" + std::string(60, ' ') + dollars_silver,
      " ",
      "The Total is : " + std::string(50, ' ') + "$   15.00",
      " ",
      // The higher of 50 and 30; each item's 30 days on from the date
      // before.
      "User Level Upgraded to : 50 with an Expiration date of : 02-18-96",
      " ",
      CreditLine(),
  };
  EXPECT_EQ(Requests(host_, host::kCmdMessageLine), expected);
  EXPECT_EQ(Requests(host_, host::kCmdMessageBegin),
            std::vector<std::string>{"VENDORIA~SYSOP~PURCHASE~16~0~Y"});
  EXPECT_EQ(Requests(host_, host::kCmdSetActivity),
            std::vector<std::string>{"Purchase of $   15.00 was made!"});
  EXPECT_EQ(host_.UserLevel(), 50);
  EXPECT_EQ(host_.UserExpiry(), "02-18-96");

  // Begin, the lines, End, then the activity line: nothing in between.
  const auto& commands = host_.commands();
  ASSERT_EQ(commands.size(), 1 + expected.size() + 1 + 1);
  EXPECT_EQ(commands.front().number, host::kCmdMessageBegin);
  EXPECT_EQ(commands[commands.size() - 2].number, host::kCmdMessageEnd);
  EXPECT_EQ(commands.back().number, host::kCmdSetActivity);
}

TEST_F(CompleteOrderTest, LineCountFollowsTheBoughtItems) {
  // Only a flag of exactly 1 counts as bought; item 4 holds 2.
  store::SetItemBought(order_, 4, 2);
  Buy({}, 0.0f);
  Run();
  EXPECT_EQ(Requests(host_, host::kCmdMessageLine).size(), 14u);
  EXPECT_EQ(Requests(host_, host::kCmdMessageBegin)[0],
            "VENDORIA~SYSOP~PURCHASE~14~0~Y");

  ScriptedHost three;
  Buy({1, 3, 4}, 11.75f);
  CompleteOrder(three.window(), three.user_record().data(), order_, catalog_);
  EXPECT_EQ(Requests(three, host::kCmdMessageLine).size(), 17u);
  EXPECT_EQ(Requests(three, host::kCmdMessageBegin)[0],
            "VENDORIA~SYSOP~PURCHASE~17~0~Y");
}

TEST_F(CompleteOrderTest, ItemLinesPadNamesAndShowMissingRecordsAsEmpty) {
  catalog_[0] = Item(std::string(60, 'N'), 2.50f);
  Buy({1, 9}, 2.50f);  // item 9 has no catalogue record
  Run();
  const auto lines = Requests(host_, host::kCmdMessageLine);
  ASSERT_EQ(lines.size(), 16u);
  EXPECT_EQ(lines[8], std::string(60, 'N') + std::string(6, ' ') + "$    2.50");
  EXPECT_EQ(lines[9], std::string(66, ' ') + "$    0.00");
}

struct UpgradeCase {
  const char* why;
  std::vector<int> bought;
  std::string expiry_before;
  std::string level_line;  // "" for " "
  uint8_t level_after;
  std::string expiry_after;
};

TEST_F(CompleteOrderTest, UpgradesFollowTheBoughtItems) {
  catalog_ = {Item("Plain", 4.0f), Item("Days only", 4.0f, 0, 30),
              Item("Level 20", 4.0f, 20, 30), Item("Level no days", 4.0f, 40),
              Item("Negative", 4.0f, -3, 30), Item("Level 30", 4.0f, 30, 30),
              Item("Level 10", 4.0f, 10, 30)};
  const UpgradeCase cases[] = {
      {"no item carries a level", {1}, "12-20-95", "", 10, "12-20-95"},
      {"days without a level change nothing",
       {2},
       "12-20-95",
       "",
       10,
       "12-20-95"},
      {"a negative level changes nothing", {5}, "12-20-95", "", 10, "12-20-95"},
      {"level and days",
       {3},
       "12-20-95",
       "20 with an Expiration date of : 01-19-96",
       20,
       "01-19-96"},
      {"a level without days keeps the expiry",
       {4},
       "12-20-95",
       "40 with an Expiration date of : 12-20-95",
       40,
       "12-20-95"},
      {"two levels with days: the higher level, the days added up",
       {3, 6},
       "12-20-95",
       "30 with an Expiration date of : 02-18-96",
       30,
       "02-18-96"},
      {"the higher level also when a lower one comes after it",
       {3, 7},
       "12-20-95",
       "20 with an Expiration date of : 02-18-96",
       20,
       "02-18-96"},
      {"a level without days beside one with days: the higher, its days",
       {4, 3},
       "12-20-95",
       "40 with an Expiration date of : 01-19-96",
       40,
       "01-19-96"},
  };
  for (const UpgradeCase& c : cases) {
    SCOPED_TRACE(c.why);
    ScriptedHost host;
    host.SetUser(c.expiry_before, 10);
    store::OrderRecord o = order_;
    for (int j : c.bought) store::SetItemBought(o, j, 1);
    store::SetFloat(o, order::kAmount, 4.0f * c.bought.size());
    CompleteOrder(host.window(), host.user_record().data(), o, catalog_);
    const auto lines = Requests(host, host::kCmdMessageLine);
    ASSERT_EQ(lines.size(), 14 + c.bought.size());
    EXPECT_EQ(lines[lines.size() - 3],
              c.level_line.empty()
                  ? " "
                  : "User Level Upgraded to : " + c.level_line);
    EXPECT_EQ(lines[lines.size() - 2], " ");
    EXPECT_EQ(host.UserLevel(), c.level_after);
    EXPECT_EQ(host.UserExpiry(), c.expiry_after);
  }
}

TEST_F(CompleteOrderTest, UnderpaidOrderGrantsNothingAndSaysSo) {
  host_.SetUser("12-20-95", 10);
  Buy({2, 5}, 14.99f);  // the items cost 15.00
  Run();
  EXPECT_EQ(host_.UserLevel(), 10);
  EXPECT_EQ(host_.UserExpiry(), "12-20-95");
  const auto lines = Requests(host_, host::kCmdMessageLine);
  EXPECT_EQ(lines.size(), 16u);
  EXPECT_EQ(UpgradeLine(), kUnderpaidLine);
  EXPECT_EQ(lines[11], "The Total is : " + std::string(50, ' ') + "$   14.99");
}

TEST_F(CompleteOrderTest, PricesRaisedSinceTheSelectionStopTheUpgrade) {
  host_.SetUser("12-20-95", 10);
  Buy({2}, 10.00f);
  catalog_[1] = Item("Gold", 12.00f, 50, 30);  // the catalogue as it is now
  Run();
  EXPECT_EQ(host_.UserLevel(), 10);
  EXPECT_EQ(UpgradeLine(), kUnderpaidLine);
}

// A level without expiry days shows the expiry as the host left it; a
// zero inside the field ends the text, and nothing after it is sent.
TEST_F(CompleteOrderTest, UpgradeLineEndsAtAZeroInTheExpiryField) {
  catalog_ = {Item("Level no days", 4.0f, 50)};
  const struct {
    std::string expiry;  // the eight bytes at the expiry offset
    std::string shown;
  } cases[] = {
      {std::string("12-3\0XYZ", 8), "12-3"},
      {std::string("\0" "1-01-99", 8), ""},
      {"01-01-99", "01-01-99"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    ScriptedHost host;
    host.SetUser(c.expiry, 10);
    store::OrderRecord o = order_;
    store::SetItemBought(o, 1, 1);
    store::SetFloat(o, order::kAmount, 4.0f);
    CompleteOrder(host.window(), host.user_record().data(), o, catalog_);
    const auto lines = host.CommandsOf(host::kCmdMessageLine);
    ASSERT_EQ(lines.size(), 15u);
    EXPECT_EQ(lines[12].request,
              "User Level Upgraded to : 50 with an Expiration date of : " +
                  c.shown);
    for (const auto& line : lines) EXPECT_TRUE(line.clean_tail) << line.request;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(
                              host.user_record().data() + 108),
                          8),
              c.expiry);
    EXPECT_EQ(host.UserLevel(), 50);
  }
}

TEST_F(CompleteOrderTest, MissingUserRecordUpgradesNothing) {
  Buy({2}, 10.00f);
  Run(nullptr);
  EXPECT_EQ(UpgradeLine(), " ");
  EXPECT_EQ(Requests(host_, host::kCmdMessageLine).size(), 15u);
  EXPECT_EQ(host_.CommandsOf(host::kCmdMessageEnd).size(), 1u);
}

TEST(AmountCoversPricesTest, ComparesWholeCents) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* why;
    double amount;
    std::vector<double> prices;
    bool covers;
  } cases[] = {
      {"nothing bought", 0.0, {}, true},
      {"exact total", 15.0, {10.0, 5.0}, true},
      {"more than the total", 20.0, {10.0, 5.0}, true},
      {"one cent short", 14.99, {10.0, 5.0}, false},
      {"float noise of a sum", 0.3, {0.1, 0.2}, true},
      {"float amount against float prices",
       static_cast<float>(19.95 + 5.10),
       {static_cast<float>(19.95), static_cast<float>(5.10)},
       true},
      {"a negative amount", -1.0, {}, false},
      {"a NaN amount", nan, {}, false},
      {"an infinite amount", inf, {5.0}, false},
      {"a NaN price", 100.0, {nan}, false},
      {"an amount beyond any money", 1e30, {5.0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(AmountCoversPrices(c.amount, c.prices), c.covers);
  }
}

TEST(ExtendExpiryTest, StartsFromTheLaterOfExpiryAndToday) {
  const platform::Date in_1995{1995, 6, 15};
  const platform::Date in_2024{2024, 3, 10};
  struct Case {
    const char* why;
    std::string current;
    int days;
    platform::Date today;
    std::string expected;
  } cases[] = {
      {"runs on from a later expiry into the next year", "12-20-95", 30,
       in_1995, "01-19-96"},
      {"year 00 starts from today", "12-20-00", 30, in_1995, "07-15-95"},
      {"a blank date starts from today", "        ", 30, in_1995, "07-15-95"},
      {"an expiry in the past starts from today", "01-05-95", 10, in_1995,
       "06-25-95"},
      {"81 to 99 are 1981 to 1999: 81 is long past", "12-20-81", 30, in_1995,
       "07-15-95"},
      {"99 is 1999, later than today", "12-31-99", 1, in_1995, "01-01-00"},
      {"years 20 to 80 are this century, not invalid", "03-01-25", 30, in_2024,
       "03-31-25"},
      {"year 80 is 2080", "01-01-80", 1, in_2024, "01-02-80"},
      {"a 1999 expiry is in the past in 2024", "12-20-99", 30, in_2024,
       "04-09-24"},
      {"leading blanks are skipped", " 1- 5-26", 10, in_2024, "01-15-26"},
      {"a trailing blank makes the pair unreadable", "1 -05-26", 10, in_2024,
       "03-20-24"},
      {"letters are unreadable", "ab-cd-ef", 10, in_2024, "03-20-24"},
      {"month 13 is unreadable", "13-01-26", 10, in_2024, "03-20-24"},
      {"day 0 is unreadable", "05-00-26", 10, in_2024, "03-20-24"},
      {"a short text is read as blanks", "05-0", 10, in_2024, "03-20-24"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(ExtendExpiry(c.current, c.days, c.today), c.expected);
  }
}

// Days are counted on the calendar, leap days included, however many: a
// day number past 999 never runs into the year.
TEST(ExtendExpiryTest, CountsDaysOnTheCalendar) {
  const platform::Date in_1995{1995, 6, 15};
  const platform::Date in_2024{2024, 1, 1};
  const platform::Date in_2026{2026, 12, 22};
  struct Case {
    const char* why;
    std::string current;
    int days;
    platform::Date today;
    std::string expected;
    bool capped;
  } cases[] = {
      {"1 day onto a leap day", "02-28-24", 1, in_2024, "02-29-24", false},
      {"1 day past February of a common year", "02-28-25", 1, in_2024,
       "03-01-25", false},
      {"1 day from a leap day", "02-29-24", 1, in_2024, "03-01-24", false},
      {"365 days in a leap year stop on its last day", "01-01-24", 365,
       in_2024, "12-31-24", false},
      {"366 days make the leap year whole", "01-01-24", 366, in_2024,
       "01-01-25", false},
      {"365 days over a leap day", "03-01-23", 365, platform::Date{2023, 1, 1},
       "02-29-24", false},
      {"2000 is a leap year", "02-28-00", 1, platform::Date{2000, 2, 28},
       "02-29-00", false},
      {"3650 days, three leap days on the way", "12-22-26", 3650, in_2026,
       "12-19-36", false},
      {"3650 days from 1995", "12-20-95", 3650, in_1995, "12-17-05", false},
      {"a day past the month's end runs on", "02-31-25", 1, in_2024,
       "03-04-25", false},
      {"the last date the field holds", "12-30-80", 1, in_2024, "12-31-80",
       false},
      {"one day past it is capped", "12-31-80", 1, in_2024, "12-31-80", true},
      {"32767 days are capped", "12-22-26", 32767, in_2026, "12-31-80", true},
      {"32767 days from 1995 are capped", "", 32767, in_1995, "12-31-80",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    bool capped = !c.capped;
    EXPECT_EQ(ExtendExpiry(c.current, c.days, c.today, &capped), c.expected);
    EXPECT_EQ(capped, c.capped);
  }
}

// Wherever the packed sum (two-digit year times 1000 plus the day of the
// year, plus the days) keeps its day part below 1000 it names the right
// date, and the extension gives exactly its text.
TEST(ExtendExpiryTest, AgreesWithThePackedSumBelowDay1000) {
  const int kDays[] = {1, 28, 29, 30, 31, 59, 60, 90, 365, 366, 500, 730, 999};
  int compared = 0;
  for (int year = 1981; year <= 2079; ++year) {
    for (int month = 1; month <= 12; ++month) {
      for (int day : {1, 15, 28}) {
        const store::PackedDate start = store::PackDate(month, day, year);
        for (int days : kDays) {
          if (start % 1000 + days >= 1000) continue;
          const std::string packed =
              store::PackedDateDashText(start + days).substr(0, 8);
          // Only years the field can hold back.
          if (year + days / 365 >= 2080) continue;
          SCOPED_TRACE(std::to_string(year) + "-" + std::to_string(month) +
                       "-" + std::to_string(day) + " + " +
                       std::to_string(days));
          ASSERT_EQ(ExtendExpiry("", days, platform::Date{year, month, day}),
                    packed);
          ++compared;
        }
      }
    }
  }
  EXPECT_GT(compared, 10000);
}

TEST_F(CompleteOrderTest, CappedExpiryIsNotedOnTheUpgradeLine) {
  platform::SetTodayForTesting(platform::Date{2026, 12, 22});
  catalog_ = {Item("Lifetime", 10.00f, 90, 32767)};
  host_.SetUser("12-22-26", 10);
  Buy({1}, 10.00f);
  Run();
  EXPECT_EQ(host_.UserExpiry(), "12-31-80");
  EXPECT_EQ(host_.UserLevel(), 90);
  const auto lines = Requests(host_, host::kCmdMessageLine);
  EXPECT_EQ(lines.size(), 15u);
  EXPECT_EQ(UpgradeLine(),
            "User Level Upgraded to : 90 with an Expiration date of : "
            "12-31-80" +
                std::string(kCappedNote));
}

// A host that completes an order itself (after a crash) calls the rule
// straight: its lines, level and expiry are the door's, byte for byte.
TEST(CompletionRuleTest, GivesTheDoorsMessageAndUpgrade) {
  platform::SetTodayForTesting(platform::Date{1995, 6, 15});
  const std::vector<store::ItemRecord> catalog = {
      Item(std::string(61, 'L'), 1.50f), Item("Gold", 10.00f, 50, 30),
      Item("Silver", 5.00f, 30, 400)};
  struct Case {
    const char* why;
    std::vector<int> bought;
    float amount;
    std::string expiry;
  };
  const Case cases[] = {
      {"nothing bought", {}, 0.0f, "12-20-95"},
      {"two upgrades and a long name", {1, 2, 3}, 16.50f, "12-20-95"},
      {"underpaid", {2}, 9.99f, "12-20-95"},
      {"from a zero-ended expiry",
       {3},
       5.0f,
       std::string("12-2\0-95", 8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    store::OrderRecord order{};
    store::SetText(order, order::kFirstName, "JO");
    for (int j : c.bought) store::SetItemBought(order, j, 1);
    store::SetFloat(order, order::kAmount, c.amount);
    ScriptedHost host;
    host.SetUser(c.expiry, 10);
    CompleteOrder(host.window(), host.user_record().data(), order, catalog);

    store::Standing before;
    before.level = 10;
    before.expiry = c.expiry;
    const store::Completion rule =
        store::CompleteOrder(order, catalog, before, platform::Today());
    EXPECT_EQ(Requests(host, host::kCmdMessageLine), rule.lines);
    EXPECT_EQ(Requests(host, host::kCmdSetActivity),
              std::vector<std::string>{rule.activity});
    EXPECT_EQ(host.UserLevel(), rule.standing.level);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(
                              host.user_record().data()) +
                              VNDRA_USER_EXPIRY_OFFSET,
                          8),
              rule.standing.expiry);
  }
  platform::SetTodayForTesting(std::nullopt);
}

}  // namespace
}  // namespace checkout
