#include "checkout/field_rules.h"

#include <optional>
#include <string>

#include "bank/draft_rules.h"
#include "checkout/visit_state.h"
#include "host/host_commands.h"
#include "store/records.h"
#include "store/text.h"

namespace checkout {

bool ValidateDraftField(HostWindow w, std::string_view answer, int rule) {
  // The account number is compared with the check number stored now.
  const std::string check_number =
      store::GetText(State().current_order, store::order::kCheckNumber);
  const std::optional<bank::DraftRefusal> refusal =
      bank::JudgeDraftField(answer, rule, check_number);
  if (!refusal) return true;
  // A blank line, then the message, coloured as a warning or plain.
  host::HostPrintLine(w, " ");
  if (refusal->warning) {
    host::HostPrintLine(w, C(kC4) + std::string(refusal->message) + C(kC9));
  } else {
    host::HostPrintLine(w, refusal->message);
  }
  return false;
}

}  // namespace checkout
