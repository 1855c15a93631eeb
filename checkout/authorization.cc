#include "checkout/authorization.h"

#include <string>

#include "checkout/questionnaire.h"
#include "checkout/visit_state.h"
#include "host/host_commands.h"

namespace checkout {

namespace {
constexpr DraftField kLicenceField = 14;
constexpr DraftField kSocialSecurityField = 15;
}  // namespace

bool AskAuthorization(HostWindow w) {
  host::HostClearScreen(w);
  const char* const statement[] = {
      "By supplying this system with either your Social Security Number or",
      "your Drivers License Number, you are securing this transaction, and",
      "agreeing/confirming that:",
      " ",
      "   1. You are at least 18 years of age;",
      "   2. This is your account and/or you are an authorized user of this "
      "account;",
      "   3. Under penalty of law, you have input your information fully,",
      "      and accurately;",
      "   4. You are initiating, requesting, and authorizing your bank to "
      "honor ",
      "      this Draft, EFT, ACH or ATM transaction, as entered by you "
      "above, ",
      "      for the amount you have authorized;",
      "  ",
  };
  for (const char* line : statement) host::HostPrintLine(w, line);
  // The warning's colour runs on over its second line.
  host::HostPrintLine(
      w, C(kC4) + "          ANY FRADULENT TRANSACTIONS ARE REPORTED TO THE ");
  host::HostPrintLine(
      w, "          APPROPRIATE FEDERAL/STATE/LOCAL AUTHORITIES" + C(kC9));
  host::HostPrintLine(w, " ");
  host::HostPrintLine(w, "Choose one of the following: ");
  host::HostPrint(w, "(" + C(kC7) + "D" + C(kC9) + ")rivers License (" +
                         C(kC7) + "S" + C(kC9) + ")ocial Security (" + C(kC7) +
                         "A" + C(kC9) + ")bort transaction : ");

  switch (host::HostGetKey(w, "DSA")) {
    case 'D':
      return AskDraftField(w, kLicenceField);
    case 'S':
      return AskDraftField(w, kSocialSecurityField);
    case 'A':
      host::HostPrintLine(w, " ");
      host::HostPrintLine(
          w,
          "Your transaction has been aborted, information will not be "
          "saved.");
      host::HostPause(w);
      return false;
    default:
      return false;
  }
}

}  // namespace checkout
