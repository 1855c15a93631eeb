#include "bank/draft_rules.h"

#include <string>

#include "bank/bank_checks.h"
#include "store/text.h"

namespace bank {
namespace {

bool Contains(std::string_view answer, std::string_view guard) {
  return store::UpperCase(answer).find(guard) != std::string::npos;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// True when each of the first n characters is a digit; a shorter answer
// fails (the rules test the length first).
bool FirstAreDigits(std::string_view answer, size_t n) {
  if (answer.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (!IsDigit(answer[i])) return false;
  }
  return true;
}

constexpr DraftRefusal Warning(std::string_view message) {
  return DraftRefusal{message, true};
}
constexpr DraftRefusal Plain(std::string_view message) {
  return DraftRefusal{message, false};
}

}  // namespace

std::optional<DraftRefusal> JudgeDraftField(std::string_view answer, int rule,
                                            std::string_view check_number) {
  const size_t length = answer.size();
  switch (rule) {
    case 0:  // street address
      return std::nullopt;
    case 1:  // company name
      if (Contains(answer, "COMPANY NAME") || length < 3) {
        return Warning("Invalid Company Name, Please Re-enter");
      }
      return std::nullopt;
    case 2:  // the four name fields
      if (Contains(answer, "FIRST NAME") || Contains(answer, "LAST NAME") ||
          length < 2) {
        return Warning("Invalid Name, Please Re-enter");
      }
      return std::nullopt;
    case 3:  // city
      if (Contains(answer, "CITY") || length < 3) {
        return Warning("Invalid City, Please Re-enter");
      }
      return std::nullopt;
    case 4:  // state
      if (!IsValidStateCode(answer)) {
        return Warning("Invalid State Code, Please Re-enter");
      }
      return std::nullopt;
    case 5:  // zip code
      if (length < 5) return Warning("Zip Code must at least 5 digits");
      if (!FirstAreDigits(answer, 5)) {
        return Warning("Zip Code must contain numeric values");
      }
      return std::nullopt;
    case 6:  // daytime phone
      if (length < 10) {
        return Warning(
            "The Phone Number must at least 10 digits with no dashes");
      }
      if (!FirstAreDigits(answer, 10)) {
        return Plain("The phone number must contain all numeric values");
      }
      return std::nullopt;
    case 7:  // check number
      if (length < 2) return Plain("Check Number must at least 2 digits");
      if (!FirstAreDigits(answer, length)) {
        return Plain("The Check number must contain numeric values");
      }
      return std::nullopt;
    case 8:  // routing number
      if (length < 9) {
        return Warning("The Routing Number must at least 9 digits");
      }
      if (!FirstAreDigits(answer, 9)) {
        return Plain("The Routing Number number must contain all numeric values");
      }
      if (!IsValidRoutingNumber(answer)) {
        return Warning("Invalid Routing Number");
      }
      return std::nullopt;
    case 9:  // checking account number, against the draft's check number
      if (length < 5) {
        return Warning("Your Account Number must be at least 5 charcters");
      }
      if (!CheckNumberNotInAccount(check_number, answer)) {
        return Warning(
            "The check number should not be part of your Account Number");
      }
      return std::nullopt;
    case 10:  // driver's licence number, led by a state code
      if (length < 5) {
        return Warning("Your Drivers License must be at least 5 charcters");
      }
      if (!IsValidStateCode(answer.substr(0, 2))) {
        return Warning("Invalid State Code in DL Number, Please Re-enter");
      }
      return std::nullopt;
    case 11:  // social security number
      if (length < 9) {
        return Warning("Social Security Number is to Short, Please Re-Enter");
      }
      if (!FirstAreDigits(answer, 9)) {
        return Plain(
            "The Social Security Number must contain all numeric values");
      }
      return std::nullopt;
    default:  // no other rule exists; it has no tests
      return std::nullopt;
  }
}

}  // namespace bank
