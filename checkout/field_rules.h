// The check-draft field rules 0 to 11.
#ifndef VENDORIA_CHECKOUT_FIELD_RULES_H_
#define VENDORIA_CHECKOUT_FIELD_RULES_H_

#include <string_view>

#include "platform/winmsg.h"

namespace checkout {

// True when `answer` passes `rule`; on false one refusal message (a blank
// line and the message line) has been printed.
bool ValidateDraftField(HostWindow w, std::string_view answer, int rule);

}  // namespace checkout

#endif  // VENDORIA_CHECKOUT_FIELD_RULES_H_
