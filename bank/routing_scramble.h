// The routing number scrambler: each digit through a fixed one-to-one digit
// map, then the nine positions reordered.
#ifndef VENDORIA_BANK_ROUTING_SCRAMBLE_H_
#define VENDORIA_BANK_ROUTING_SCRAMBLE_H_

#include <string>
#include <string_view>

namespace bank {

// The digit map alone, each of the first nine characters in its place (a
// character that is not a digit reads as 0).
std::string SubstituteRoutingDigits(std::string_view routing);
// The digit map, then the position reordering: always nine digits.
std::string EncryptRouting(std::string_view routing);

}  // namespace bank

#endif  // VENDORIA_BANK_ROUTING_SCRAMBLE_H_
