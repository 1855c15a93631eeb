// Plausibility tests of a check draft's bank data. None prints anything,
// keeps state or touches a file.
#ifndef VENDORIA_BANK_BANK_CHECKS_H_
#define VENDORIA_BANK_BANK_CHECKS_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace bank {

// The routing number test on the first nine characters of `routing`; a
// shorter text is never read past its end.
bool IsValidRoutingNumber(std::string_view routing);
// True when the check number is neither the beginning nor the end of the
// account number (leading zeros and blanks stripped from both first).
bool CheckNumberNotInAccount(std::string_view check_number,
                             std::string_view account_number);
// True when the whole text is one of the 52 state codes, ignoring case.
bool IsValidStateCode(std::string_view code);
// Removes the leading run of '0' and ' ' characters.
void StripLeadingZeros(std::string& text);
// 0 when both pass, 4 when the routing test fails, 7 when the check number
// is part of the account number.
int16_t ErrorCheck(std::string_view check_number, std::string_view routing,
                   std::string_view account_number);

}  // namespace bank

#endif  // VENDORIA_BANK_BANK_CHECKS_H_
