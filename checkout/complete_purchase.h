// Completion of a stored order, for both checkouts: the caller's upgrades,
// the sysop message and the activity line.
#ifndef VENDORIA_CHECKOUT_COMPLETE_PURCHASE_H_
#define VENDORIA_CHECKOUT_COMPLETE_PURCHASE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "door/vndra_user.h"
#include "platform/platform.h"
#include "platform/winmsg.h"
#include "store/record_file.h"
#include "store/records.h"

namespace checkout {

// `orders` is the orders file, still open from the Append that returned
// `index` for the stored order. Reads the order back through it and closes
// it, reads each bought item from the catalogue as it is now, then
// completes the order as CompleteOrder does. Nothing is reported to the
// caller.
void CompletePurchase(HostWindow w, store::RecordFile& orders, int64_t index);

// The part of CompletePurchase after the file reads. `user` is the caller's
// user record (at least VNDRA_USER_RECORD_MIN_SIZE bytes) or null, in which case
// nothing is upgraded. `catalog[j - 1]` is the catalogue record of item j;
// items past its end read as zero records. Upgrades are granted only when
// the order's Amount covers the prices of its bought items (see
// AmountCoversPrices); otherwise the message says so on its upgrade line.
// Sends the sysop message (14 lines plus one per bought item) and sets the
// activity line.
void CompleteOrder(HostWindow w, uint8_t* user, const store::OrderRecord& order,
                   const std::vector<store::ItemRecord>& catalog);

// The upgrade line of a message whose amount did not cover its items.
extern const char kUnderpaidLine[];
// Added to the upgrade line when an extension was capped at kLastExpiry.
extern const char kCappedNote[];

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

}  // namespace checkout

#endif  // VENDORIA_CHECKOUT_COMPLETE_PURCHASE_H_
