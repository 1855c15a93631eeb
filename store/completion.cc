#include "store/completion.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <tuple>

#include "store/record_file.h"
#include "store/text.h"

namespace store {

const char kUnderpaidLine[] =
    "The amount paid does not cover the items bought: no upgrade was given";
const char kCappedNote[] =
    " (capped: the latest date the expiry field can hold)";
const char kCreditLine[] =
    "Vendoria for Harbex - an on-line store for your BBS";

namespace {

// Whole cents of a money value; nullopt when it is not finite or beyond
// any real amount (which also keeps llround defined).
std::optional<int64_t> Cents(double amount) {
  if (!std::isfinite(amount) || std::fabs(amount) > 1e12) return std::nullopt;
  return std::llround(amount * 100.0);
}

// A pair of characters read as a decimal number: leading blanks skipped,
// then only digits; anything else (nothing left included) is 0.
int PairValue(std::string_view pair) {
  size_t i = 0;
  while (i < pair.size() && pair[i] == ' ') ++i;
  if (i == pair.size()) return 0;
  int value = 0;
  for (; i < pair.size(); ++i) {
    if (pair[i] < '0' || pair[i] > '9') return 0;
    value = value * 10 + (pair[i] - '0');
  }
  return value;
}

// Day number of a date in the proleptic Gregorian calendar (0 is March 1,
// year 0); `day` may run past the month's end and is added as it stands.
int64_t DayNumber(int year, int month, int day) {
  const int y = month <= 2 ? year - 1 : year;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int year_of_era = y - era * 400;
  const int month_from_march = month > 2 ? month - 3 : month + 9;
  const int day_of_year = (153 * month_from_march + 2) / 5;
  const int day_of_era =
      year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return static_cast<int64_t>(era) * 146097 + day_of_era + (day - 1);
}

platform::Date DateOfDayNumber(int64_t number) {
  const int64_t era = (number >= 0 ? number : number - 146096) / 146097;
  const int day_of_era = static_cast<int>(number - era * 146097);
  const int year_of_era = (day_of_era - day_of_era / 1460 +
                           day_of_era / 36524 - day_of_era / 146096) /
                          365;
  const int day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const int month_from_march = (5 * day_of_year + 2) / 153;
  const int day = day_of_year - (153 * month_from_march + 2) / 5 + 1;
  const int month = month_from_march < 10 ? month_from_march + 3
                                          : month_from_march - 9;
  const int year = static_cast<int>(year_of_era + era * 400) + (month <= 2);
  return platform::Date{year, month, day};
}

void AppendTwoDigits(std::string& out, int value) {
  out.push_back(static_cast<char>('0' + value / 10 % 10));
  out.push_back(static_cast<char>('0' + value % 10));
}

}  // namespace

bool AmountCoversPrices(double amount, const std::vector<double>& prices) {
  const std::optional<int64_t> paid = Cents(amount);
  if (!paid) return false;
  int64_t total = 0;
  for (double price : prices) {
    const std::optional<int64_t> cents = Cents(price);
    if (!cents) return false;
    total += *cents;  // at most 18 prices of at most 1e14 cents each
  }
  return *paid >= total;
}

std::string ExtendExpiry(std::string_view current, int days,
                         platform::Date today, bool* capped) {
  if (capped != nullptr) *capped = false;
  std::string text(current.substr(0, 8));
  text.resize(8, ' ');
  const int month = PairValue(text.substr(0, 2));
  const int day = PairValue(text.substr(3, 2));
  const int yy = PairValue(text.substr(6, 2));
  platform::Date from = today;
  if (yy != 0 && month >= 1 && month <= 12 && day >= 1 && day <= 31) {
    const platform::Date stored{yy > 80 ? 1900 + yy : 2000 + yy, month, day};
    if (std::tie(stored.year, stored.month, stored.day) >
        std::tie(today.year, today.month, today.day)) {
      from = stored;
    }
  }
  // Days added on the calendar: the packed form (two-digit year times
  // 1000 plus the day of the year) would let a day number past 999 run
  // into the year digits.
  platform::Date to =
      DateOfDayNumber(DayNumber(from.year, from.month, from.day) + days);
  if (std::tie(to.year, to.month, to.day) >
      std::tie(kLastExpiry.year, kLastExpiry.month, kLastExpiry.day)) {
    to = kLastExpiry;
    if (capped != nullptr) *capped = true;
  }
  std::string extended;
  AppendTwoDigits(extended, to.month);
  extended.push_back('-');
  AppendTwoDigits(extended, to.day);
  extended.push_back('-');
  AppendTwoDigits(extended, to.year % 100);
  return extended;
}

Completion CompleteOrder(const OrderRecord& order,
                         const std::vector<ItemRecord>& catalog,
                         const std::optional<Standing>& caller,
                         platform::Date today) {
  // The catalogue record of every bought item, in item order.
  std::vector<ItemRecord> bought;
  std::vector<double> prices;
  for (int j = 1; j <= order::kMaxItems; ++j) {
    if (GetItemBought(order, j) != 1) continue;
    ItemRecord record{};
    if (static_cast<size_t>(j) <= catalog.size()) record = catalog[j - 1];
    bought.push_back(record);
    prices.push_back(GetFloat(record, item::kPrice));
  }
  const float amount = GetFloat(order, order::kAmount);
  const bool covered = AmountCoversPrices(amount, prices);

  Completion c;
  if (caller.has_value()) c.standing = *caller;
  c.standing.expiry.resize(8, ' ');
  std::vector<std::string>& lines = c.lines;
  lines.push_back("The Following order was Placed on-line through Vendoria");
  lines.push_back(" ");
  lines.push_back(GetText(order, order::kCompany));
  lines.push_back(GetText(order, order::kFirstName) + " " +
                  GetText(order, order::kLastName));
  lines.push_back(GetText(order, order::kStreet));
  lines.push_back(GetText(order, order::kCity) + ", " +
                  GetText(order, order::kState) + " " +
                  GetText(order, order::kZip));
  lines.push_back(GetText(order, order::kPhone));
  lines.push_back(" ");

  // The highest level of the bought items is granted; every item's days
  // are added, each from the date the one before gave.
  int highest = 0;
  bool capped = false;
  for (const ItemRecord& record : bought) {
    const int16_t level = GetI16(record, item::kLevel);
    if (covered && caller.has_value() && level > 0) {
      if (!c.upgraded || level > highest) highest = level;
      c.upgraded = true;
      const int16_t days = GetI16(record, item::kExpiryDays);
      if (days > 0) {
        bool this_capped = false;
        c.standing.expiry =
            ExtendExpiry(c.standing.expiry, days, today, &this_capped);
        capped = capped || this_capped;
      }
    }
    lines.push_back(PadRight(GetText(record, item::kName), 66) + "$" +
                    AmountText(GetFloat(record, item::kPrice)));
  }
  if (c.upgraded) c.standing.level = static_cast<uint8_t>(highest & 0xFF);

  lines.push_back(" ");
  lines.push_back(PadRight("The Total is : ", 65) + "$" + AmountText(amount));
  lines.push_back(" ");
  if (!covered) {
    lines.push_back(kUnderpaidLine);
  } else if (c.upgraded) {
    // The expiry's eight characters, or fewer when a zero ends them: a
    // message line never carries bytes after its zero.
    const std::string& expiry = c.standing.expiry;
    lines.push_back("User Level Upgraded to : " + IntText(c.standing.level) +
                    " with an Expiration date of : " +
                    expiry.substr(0, strnlen(expiry.data(), 8)) +
                    (capped ? kCappedNote : ""));
  } else {
    lines.push_back(" ");
  }
  lines.push_back(" ");
  lines.push_back(kCreditLine);
  c.activity = "Purchase of $" + AmountText(amount) + " was made!";
  return c;
}

std::vector<ItemRecord> ReadCatalog(const std::string& path, int count) {
  std::vector<ItemRecord> catalog(order::kMaxItems);
  static_assert(sizeof(ItemRecord) == item::kSize,
                "the records lie side by side as in the file");
  count = std::clamp(count, 0, order::kMaxItems);
  if (count > 0) {
    RecordFile items;
    Open(items, path, OpenMode::kReadOnly);
    ReadAt(items, catalog.data(), 0,
           static_cast<uint32_t>(count * item::kSize));
    Close(items);
  }
  return catalog;
}

std::vector<ItemRecord> ReadCatalogFor(const OrderRecord& order,
                                       const std::string& path) {
  // From the first record up to the last bought item, in one read; only
  // the bought items' records are used.
  int last = 0;
  for (int j = 1; j <= order::kMaxItems; ++j) {
    if (GetItemBought(order, j) == 1) last = j;
  }
  return ReadCatalog(path, last);
}

uint64_t OrderFingerprint(const OrderRecord& order) {
  // FNV-1a over the record with the processed mark and date left out:
  // marking an order processed (or ordmend clearing it) keeps its number.
  uint64_t hash = 14695981039346656037ull;
  for (size_t i = 0; i < order.size(); ++i) {
    if (i >= order::kProcessed.offset && i < order::kProcessedDate.end()) {
      continue;
    }
    hash ^= order[i];
    hash *= 1099511628211ull;
  }
  return hash;
}

}  // namespace store
