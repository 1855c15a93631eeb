#include "checkout/complete_purchase.h"

#include <cmath>
#include <cstring>
#include <optional>
#include <tuple>

#include "checkout/screens.h"
#include "host/host_commands.h"
#include "store/record_file.h"
#include "store/text.h"

namespace checkout {

const char kUnderpaidLine[] =
    "The amount paid does not cover the items bought: no upgrade was given";
const char kCappedNote[] =
    " (capped: the latest date the expiry field can hold)";

namespace {

namespace order = store::order;
namespace item = store::item;

// The two fields of the host's user record that an upgrade changes: the
// expiry's eight characters and, after them, the level byte that ends the
// least record a host offers.
constexpr size_t kExpiryOffset = VNDRA_USER_EXPIRY_OFFSET;
constexpr size_t kExpiryWidth = VNDRA_USER_EXPIRY_WIDTH;
constexpr size_t kLevelOffset = VNDRA_USER_LEVEL_OFFSET;
static_assert(kExpiryWidth == 8, "the expiry is MM-DD-YY");
static_assert(kExpiryOffset + kExpiryWidth <= kLevelOffset);
static_assert(kLevelOffset + 1 == VNDRA_USER_RECORD_MIN_SIZE);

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

// True when the expiry was capped.
bool ApplyUpgrade(uint8_t* user, const store::ItemRecord& record) {
  const int16_t level = store::GetI16(record, item::kLevel);
  const int16_t days = store::GetI16(record, item::kExpiryDays);
  user[kLevelOffset] = static_cast<uint8_t>(level & 0xFF);
  bool capped = false;
  if (days > 0) {
    const std::string current(
        reinterpret_cast<const char*>(user) + kExpiryOffset, kExpiryWidth);
    const std::string extended =
        ExtendExpiry(current, days, platform::Today(), &capped);
    std::memcpy(user + kExpiryOffset, extended.data(),
                std::min(extended.size(), kExpiryWidth));
  }
  return capped;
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

void CompleteOrder(HostWindow w, uint8_t* user, const store::OrderRecord& order,
                   const std::vector<store::ItemRecord>& catalog) {
  // The catalogue record of every bought item, in item order.
  std::vector<store::ItemRecord> bought;
  std::vector<double> prices;
  for (int j = 1; j <= order::kMaxItems; ++j) {
    if (store::GetItemBought(order, j) != 1) continue;
    store::ItemRecord record{};
    if (static_cast<size_t>(j) <= catalog.size()) record = catalog[j - 1];
    bought.push_back(record);
    prices.push_back(store::GetFloat(record, item::kPrice));
  }
  const float amount = store::GetFloat(order, order::kAmount);
  const bool covered = AmountCoversPrices(amount, prices);

  host::HostMessageBegin(w, "VENDORIA", "SYSOP", "PURCHASE",
                         static_cast<int16_t>(14 + bought.size()), 0, true);
  host::HostMessageLine(
      w, "The Following order was Placed on-line through Vendoria");
  host::HostMessageLine(w, " ");
  host::HostMessageLine(w, store::GetText(order, order::kCompany));
  host::HostMessageLine(w, store::GetText(order, order::kFirstName) + " " +
                               store::GetText(order, order::kLastName));
  host::HostMessageLine(w, store::GetText(order, order::kStreet));
  host::HostMessageLine(w, store::GetText(order, order::kCity) + ", " +
                               store::GetText(order, order::kState) + " " +
                               store::GetText(order, order::kZip));
  host::HostMessageLine(w, store::GetText(order, order::kPhone));
  host::HostMessageLine(w, " ");

  bool upgraded = false;
  bool capped = false;
  for (const store::ItemRecord& record : bought) {
    if (covered && user != nullptr && store::GetI16(record, item::kLevel) > 0) {
      capped = ApplyUpgrade(user, record) || capped;
      upgraded = true;
    }
    host::HostMessageLine(
        w, store::PadRight(store::GetText(record, item::kName), 66) + "$" +
               store::AmountText(store::GetFloat(record, item::kPrice)));
  }

  host::HostMessageLine(w, " ");
  host::HostMessageLine(
      w, store::PadRight("The Total is : ", 65) + "$" + store::AmountText(amount));
  host::HostMessageLine(w, " ");
  if (!covered) {
    host::HostMessageLine(w, kUnderpaidLine);
  } else if (upgraded) {
    // The expiry's eight characters, or fewer when a zero ends them: a
    // request never carries bytes after its zero.
    const char* expiry =
        reinterpret_cast<const char*>(user) + kExpiryOffset;
    host::HostMessageLine(
        w, "User Level Upgraded to : " + store::IntText(user[kLevelOffset]) +
               " with an Expiration date of : " +
               std::string(expiry, strnlen(expiry, kExpiryWidth)) +
               (capped ? kCappedNote : ""));
  } else {
    host::HostMessageLine(w, " ");
  }
  host::HostMessageLine(w, " ");
  host::HostMessageLine(w, CreditLine());
  host::HostMessageEnd(w);

  host::HostSetActivity(
      w, "Purchase of $" + store::AmountText(amount) + " was made!");
}

void CompletePurchase(HostWindow w, store::RecordFile& orders, int64_t index) {
  uint8_t* user = host::HostUserRecord(w);

  store::OrderRecord order{};
  store::ReadAt(orders, order.data(), index, order::kSize);
  store::Close(orders);

  // The catalogue from its first record up to the last bought item, in one
  // read; only the bought items' records are used.
  int last = 0;
  for (int j = 1; j <= order::kMaxItems; ++j) {
    if (store::GetItemBought(order, j) == 1) last = j;
  }
  std::vector<store::ItemRecord> catalog(order::kMaxItems);
  static_assert(sizeof(store::ItemRecord) == item::kSize,
                "the records lie side by side as in the file");
  if (last > 0) {
    store::RecordFile items;
    store::Open(items, store::DataFilePath(store::kCatalogFileName),
                store::OpenMode::kReadOnly);
    store::ReadAt(items, catalog.data(), 0, last * item::kSize);
    store::Close(items);
  }

  CompleteOrder(w, user, order, catalog);
}

}  // namespace checkout
