// The bank data exports.
#include <cstring>
#include <string>
#include <string_view>

#include "bank/bank_checks.h"
#include "bank/routing_scramble.h"
#include "door/vndra.h"

namespace {

// A host's zero-terminated text, read up to its zero byte but never more
// than the 255 characters a text of this system holds; a null pointer is
// the empty text.
std::string_view HostText(const char* text) {
  if (text == nullptr) return {};
  return std::string_view(text, strnlen(text, 255));
}

}  // namespace

extern "C" int16_t VNDRA_CALL ERRORCHECK(const char* checkNumber,
                                         const char* routingNumber,
                                         const char* accountNumber) {
  return bank::ErrorCheck(HostText(checkNumber), HostText(routingNumber),
                          HostText(accountNumber));
}

extern "C" void VNDRA_CALL ENCRYPTROUTING(unsigned char result[256],
                                          const char* routingNumber) {
  if (result == nullptr) return;
  result[0] = 9;
  bank::EncryptRoutingInForce(routingNumber,
                              reinterpret_cast<char*>(result + 1));
}
