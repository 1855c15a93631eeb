// The text visit: start, catalogue and selection, then the checkout.
#ifndef VENDORIA_CHECKOUT_VISIT_H_
#define VENDORIA_CHECKOUT_VISIT_H_

#include "platform/winmsg.h"

namespace checkout {

// The whole visit behind HARBEX_MAIN.
void RunTextVisit(HostWindow w);

}  // namespace checkout

#endif  // VENDORIA_CHECKOUT_VISIT_H_
