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
#include "store/completion.h"
#include "store/records.h"

namespace checkout {

// `orders` is the orders file, still open from the Append that returned
// `index` for the stored order. Reads the order back through it and closes
// it, reads each bought item from the catalogue as it is now, then
// completes the order as CompleteOrder does. Nothing is reported to the
// caller.
void CompletePurchase(HostWindow w, store::RecordFile& orders, int64_t index);

// The part of CompletePurchase after the file reads: the completion rule
// (store/completion.h) applied to the caller's user record. `user` is the
// caller's user record (at least VNDRA_USER_RECORD_MIN_SIZE bytes) or
// null, in which case nothing is upgraded; its level and expiry fields get
// what the rule grants. `catalog[j - 1]` is the catalogue record of item
// j. Sends the sysop message (14 lines plus one per bought item) and sets
// the activity line.
void CompleteOrder(HostWindow w, uint8_t* user, const store::OrderRecord& order,
                   const std::vector<store::ItemRecord>& catalog);

// The rule's parts, where the door's tests and screens name them.
using store::AmountCoversPrices;
using store::ExtendExpiry;
using store::kCappedNote;
using store::kLastExpiry;
using store::kUnderpaidLine;

}  // namespace checkout

#endif  // VENDORIA_CHECKOUT_COMPLETE_PURCHASE_H_
