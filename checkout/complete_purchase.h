// Completion of a stored order, for both checkouts: the caller's upgrades,
// the sysop message and the activity line.
#ifndef VENDORIA_CHECKOUT_COMPLETE_PURCHASE_H_
#define VENDORIA_CHECKOUT_COMPLETE_PURCHASE_H_

#include <cstddef>
#include <cstdint>

#include "platform/winmsg.h"

namespace checkout {

// Offsets in the host's user record.
constexpr size_t kUserExpiryOffset = 108;  // 8 characters MM-DD-YY
constexpr size_t kUserLevelOffset = 1166;  // unsigned byte
constexpr size_t kUserRecordMinSize = 1167;

// `index` is the record index Append returned for the stored order.
void CompletePurchase(HostWindow w, int64_t index);

}  // namespace checkout

#endif  // VENDORIA_CHECKOUT_COMPLETE_PURCHASE_H_
