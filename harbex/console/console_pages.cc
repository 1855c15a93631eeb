#include "harbex/console/console_pages.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "harbex/text/charset.h"
#include "harbex/text/html.h"
#include "store/records.h"

namespace harbex::console {
namespace {

namespace order = store::order;
using namespace std::chrono;

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& ch : out) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return out;
}

std::string Number(double v, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return text;
}

// "1234567.50" as "1,234,567.50".
std::string Grouped(const std::string& digits) {
  const size_t point = std::min(digits.find('.'), digits.size());
  const size_t start = !digits.empty() && digits[0] == '-' ? 1 : 0;
  std::string out = digits.substr(0, start);
  for (size_t i = start; i < point; ++i) {
    if (i > start && (point - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out + digits.substr(point);
}

}  // namespace


std::optional<Day> PackedDay(store::PackedDate date) {
  if (date <= 0) return std::nullopt;
  const int yy = date / 1000;
  const int day_of_year = date % 1000;
  if (yy > 99 || day_of_year == 0) return std::nullopt;
  const int year_number = yy >= 81 ? 1900 + yy : 2000 + yy;
  return Day(year(year_number) / January / 1) + days(day_of_year - 1);
}

std::string DayText(Day day) {
  const year_month_day d(day);
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(d.year()),
                static_cast<unsigned>(d.month()),
                static_cast<unsigned>(d.day()));
  return text;
}

std::optional<Day> ParseDay(std::string_view t) {
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return std::nullopt;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (t[i] < '0' || t[i] > '9') return std::nullopt;
  }
  auto num = [&](size_t at, size_t n) {
    int v = 0;
    for (size_t i = at; i < at + n; ++i) v = v * 10 + (t[i] - '0');
    return v;
  };
  const year_month_day d(year(num(0, 4)), month(num(5, 2)), day(num(8, 2)));
  if (!d.ok()) return std::nullopt;
  return Day(d);
}

OrderView ViewOf(const StoredOrder& o) {
  OrderView v;
  v.index = o.index;
  v.day = PackedDay(store::GetI32(o.record, order::kOrderDate));
  v.processed = IsProcessed(o);
  if (v.processed) {
    v.processed_day = PackedDay(store::GetI32(o.record, order::kProcessedDate));
  }
  v.company = Cp437ToUtf8(store::GetText(o.record, order::kCompany));
  v.name = Cp437ToUtf8(store::GetText(o.record, order::kFirstName) + " " +
                       store::GetText(o.record, order::kLastName));
  v.amount = store::GetFloat(o.record, order::kAmount);
  for (int j = 1; j <= order::kMaxItems; ++j) {
    if (store::GetItemBought(o.record, j) == 1) v.items.push_back(j);
  }
  v.account = Cp437ToUtf8(store::GetText(o.record, order::kAccountNumber));
  return v;
}

OrderListing::OrderListing(OrderFilter filter, size_t most)
    : filter_(std::move(filter)), most_(most) {}

void OrderListing::Add(const StoredOrder& order) {
  OrderView v = ViewOf(order);
  if (!Matches(v, filter_)) return;
  ++matching_;
  total_ += v.amount;
  if (most_ == 0) return;
  if (newest_.size() == most_) newest_.pop_front();
  newest_.push_back(std::move(v));
}

OrderFilter FilterOf(std::string_view processed, std::string_view from,
                     std::string_view to, std::string_view name) {
  OrderFilter f;
  if (processed == "no") f.processed = OrderFilter::Processed::kNo;
  if (processed == "yes") f.processed = OrderFilter::Processed::kYes;
  f.from = ParseDay(from);
  f.to = ParseDay(to);
  f.name = std::string(name.substr(0, 64));
  return f;
}

bool Matches(const OrderView& o, const OrderFilter& f) {
  if (f.processed == OrderFilter::Processed::kNo && o.processed) return false;
  if (f.processed == OrderFilter::Processed::kYes && !o.processed) return false;
  if ((f.from || f.to) && !o.day) return false;
  if (f.from && *o.day < *f.from) return false;
  if (f.to && *o.day > *f.to) return false;
  if (!f.name.empty()) {
    const std::string want = Lower(f.name);
    if (Lower(o.name).find(want) == std::string::npos &&
        Lower(o.company).find(want) == std::string::npos) {
      return false;
    }
  }
  return true;
}

std::vector<SalesBucket> EmptyBuckets(Day today, int span, int count) {
  std::vector<SalesBucket> buckets(static_cast<size_t>(std::max(0, count)));
  const Day first = today - days(static_cast<int64_t>(span) * count - 1);
  for (int i = 0; i < count; ++i) {
    buckets[static_cast<size_t>(i)].first = first + days(int64_t{span} * i);
  }
  return buckets;
}

void AddToBuckets(const OrderView& o, int span,
                  std::vector<SalesBucket>* buckets) {
  if (buckets->empty() || !o.day) return;
  const Day first = buckets->front().first;
  const Day last = buckets->back().first + days(span - 1);
  if (*o.day < first || *o.day > last) return;
  const int64_t at = (*o.day - first).count() / span;
  SalesBucket& b = (*buckets)[static_cast<size_t>(at)];
  ++b.orders;
  b.revenue += o.amount;
}

std::vector<SalesBucket> SalesBuckets(const std::vector<OrderView>& orders,
                                      Day today, int span, int count) {
  std::vector<SalesBucket> buckets = EmptyBuckets(today, span, count);
  for (const OrderView& o : orders) AddToBuckets(o, span, &buckets);
  return buckets;
}

std::vector<CatalogItem> CatalogItems(std::string_view bytes) {
  std::vector<CatalogItem> items;
  for (size_t at = 0; at + store::item::kSize <= bytes.size();
       at += store::item::kSize) {
    store::ItemRecord r{};
    std::copy_n(bytes.data() + at, r.size(), r.begin());
    const double price = store::GetFloat(r, store::item::kPrice);
    items.push_back({store::GetText(r, store::item::kName),
                     std::isfinite(price) && price > 0 ? price : 0});
  }
  return items;
}

double ItemTally::PriceOf(int j) const {
  return j >= 1 && static_cast<size_t>(j) <= catalog_.size()
             ? catalog_[static_cast<size_t>(j) - 1].price
             : 0.0;
}

void ItemTally::Add(const OrderView& o) {
  if (o.items.empty()) return;
  double prices = 0;
  for (int j : o.items) prices += PriceOf(j);
  for (int j : o.items) {
    ItemSales& s = by_item_[j];
    s.item = j;
    ++s.sold;
    s.revenue += prices > 0 ? o.amount * PriceOf(j) / prices
                            : o.amount / static_cast<double>(o.items.size());
  }
}

std::vector<ItemSales> ItemTally::Best() const {
  std::vector<ItemSales> out;
  for (const auto& [j, sales] : by_item_) {
    ItemSales s = sales;
    s.name = j >= 1 && static_cast<size_t>(j) <= catalog_.size()
                 ? Cp437ToUtf8(catalog_[static_cast<size_t>(j) - 1].name)
                 : "item " + std::to_string(j);
    out.push_back(std::move(s));
  }
  std::sort(out.begin(), out.end(), [](const ItemSales& a, const ItemSales& b) {
    if (a.sold != b.sold) return a.sold > b.sold;
    if (a.revenue != b.revenue) return a.revenue > b.revenue;
    return a.item < b.item;
  });
  return out;
}

std::vector<ItemSales> BestSellers(const std::vector<OrderView>& orders,
                                   const std::vector<CatalogItem>& catalog) {
  ItemTally tally(catalog);
  for (const OrderView& o : orders) tally.Add(o);
  return tally.Best();
}

std::vector<double> AxisSteps(double max, bool whole) {
  if (!(max > 0) || !std::isfinite(max)) return {0, 1, 2, 3, 4};
  // The smallest round step that reaches `max` in at most five steps.
  const double magnitude = std::pow(10.0, std::floor(std::log10(max / 5)));
  double step = magnitude;
  for (double m : {1.0, 2.0, 5.0, 10.0}) {
    step = m * magnitude;
    if (step * 5 >= max) break;
  }
  if (whole) step = std::max(1.0, std::round(step));
  std::vector<double> steps;
  for (int i = 0; i <= 6; ++i) {
    steps.push_back(step * i);
    if (step * i >= max && i >= 4) break;
  }
  return steps;
}

std::vector<std::string> BoughtItems(const std::vector<std::string>& lines) {
  constexpr size_t kNameColumns = 66;
  std::vector<std::string> names;
  for (const std::string& line : lines) {
    if (line.size() <= kNameColumns || line[kNameColumns] != '$') continue;
    const std::string price = line.substr(kNameColumns + 1);
    if (price.find_first_not_of(" 0123456789.") != std::string::npos ||
        price.find_first_of("0123456789") == std::string::npos) {
      continue;
    }
    std::string name = line.substr(0, kNameColumns);
    name.erase(name.find_last_not_of(' ') + 1);
    if (name.empty() || name.rfind("The Total is", 0) == 0) continue;
    names.push_back(name);
  }
  return names;
}

std::string Money(double dollars) {
  return (dollars < 0 ? "-$" : "$") + Grouped(Number(std::fabs(dollars), 2));
}

std::string Count(int64_t n) { return Grouped(std::to_string(n)); }

std::string BarChart(const std::string& title, const std::vector<ChartBar>& bars,
                     const std::string& unit, int label_every) {
  const bool money = unit == "$";
  auto shown = [&](double v) { return money ? Money(v) : Count(std::llround(v)); };
  // Axis steps are round: dollars without cents unless a step has them.
  auto tick = [&](double v) {
    if (!money) return Count(std::llround(v));
    return v == std::floor(v) ? "$" + Count(std::llround(v)) : Money(v);
  };
  double max = 0;
  for (const ChartBar& b : bars) max = std::max(max, b.value);
  const std::vector<double> steps = AxisSteps(max, !money);
  const double top = steps.back();
  constexpr int kLeft = 80, kRight = 10, kTop = 32, kBottom = 28, kPlot = 200;
  const int n = std::max<int>(1, static_cast<int>(bars.size()));
  const int bar_width = std::clamp(720 / n, 4, 40);
  // Wide enough for its heading too (13px bold: about 8px a character).
  const int width = std::max(kLeft + bar_width * n + kRight,
                             16 + 8 * static_cast<int>(title.size()));
  const int height = kTop + kPlot + kBottom;
  std::string svg = "<svg class=\"chart\" role=\"img\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " +
                    std::to_string(width) + " " + std::to_string(height) +
                    "\" width=\"" + std::to_string(width) + "\" height=\"" +
                    std::to_string(height) + "\" aria-label=\"" + Html(title) +
                    "\"><title>" + Html(title) + "</title><text class=\"heading\" x=\"8\" y=\"16\">" +
                    Html(title) + "</text>";
  auto y_of = [&](double v) {
    return kTop + kPlot - static_cast<int>(std::lround(v / top * kPlot));
  };
  for (double s : steps) {
    const int y = y_of(s);
    svg += "<line class=\"grid\" x1=\"" + std::to_string(kLeft) + "\" x2=\"" +
           std::to_string(width - kRight) + "\" y1=\"" + std::to_string(y) +
           "\" y2=\"" + std::to_string(y) + "\"/>";
    svg += "<text class=\"axis\" x=\"" + std::to_string(kLeft - 6) + "\" y=\"" +
           std::to_string(y + 4) + "\" text-anchor=\"end\">" + Html(tick(s)) +
           "</text>";
  }
  for (size_t i = 0; i < bars.size(); ++i) {
    const ChartBar& b = bars[i];
    const int x = kLeft + bar_width * static_cast<int>(i);
    const int y = y_of(b.value);
    const int h = kTop + kPlot - y;
    svg += "<g class=\"bar\"><title>" + Html(b.label) + ": " + Html(shown(b.value)) +
           "</title><rect x=\"" + std::to_string(x + 1) + "\" y=\"" +
           std::to_string(y) + "\" width=\"" + std::to_string(bar_width - 2) +
           "\" height=\"" + std::to_string(h) + "\" data-label=\"" +
           Html(b.label) + "\" data-value=\"" + Html(shown(b.value)) +
           "\"/></g>";
    if (label_every > 0 && i % static_cast<size_t>(label_every) == 0) {
      svg += "<text class=\"axis\" x=\"" + std::to_string(x + bar_width / 2) +
             "\" y=\"" + std::to_string(kTop + kPlot + 16) +
             "\" text-anchor=\"middle\">" + Html(b.label) + "</text>";
    }
  }
  svg += "<line class=\"base\" x1=\"" + std::to_string(kLeft) + "\" x2=\"" +
         std::to_string(width - kRight) + "\" y1=\"" +
         std::to_string(kTop + kPlot) + "\" y2=\"" + std::to_string(kTop + kPlot) +
         "\"/></svg>";
  return svg;
}

}  // namespace harbex::console
