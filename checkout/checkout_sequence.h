// The text checkout from the payment menu to the closing display file.
#ifndef VENDORIA_CHECKOUT_CHECKOUT_SEQUENCE_H_
#define VENDORIA_CHECKOUT_CHECKOUT_SEQUENCE_H_

#include <cstdint>

#include "platform/winmsg.h"

namespace checkout {

// Runs after the catalogue selection loop (confirmed or caller gone).
void RunCheckoutSequence(HostWindow w);
int16_t ChoosePaymentMethod(HostWindow w);
// Appends CurrentOrder (item flags, date, scrambled routing number) and
// completes it. False when the order could not be stored.
bool StoreOrder(HostWindow w);
void ShowThankYou(HostWindow w);

}  // namespace checkout

#endif  // VENDORIA_CHECKOUT_CHECKOUT_SEQUENCE_H_
