#include "checkout/field_rules.h"

#include <string>

#include "bank/bank_checks.h"
#include "checkout/visit_state.h"
#include "host/host_commands.h"
#include "store/records.h"
#include "store/text.h"

namespace checkout {
namespace {

// Prints a refusal: a blank line, then the message, coloured as a warning
// or plain.
bool Refuse(HostWindow w, std::string_view message, bool coloured) {
  host::HostPrintLine(w, " ");
  if (coloured) {
    host::HostPrintLine(w, C(kC4) + std::string(message) + C(kC9));
  } else {
    host::HostPrintLine(w, message);
  }
  return false;
}

bool Contains(std::string_view answer, std::string_view guard) {
  return store::UpperCase(answer).find(guard) != std::string::npos;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// True when each of the first n characters is a digit; a shorter answer
// fails (the callers test the length first).
bool FirstAreDigits(std::string_view answer, size_t n) {
  if (answer.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (!IsDigit(answer[i])) return false;
  }
  return true;
}

constexpr bool kColoured = true;
constexpr bool kPlain = false;

}  // namespace

bool ValidateDraftField(HostWindow w, std::string_view answer, int rule) {
  const size_t length = answer.size();
  switch (rule) {
    case 0:  // street address
      return true;
    case 1:  // company name
      if (Contains(answer, "COMPANY NAME") || length < 3) {
        return Refuse(w, "Invalid Company Name, Please Re-enter", kColoured);
      }
      return true;
    case 2:  // the four name fields
      if (Contains(answer, "FIRST NAME") || Contains(answer, "LAST NAME") ||
          length < 2) {
        return Refuse(w, "Invalid Name, Please Re-enter", kColoured);
      }
      return true;
    case 3:  // city
      if (Contains(answer, "CITY") || length < 3) {
        return Refuse(w, "Invalid City, Please Re-enter", kColoured);
      }
      return true;
    case 4:  // state
      if (!bank::IsValidStateCode(answer)) {
        return Refuse(w, "Invalid State Code, Please Re-enter", kColoured);
      }
      return true;
    case 5:  // zip code
      if (length < 5) {
        return Refuse(w, "Zip Code must at least 5 digits", kColoured);
      }
      if (!FirstAreDigits(answer, 5)) {
        return Refuse(w, "Zip Code must contain numeric values", kColoured);
      }
      return true;
    case 6:  // daytime phone
      if (length < 10) {
        return Refuse(w,
                      "The Phone Number must at least 10 digits with no dashes",
                      kColoured);
      }
      if (!FirstAreDigits(answer, 10)) {
        return Refuse(w, "The phone number must contain all numeric values",
                      kPlain);
      }
      return true;
    case 7:  // check number
      if (length < 2) {
        return Refuse(w, "Check Number must at least 2 digits", kPlain);
      }
      if (!FirstAreDigits(answer, length)) {
        return Refuse(w, "The Check number must contain numeric values",
                      kPlain);
      }
      return true;
    case 8:  // routing number
      if (length < 9) {
        return Refuse(w, "The Routing Number must at least 9 digits",
                      kColoured);
      }
      if (!FirstAreDigits(answer, 9)) {
        return Refuse(
            w, "The Routing Number number must contain all numeric values",
            kPlain);
      }
      if (!bank::IsValidRoutingNumber(answer)) {
        return Refuse(w, "Invalid Routing Number", kColoured);
      }
      return true;
    case 9: {  // checking account number, against the stored check number
      if (length < 5) {
        return Refuse(w, "Your Account Number must be at least 5 charcters",
                      kColoured);
      }
      const std::string check_number =
          store::GetText(State().current_order, store::order::kCheckNumber);
      if (!bank::CheckNumberNotInAccount(check_number, answer)) {
        return Refuse(
            w, "The check number should not be part of your Account Number",
            kColoured);
      }
      return true;
    }
    case 10:  // driver's licence number, led by a state code
      if (length < 5) {
        return Refuse(w, "Your Drivers License must be at least 5 charcters",
                      kColoured);
      }
      if (!bank::IsValidStateCode(answer.substr(0, 2))) {
        return Refuse(w, "Invalid State Code in DL Number, Please Re-enter",
                      kColoured);
      }
      return true;
    case 11:  // social security number
      if (length < 9) {
        return Refuse(w, "Social Security Number is to Short, Please Re-Enter",
                      kColoured);
      }
      if (!FirstAreDigits(answer, 9)) {
        return Refuse(
            w, "The Social Security Number must contain all numeric values",
            kPlain);
      }
      return true;
    default:  // no other rule exists; it has no tests
      return true;
  }
}

}  // namespace checkout
