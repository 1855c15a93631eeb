// The completion rule of a stored order: what the bought items grant the
// caller (level and expiry), the sysop's message and the activity line.
// A pure function of the order, the catalogue, the caller's standing and
// today's date, so that the door's own completion and a host that finishes
// an order after a crash give the same result.
#ifndef VENDORIA_STORE_COMPLETION_H_
#define VENDORIA_STORE_COMPLETION_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "store/records.h"

namespace store {

// The upgrade line of a message whose amount did not cover its items.
extern const char kUnderpaidLine[];
// Added to the upgrade line when an extension was capped at kLastExpiry.
extern const char kCappedNote[];
// The line that ends every message (and heads the door's screens).
extern const char kCreditLine[];

// The latest expiry the MM-DD-YY field holds: its years 81 to 99 are 1981
// to 1999 and 1 to 80 are 2001 to 2080.
inline constexpr platform::Date kLastExpiry{2080, 12, 31};

// True when `amount` is at least the sum of `prices`, each rounded to whole
// cents first so that float noise never decides. A value that is not
// finite, or too large to be money, never covers anything.
bool AmountCoversPrices(double amount, const std::vector<double>& prices);

// The expiry text (MM-DD-YY) `days` days after the later of `current` and
// `today`, counted on the calendar. `current` is the eight characters
// found in the user record; its pairs are read as decimal numbers (leading
// blanks skipped, anything else counts as 0). Years 1 to 80 are 2001 to
// 2080, 81 to 99 are 1981 to 1999; a year of 0, a month outside 1 to 12 or
// a day outside 1 to 31 makes the extension start from today (a day past
// its month's end runs on into the next month). A result after kLastExpiry
// is kLastExpiry, and *capped (when given) tells so.
std::string ExtendExpiry(std::string_view current, int days,
                         platform::Date today, bool* capped = nullptr);

// The two fields of the caller's user record that a completion reads and
// changes: the level byte and the expiry's eight bytes, as they stand
// (blanks or zero bytes included).
struct Standing {
  uint8_t level = 0;
  std::string expiry = std::string(8, ' ');
};

struct Completion {
  // The caller's fields after the completion; equal to what came in when
  // nothing was granted.
  Standing standing;
  bool upgraded = false;  // a bought item carried a level
  // The sysop message from "VENDORIA" to "SYSOP", subject "PURCHASE":
  // 14 lines plus one per bought item, code page 437.
  std::vector<std::string> lines;
  std::string activity;
};

// Where in Completion::lines the upgrade line stands, counted from the end
// (it depends on the caller's standing; the other lines only on the order
// and the catalogue).
inline constexpr size_t kUpgradeLineFromEnd = 3;

// Completes `order`: `catalog[j - 1]` is the catalogue record of item j
// (items past its end read as zero records); `caller` is the caller's
// standing, or nullopt when there is no user record (nothing is granted).
// The upgrade is granted only when the order's Amount covers the prices of
// its bought items; the level is the highest Level (above 0) of the bought
// items, and the ExpiryDays of each such item add up, every extension
// starting from the date the one before gave.
Completion CompleteOrder(const OrderRecord& order,
                         const std::vector<ItemRecord>& catalog,
                         const std::optional<Standing>& caller,
                         platform::Date today);

// The first `count` (at most order::kMaxItems) records of the catalogue
// file at `path`, in a list of order::kMaxItems: records the file lacks,
// and those past `count`, are zero records.
std::vector<ItemRecord> ReadCatalog(const std::string& path,
                                    int count = order::kMaxItems);

// The catalogue records from the first up to the last item `order` bought,
// read from the catalogue file at `path` (records it lacks are zero
// records); enough for CompleteOrder.
std::vector<ItemRecord> ReadCatalogFor(const OrderRecord& order,
                                       const std::string& path);

// A number that tells one order record from another and stays the same
// when the record's processed mark and date are set or cleared.
uint64_t OrderFingerprint(const OrderRecord& order);

}  // namespace store

#endif  // VENDORIA_STORE_COMPLETION_H_
