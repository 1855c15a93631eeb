#include "harbex/console/console_pages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/records.h"

namespace harbex::console {
namespace {

using std::chrono::days;

Day D(int y, unsigned m, unsigned d) {
  return Day(std::chrono::year(y) / m / d);
}

TEST(ConsolePagesTest, PackedDatesAndDayTexts) {
  const struct {
    store::PackedDate packed;
    const char* day;  // nullptr: no day
  } cases[] = {
      {26359, "2026-12-25"}, {24060, "2024-02-29"}, {99001, "1999-01-01"},
      {80365, "2080-12-30"},  // 2080 is a leap year
      {26366, "2027-01-01"},  // past the year's end
      {0, nullptr},          {-5, nullptr},         {26000, nullptr},
  };
  for (const auto& c : cases) {
    const std::optional<Day> day = PackedDay(c.packed);
    if (c.day == nullptr) {
      EXPECT_FALSE(day.has_value()) << c.packed;
    } else {
      ASSERT_TRUE(day.has_value()) << c.packed;
      EXPECT_EQ(DayText(*day), c.day);
      EXPECT_EQ(ParseDay(c.day), day);
    }
  }
  for (const char* bad : {"", "2026-02-30", "2026-2-01", "2026/02/01", "20260201xx"}) {
    EXPECT_FALSE(ParseDay(bad).has_value()) << bad;
  }
}

TEST(ConsolePagesTest, FiltersChooseByProcessedDateRangeAndName) {
  OrderView o;
  o.day = D(2026, 12, 20);
  o.name = "Pat Doe";
  o.company = "Acme Boards";
  OrderView undated = o;
  undated.day.reset();
  const struct {
    const char *processed, *from, *to, *name;
    bool open_matches, undated_matches;
  } cases[] = {
      {"", "", "", "", true, true},
      {"no", "", "", "", true, true},
      {"yes", "", "", "", false, false},
      {"", "2026-12-20", "2026-12-20", "", true, false},  // both ends kept
      {"", "2026-12-21", "", "", false, false},
      {"", "", "2026-12-19", "", false, false},
      {"", "not a day", "", "", true, true},  // left out
      {"", "", "", "pAT d", true, true},
      {"", "", "", "acme", true, true},  // the company's name too
      {"", "", "", "Sam", false, false},
  };
  for (const auto& c : cases) {
    const OrderFilter f = FilterOf(c.processed, c.from, c.to, c.name);
    EXPECT_EQ(Matches(o, f), c.open_matches)
        << c.processed << "|" << c.from << "|" << c.to << "|" << c.name;
    EXPECT_EQ(Matches(undated, f), c.undated_matches) << c.from << c.name;
  }
  OrderView done = o;
  done.processed = true;
  EXPECT_TRUE(Matches(done, FilterOf("yes", "", "", "")));
  EXPECT_FALSE(Matches(done, FilterOf("no", "", "", "")));
}

TEST(ConsolePagesTest, ListingKeepsTheNewestMatchingOrdersOnly) {
  // Ten orders, every other one Pat's; the listing keeps at most three.
  OrderListing listing(FilterOf("", "", "", "pat"), 3);
  for (int i = 0; i < 10; ++i) {
    StoredOrder o;
    o.index = i;
    store::SetText(o.record, store::order::kFirstName,
                   i % 2 == 0 ? "Pat" : "Sam");
    store::SetText(o.record, store::order::kAccountNumber, "12345678");
    store::SetFloat(o.record, store::order::kAmount, float(i));
    listing.Add(o);
    EXPECT_LE(listing.newest().size(), 3u);
  }
  EXPECT_EQ(listing.matching(), 5);
  EXPECT_DOUBLE_EQ(listing.total(), 0 + 2 + 4 + 6 + 8);
  std::vector<int64_t> kept;
  for (const OrderView& v : listing.newest()) kept.push_back(v.index);
  EXPECT_EQ(kept, (std::vector<int64_t>{4, 6, 8}));
  EXPECT_EQ(listing.newest().back().account, "12345678");

  OrderListing none(FilterOf("", "", "", ""), 0);  // counts, keeps nothing
  none.Add(StoredOrder{});
  EXPECT_EQ(none.matching(), 1);
  EXPECT_TRUE(none.newest().empty());
}

TEST(ConsolePagesTest, SalesBucketsCountTheirDaysOnly) {
  const Day today = D(2026, 12, 25);
  auto order = [](Day day, double amount) {
    OrderView o;
    o.day = day;
    o.amount = amount;
    return o;
  };
  const std::vector<OrderView> orders = {
      order(today, 40.5),          order(today, 10),
      order(today - days(89), 5),  // the first of 90 days
      order(today - days(90), 7),  // before them
      order(today + days(1), 9),   // after today
      order(today - days(7), 3),   // last week
  };
  const std::vector<SalesBucket> daily = SalesBuckets(orders, today, 1, 90);
  ASSERT_EQ(daily.size(), 90u);
  EXPECT_EQ(daily.front().first, today - days(89));
  EXPECT_EQ(daily.front().orders, 1);
  EXPECT_DOUBLE_EQ(daily.front().revenue, 5);
  EXPECT_EQ(daily.back().first, today);
  EXPECT_EQ(daily.back().orders, 2);
  EXPECT_DOUBLE_EQ(daily.back().revenue, 50.5);
  int64_t all = 0;
  for (const SalesBucket& b : daily) all += b.orders;
  EXPECT_EQ(all, 4);

  // Weeks end with today: the last holds today and the six days before.
  const std::vector<SalesBucket> weekly = SalesBuckets(orders, today, 7, 52);
  ASSERT_EQ(weekly.size(), 52u);
  EXPECT_EQ(weekly.back().first, today - days(6));
  EXPECT_EQ(weekly.back().orders, 2);
  EXPECT_EQ(weekly[50].orders, 1);
  EXPECT_DOUBLE_EQ(weekly[50].revenue, 3);
}

TEST(ConsolePagesTest, BestSellersShareEachOrderByPrice) {
  std::string catalog(3 * store::item::kSize, '\0');
  auto put = [&](int j, const char* name, float price) {
    store::ItemRecord r{};
    store::SetText(r, store::item::kName, name);
    store::SetFloat(r, store::item::kPrice, price);
    catalog.replace((j - 1) * store::item::kSize, r.size(),
                    reinterpret_cast<const char*>(r.data()), r.size());
  };
  put(1, "Gold", 25);
  put(2, "Silver", 10);
  put(3, "Free", 0);
  const std::vector<CatalogItem> items = CatalogItems(catalog);
  ASSERT_EQ(items.size(), 3u);
  OrderView a;
  a.amount = 35;
  a.items = {1, 2};
  OrderView b;
  b.amount = 10;
  b.items = {2};
  OrderView c;  // an item past the catalogue, and one of no price
  c.amount = 4;
  c.items = {3, 7};
  const std::vector<ItemSales> best = BestSellers({a, b, c}, items);
  ASSERT_EQ(best.size(), 4u);
  EXPECT_EQ(best[0].item, 2);
  EXPECT_EQ(best[0].sold, 2);
  EXPECT_DOUBLE_EQ(best[0].revenue, 20);
  EXPECT_EQ(best[1].item, 1);
  EXPECT_DOUBLE_EQ(best[1].revenue, 25);
  // Neither of c's items has a price: its amount is shared evenly.
  EXPECT_EQ(best[2].item, 3);
  EXPECT_DOUBLE_EQ(best[2].revenue, 2);
  EXPECT_EQ(best[3].name, "item 7");
}

TEST(ConsolePagesTest, AxisStepsAreRoundAndReachTheTop) {
  const struct {
    double max;
    bool whole;
    std::vector<double> steps;
  } cases[] = {
      {50.5, false, {0, 20, 40, 60, 80}},
      {100, false, {0, 20, 40, 60, 80, 100}},
      {2, true, {0, 1, 2, 3, 4}},
      {2, false, {0, 0.5, 1, 1.5, 2}},
      {0, true, {0, 1, 2, 3, 4}},
      {12345, false, {0, 5000, 10000, 15000, 20000}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AxisSteps(c.max, c.whole), c.steps) << c.max;
  }
}

TEST(ConsolePagesTest, BarChartDrawsEveryBarWithItsValueAndEscapesLabels) {
  const std::string svg =
      BarChart("Revenue <daily>", {{"12-24", 0}, {"<b>", 50.5}, {"12-26", 1234.5}},
               "$", 2);
  EXPECT_EQ(svg.rfind("<svg ", 0), 0u);
  EXPECT_NE(svg.find("<title>Revenue &lt;daily&gt;</title>"), std::string::npos);
  EXPECT_NE(svg.find("data-label=\"&lt;b&gt;\" data-value=\"$50.50\""),
            std::string::npos);
  EXPECT_NE(svg.find("data-value=\"$1,234.50\""), std::string::npos);
  EXPECT_EQ(svg.find("<b>"), std::string::npos);
  // Labels under the first and third bar only; the axis in round dollars.
  EXPECT_NE(svg.find(">12-24</text>"), std::string::npos);
  EXPECT_NE(svg.find(">12-26</text>"), std::string::npos);
  EXPECT_EQ(svg.find(">&lt;b&gt;</text>"), std::string::npos);
  EXPECT_NE(svg.find(">$1,500</text>"), std::string::npos);
  size_t bars = 0;
  for (size_t at = 0; (at = svg.find("<rect ", at)) != std::string::npos; ++at) {
    ++bars;
  }
  EXPECT_EQ(bars, 3u);
}

TEST(ConsolePagesTest, BoughtItemsAreThePricedLinesOfAPurchaseMessage) {
  auto priced = [](std::string name, const char* price) {
    name.resize(66, ' ');
    return name + "$" + price;
  };
  std::string total = "The Total is : ";
  total.resize(65, ' ');
  const std::vector<std::string> lines = {
      "The Following order was Placed on-line through Vendoria", " ",
      "Pat Doe", "1 Main St", "Springfield, IL 62701", "5551234567", " ",
      priced("Gold Membership (90 days)", "   25.00"),
      priced("Vendoria T-Shirt", "   15.50"),
      priced("A line that only looks priced", " n/a"), " ",
      total + "$   40.50", " "};
  EXPECT_EQ(BoughtItems(lines),
            (std::vector<std::string>{"Gold Membership (90 days)",
                                      "Vendoria T-Shirt"}));
}

TEST(ConsolePagesTest, MoneyAndCountsGroupThousands) {
  EXPECT_EQ(Money(0), "$0.00");
  EXPECT_EQ(Money(40.5), "$40.50");
  EXPECT_EQ(Money(1234567.891), "$1,234,567.89");
  EXPECT_EQ(Money(-1000), "-$1,000.00");
  EXPECT_EQ(Count(999), "999");
  EXPECT_EQ(Count(1000), "1,000");
  EXPECT_EQ(Count(-1234567), "-1,234,567");
}

}  // namespace
}  // namespace harbex::console
