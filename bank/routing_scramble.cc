// The routing number scrambler.
#include "bank/routing_scramble.h"

#include <cstddef>

namespace bank {

std::string SubstituteRoutingDigits(std::string_view routing) {
  // The work area: nine characters. Reading stops at the text's end or its
  // first zero byte; a missing character reads as a non-digit.
  std::string work(9, '\0');
  for (size_t i = 0; i < work.size() && i < routing.size(); ++i) {
    if (routing[i] == '\0') break;
    work[i] = routing[i];
  }
  for (char& c : work) {
    const int digit = (c >= '0' && c <= '9') ? c - '0' : 0;
    c = static_cast<char>('0' + kRoutingDigitMap[digit]);
  }
  return work;
}

std::string EncryptRouting(std::string_view routing) {
  const std::string substituted = SubstituteRoutingDigits(routing);
  std::string result(9, '0');
  for (size_t i = 0; i < result.size(); ++i) {
    result[i] = substituted[kRoutingPositionOrder[i]];
  }
  return result;
}

}  // namespace bank
