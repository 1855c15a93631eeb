// What the sysop's console shows, made from the store's data without any
// server around it: the orders as the pages list them and the filters
// that choose them, sales per day and per week and the best-selling items,
// bar charts as SVG drawn here, and the HTML around them. Every text from
// the store's files, the database or a request is escaped on the way out.
#ifndef VENDORIA_HARBEX_CONSOLE_CONSOLE_PAGES_H_
#define VENDORIA_HARBEX_CONSOLE_CONSOLE_PAGES_H_

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "harbex/orders/order_book.h"
#include "harbex/text/html.h"
#include "store/text.h"

namespace harbex::console {

using Day = std::chrono::sys_days;

// The day a packed order date stands for (two-digit years 81 to 99 are
// 19xx, the rest 20xx; a day past the year's end carries into the next);
// nullopt for 0 (no date) or a negative one.
std::optional<Day> PackedDay(store::PackedDate date);

// "YYYY-MM-DD"; and the day such a text names, nullopt for any other text.
std::string DayText(Day day);
std::optional<Day> ParseDay(std::string_view text);

// An order as the console works with it, decoded once.
struct OrderView {
  int64_t index = 0;
  std::optional<Day> day;
  bool processed = false;
  std::optional<Day> processed_day;
  std::string name;     // "First Last", or the company's, UTF-8
  std::string company;
  double amount = 0;
  std::vector<int> items;  // item numbers bought
  std::string account;     // the bank account number, UTF-8
};
OrderView ViewOf(const StoredOrder& order);

// Which orders the Orders page lists.
struct OrderFilter {
  enum class Processed { kAny, kNo, kYes } processed = Processed::kAny;
  std::optional<Day> from, to;  // both ends included
  std::string name;  // a part of the name or company, without regard to case
};
// The filter a query string's values give ("processed" = "no"/"yes",
// "from", "to", "name"); values that mean nothing are left out.
OrderFilter FilterOf(std::string_view processed, std::string_view from,
                     std::string_view to, std::string_view name);
bool Matches(const OrderView& order, const OrderFilter& filter);

// What the Orders page lists of one pass over the orders, given in file
// order (oldest first): how many match the filter and their total, and
// the newest `most` of them. Nothing more is kept, whatever the file's
// size.
class OrderListing {
 public:
  OrderListing(OrderFilter filter, size_t most);
  void Add(const StoredOrder& order);
  int64_t matching() const { return matching_; }
  double total() const { return total_; }
  // The newest matching orders, the oldest of them first.
  const std::deque<OrderView>& newest() const { return newest_; }

 private:
  OrderFilter filter_;
  size_t most_;
  int64_t matching_ = 0;
  double total_ = 0;
  std::deque<OrderView> newest_;
};

// Orders and revenue over a span of days.
struct SalesBucket {
  Day first;  // the bucket's first day
  int64_t orders = 0;
  double revenue = 0;
};
// `count` buckets of `days` days each, the last one ending with `today`,
// oldest first; orders outside them are left out.
std::vector<SalesBucket> SalesBuckets(const std::vector<OrderView>& orders,
                                      Day today, int days, int count);
// The same an order at a time: the buckets with no orders yet, and an
// order counted into the one its day falls in.
std::vector<SalesBucket> EmptyBuckets(Day today, int days, int count);
void AddToBuckets(const OrderView& order, int days,
                  std::vector<SalesBucket>* buckets);

// A catalogue item's name (code page 437) and price.
struct CatalogItem {
  std::string name;
  double price = 0;
};
// The items of the catalogue file's bytes: items[j - 1] is item j.
std::vector<CatalogItem> CatalogItems(std::string_view catalog_bytes);

struct ItemSales {
  int item = 0;
  std::string name;  // UTF-8
  int64_t sold = 0;
  // Each order's amount shared out over its items in the proportion of
  // their catalogue prices (evenly when they have none).
  double revenue = 0;
};
// The items sold, the best first (by count, then revenue, then number).
std::vector<ItemSales> BestSellers(const std::vector<OrderView>& orders,
                                   const std::vector<CatalogItem>& catalog);
// The same an order at a time: a sum for each item number sold, nothing
// for each order.
class ItemTally {
 public:
  explicit ItemTally(const std::vector<CatalogItem>& catalog)
      : catalog_(catalog) {}
  void Add(const OrderView& order);
  std::vector<ItemSales> Best() const;

 private:
  double PriceOf(int item) const;
  const std::vector<CatalogItem>& catalog_;
  std::map<int, ItemSales> by_item_;
};

// A bar chart as an SVG element: one bar for each value, a value axis with
// round steps, labels under every `label_every`-th bar, each bar titled
// with its label and value (`unit` "$" shows dollars).
struct ChartBar {
  std::string label;
  double value = 0;
};
std::string BarChart(const std::string& title, const std::vector<ChartBar>& bars,
                     const std::string& unit, int label_every);

// The steps of a value axis from 0 to at least `max`: 0 and four to six
// more round values (1, 2 or 5 times a power of ten; whole numbers when
// `whole`).
std::vector<double> AxisSteps(double max, bool whole);

// The item names of a purchase message's lines: the lines that end in a
// price after the name's 66 columns, the total's line left out.
std::vector<std::string> BoughtItems(const std::vector<std::string>& lines);

// "$1,234.50", and a count with thousands separated.
std::string Money(double dollars);
std::string Count(int64_t n);

}  // namespace harbex::console

#endif  // VENDORIA_HARBEX_CONSOLE_CONSOLE_PAGES_H_
