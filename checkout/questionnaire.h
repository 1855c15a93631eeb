// The check-draft questionnaire.
#ifndef VENDORIA_CHECKOUT_QUESTIONNAIRE_H_
#define VENDORIA_CHECKOUT_QUESTIONNAIRE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/winmsg.h"

namespace checkout {

// Field numbers 1 to 15; 1 to 13 carry the letters A to M.
using DraftField = int;
using FieldRule = int;

bool RunCheckQuestionnaire(HostWindow w);
bool ShowPaymentWelcome(HostWindow w);
// Asks one field (preamble, retries, rule) and stores it in CurrentOrder.
bool AskDraftField(HostWindow w, DraftField field);
bool AskWithRetries(HostWindow w, std::string_view prompt, int16_t max_length,
                    FieldRule rule, std::string* answer);

}  // namespace checkout

#endif  // VENDORIA_CHECKOUT_QUESTIONNAIRE_H_
