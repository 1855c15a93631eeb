// The receipt offer after a text purchase.
#ifndef VENDORIA_CHECKOUT_RECEIPT_H_
#define VENDORIA_CHECKOUT_RECEIPT_H_

#include "platform/winmsg.h"

namespace checkout {

void OfferReceipt(HostWindow w);

}  // namespace checkout

#endif  // VENDORIA_CHECKOUT_RECEIPT_H_
