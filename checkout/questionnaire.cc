// Placeholder until the questionnaire lands.
#include "checkout/questionnaire.h"
namespace checkout {
bool RunCheckQuestionnaire(HostWindow) { return false; }
bool ShowPaymentWelcome(HostWindow) { return false; }
bool AskDraftField(HostWindow, DraftField) { return false; }
bool AskWithRetries(HostWindow, std::string_view, int16_t, FieldRule,
                    std::string*) {
  return false;
}
}  // namespace checkout
