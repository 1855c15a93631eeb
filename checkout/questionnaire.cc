#include "checkout/questionnaire.h"

#include <string>
#include <utility>

#include "checkout/field_rules.h"
#include "checkout/screens.h"
#include "checkout/visit_state.h"
#include "host/host_commands.h"
#include "store/records.h"
#include "store/text.h"

namespace checkout {
namespace {

constexpr char kAbortLine[] =
    "Your transaction has been aborted, information will not be saved.";

// How one draft field is asked and stored. The prompt is built from
// `lead`, `name` and `tail` as
//   @3@ lead @9@ name @3@ tail [@9@]
// so that only the literal pieces live in the table.
struct FieldEntry {
  const char* lead;
  const char* name;
  const char* tail;
  bool closes_colour;  // a closing @9@ after the tail
  int16_t max_length;
  FieldRule rule;
  store::Field field;
  bool upper;  // letters a to z stored as A to Z
};

namespace order = store::order;

// Indexed by DraftField; [0] is unused.
const FieldEntry kFields[] = {
    {},
    {"Enter your ", "Company Name", " : ", false, 40, 1, order::kCompany, true},
    {"Enter your", " First Name", " as it appears on your account : ", true, 20,
     2, order::kFirstName, true},
    {"Enter your", " Last Name", " as it appears on your account : ", true, 20,
     2, order::kLastName, true},
    {"Enter the ", " Joint First Name", " as it appears on your account : ",
     true, 20, 2, order::kJointFirstName, true},
    {"Enter your", " Joint Last Name", " as it appears on your account : ",
     true, 20, 2, order::kJointLastName, true},
    {"Enter your", " Street Address", " : ", true, 40, 0, order::kStreet, true},
    {"Enter your", " City", " : ", true, 30, 3, order::kCity, true},
    {"Enter your", " State", " : ", true, 2, 4, order::kState, true},
    {"Enter your", " Zip Code", " : ", true, 5, 5, order::kZip, false},
    {"Enter your daytime", " Phone Number", " : ", true, 10, 6, order::kPhone,
     false},
    {"Enter the ", "Check Number", " that you will be using : ", true, 6, 7,
     order::kCheckNumber, false},
    {"Enter the ", "Routing Number", " that is on your check : ", true, 9, 8,
     order::kRoutingNumber, false},
    {"Enter your ", "Checking Account Number",
     " that you will be using : ", true, 18, 9, order::kAccountNumber, false},
    {"Enter your", " DL Number",
     " preceded by the 2 letter State abbreviation : ", true, 28, 10,
     order::kLicenceNumber, true},
    {"Enter your", " Social Security Number", " : ", true, 9, 11,
     order::kSocialSecurityNumber, false},
};
constexpr DraftField kLastField = 15;
static_assert(sizeof(kFields) / sizeof(kFields[0]) == kLastField + 1);

std::string Prompt(const FieldEntry& entry) {
  std::string prompt =
      C(kC3) + entry.lead + C(kC9) + entry.name + C(kC3) + entry.tail;
  if (entry.closes_colour) prompt += C(kC9);
  return prompt;
}

// The lines shown once before the routing and account numbers are asked.
void ShowPreamble(HostWindow w, DraftField field) {
  if (field == 12) {
    host::HostPrintLine(w, " ");
    host::HostPrintLine(
        w,
        C(kC7) + "The Routing Number is located on the bottom of your check");
    host::HostPrintLine(
        w, "in between two symbols that look like " + C(kC9) + "\xDE\x7C\x20");
  } else if (field == 13) {
    host::HostPrintLine(w, " ");
    host::HostPrintLine(w, C(kC7) +
                               "Your Checking Account number is located on "
                               "the bottom of your check also");
  }
}

}  // namespace

bool ShowPaymentWelcome(HostWindow w) {
  for (int i = 0; i < 3; ++i) host::HostPrintLine(w, " ");
  host::HostPrintLine(
      w, "Welcome to KCL Paywell Express(tm) by Kestrel Clearing Lines, Corp.");
  host::HostPrintLine(w, "                        KCL PH: (555) 013-2468");
  host::HostPrintLine(w, " ");
  host::HostPrintLine(w, C(kC4) +
                             "          ALL INFORMATION IS VERIFIED ONLINE BY "
                             "KCL" +
                             C(kC9));
  host::HostPrintLine(w, " ");
  host::HostPrintLine(
      w, "     Please answer all questions completely and accurately.");
  host::HostPrintLine(w, " ");
  host::HostPrintLine(w, C(kC4) +
                             "          CHECK FRAUD IS A FELONY PUNISHABLE BY "
                             "LAW" +
                             C(kC9));
  host::HostPrintLine(w, " ");
  host::HostPrintLine(w,
                      "     Do Not Continue if you do not own a checking "
                      "account, or if you do");
  host::HostPrintLine(w,
                      "     not have the available funds in your account to "
                      "cover this transaction");
  host::HostPrintLine(w, " ");
  host::HostPrintLine(w, " ");
  if (host::HostAskYesNo(
          w, "Do you wish to make a purchase using your checking account?",
          /*default_yes=*/true)) {
    return true;
  }
  AbortNotice(w);
  return false;
}

bool AskWithRetries(HostWindow w, std::string_view prompt, int16_t max_length,
                    FieldRule rule, std::string* answer) {
  for (int attempts = 0;; ++attempts) {
    if (attempts > 5) {
      host::HostPrintLine(w,
                          "You have made to many mistakes!!! Ending Vendoria");
      host::HostPrintLine(w, " ");
      host::HostPrintLine(w, kAbortLine);
      host::HostPause(w);
      return false;
    }
    host::HostPrintLine(w, " ");
    host::HostPrint(w, prompt);
    std::string typed = host::HostInputLine(w, max_length);
    // A host that returns more than was asked for is cut to the maximum.
    if (max_length >= 0 && typed.size() > static_cast<size_t>(max_length)) {
      typed.resize(static_cast<size_t>(max_length));
    }
    // The rule runs first so that it prints its own message; an answer of
    // one character or none is then refused without a message.
    const bool accepted =
        ValidateDraftField(w, typed, rule) && typed.size() > 1;
    if (host::HostCallerGone(w)) return false;
    if (accepted) {
      if (answer != nullptr) *answer = std::move(typed);
      return true;
    }
  }
}

bool AskDraftField(HostWindow w, DraftField field) {
  if (field < 1 || field > kLastField) return false;
  const FieldEntry& entry = kFields[field];
  ShowPreamble(w, field);
  std::string answer;
  if (!AskWithRetries(w, Prompt(entry), entry.max_length, entry.rule, &answer)) {
    return false;
  }
  // Never more than the field's input length, whatever the host returned;
  // SetText bounds the copy by the field's width as well.
  if (answer.size() > static_cast<size_t>(entry.max_length)) {
    answer.resize(entry.max_length);
  }
  if (entry.upper) answer = store::UpperCase(answer);
  store::SetText(State().current_order, entry.field, answer);
  return true;
}

bool RunCheckQuestionnaire(HostWindow w) {
  VisitState& state = State();
  state.business_check = false;
  state.joint_account = false;

  CreditHeader(w);
  if (!ShowPaymentWelcome(w)) return false;
  CreditHeader(w);
  host::HostPrintLine(w, " ");
  host::HostPrintLine(w, " ");
  host::HostPrint(w, "Will you be using a (" + C(kC3) + "P" + C(kC9) +
                         ")ersonal or (" + C(kC3) + "B" + C(kC9) +
                         ")usiness check?");
  const char key = host::HostGetKey(w, "PB");
  host::HostPrintLine(w, " ");

  if (key == 'B') {
    state.business_check = true;
    if (!AskDraftField(w, 1)) return false;
  } else if (host::HostAskYesNo(w, "Is this a Joint Account?",
                                /*default_yes=*/true)) {
    state.joint_account = true;
  }

  if (!AskDraftField(w, 2) || !AskDraftField(w, 3)) return false;
  if (state.joint_account && (!AskDraftField(w, 4) || !AskDraftField(w, 5))) {
    return false;
  }
  for (DraftField field = 6; field <= 13; ++field) {
    if (!AskDraftField(w, field)) return false;
  }
  return true;
}

}  // namespace checkout
