// The authorization statement.
#ifndef VENDORIA_CHECKOUT_AUTHORIZATION_H_
#define VENDORIA_CHECKOUT_AUTHORIZATION_H_

#include "platform/winmsg.h"

namespace checkout {

// True when the caller chose D or S and that number was accepted and
// stored; false when the visit ends.
bool AskAuthorization(HostWindow w);

}  // namespace checkout

#endif  // VENDORIA_CHECKOUT_AUTHORIZATION_H_
