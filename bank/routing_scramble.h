// The routing number scrambler: each digit through a fixed one-to-one digit
// map, then the nine positions reordered.
#ifndef VENDORIA_BANK_ROUTING_SCRAMBLE_H_
#define VENDORIA_BANK_ROUTING_SCRAMBLE_H_

#include <array>
#include <string>
#include <string_view>

namespace bank {

// The scrambler's two constants. Stored orders are read outside this system,
// so both are fixed for good: changing either makes every stored routing
// number unreadable.
//
// kRoutingDigitMap[d] is the digit that replaces digit d (one-to-one, and no
// digit maps to itself).
inline constexpr std::array<int, 10> kRoutingDigitMap = {7, 4, 9, 0, 6,
                                                         2, 8, 1, 3, 5};
// Result position i holds the character of position kRoutingPositionOrder[i]
// (a permutation of 0 to 8 that moves every position).
inline constexpr std::array<int, 9> kRoutingPositionOrder = {6, 3, 8, 1, 5,
                                                             0, 7, 2, 4};

// The digit map alone, each of the first nine characters in its place (a
// character that is not a digit reads as 0). Always nine digits: a shorter
// text reads as if its missing characters were 0, and characters after the
// ninth are ignored.
std::string SubstituteRoutingDigits(std::string_view routing);
// The digit map, then the position reordering: always nine digits.
std::string EncryptRouting(std::string_view routing);

}  // namespace bank

#endif  // VENDORIA_BANK_ROUTING_SCRAMBLE_H_
