// The bank data exports.
#include "door/vndra.h"

extern "C" int16_t ERRORCHECK(const char* checkNumber,
                              const char* routingNumber,
                              const char* accountNumber) {
  (void)checkNumber; (void)routingNumber; (void)accountNumber;
  return 0;
}
extern "C" void ENCRYPTROUTING(unsigned char result[256],
                               const char* routingNumber) {
  (void)routingNumber;
  result[0] = 0;
}
