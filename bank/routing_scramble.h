// The routing number scrambler: each digit through a one-to-one digit map,
// then the nine positions reordered.
//
// The map and the order together are the scrambling key. Stored orders are
// read outside this system, so the key must stay the same for every order of
// a store: the built-in key is used unless the setting VENDORIA_ROUTING_KEY
// (an environment variable, read by the door and by ordmend alike) names
// another one, written as ten map digits, ":", nine position digits, for
// example "7490628135:638150724".
#ifndef VENDORIA_BANK_ROUTING_SCRAMBLE_H_
#define VENDORIA_BANK_ROUTING_SCRAMBLE_H_

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace bank {

struct RoutingKey {
  // digit_map[d] is the digit that replaces digit d (one-to-one).
  std::array<int, 10> digit_map;
  // Result position i holds the character of position position_order[i] (a
  // permutation of 0 to 8).
  std::array<int, 9> position_order;
};

// The built-in key: no digit maps to itself and every position moves.
inline constexpr RoutingKey kDefaultRoutingKey = {
    {7, 4, 9, 0, 6, 2, 8, 1, 3, 5}, {6, 3, 8, 1, 5, 0, 7, 2, 4}};
inline constexpr std::array<int, 10> kRoutingDigitMap =
    kDefaultRoutingKey.digit_map;
inline constexpr std::array<int, 9> kRoutingPositionOrder =
    kDefaultRoutingKey.position_order;

inline constexpr char kRoutingKeySetting[] = "VENDORIA_ROUTING_KEY";

// Reads a key written as "DDDDDDDDDD:PPPPPPPPP". False (and *key unchanged)
// unless the map is one-to-one over 0 to 9 and the order a permutation of
// 0 to 8.
bool ParseRoutingKey(std::string_view text, RoutingKey* key);

// The key in force: the setting when it is set and valid, else the built-in
// key. *setting_invalid (when given) tells whether a set value was refused.
// The setting is parsed once per value: it is looked at again only when
// the environment has changed (see platform::EnvironmentWatch), and parsed
// again only when its value has.
RoutingKey ActiveRoutingKey(bool* setting_invalid = nullptr);
// The same without a copy; the reference stays valid on this thread.
const RoutingKey& RoutingKeyInForce(bool* setting_invalid = nullptr);

// The scrambled form of the first nine characters of `routing` into
// `out[0..8]`, with no allocation: each digit through the map, then the
// positions reordered. A missing or non-digit character is the digit 0.
void EncryptRoutingInto(std::string_view routing, const RoutingKey& key,
                        char out[9]);
// The same with the key in force, for a zero-terminated text of which at
// most nine characters are read (null reads as the empty text).
void EncryptRoutingInForce(const char* text, char out[9]);

// The digit map alone, each of the first nine characters in its place (a
// character that is not a digit reads as 0). Always nine digits: a shorter
// text reads as if its missing characters were 0, and characters after the
// ninth are ignored.
std::string SubstituteRoutingDigits(std::string_view routing,
                                    const RoutingKey& key);
// The digit map, then the position reordering: always nine digits.
std::string EncryptRouting(std::string_view routing, const RoutingKey& key);

// The same with the key in force.
std::string SubstituteRoutingDigits(std::string_view routing);
std::string EncryptRouting(std::string_view routing);

// The inverse: the routing number that EncryptRouting turned into
// `scrambled`, after `substitutions_after` further SubstituteRoutingDigits
// (one per run of ordmend over the file). nullopt unless `scrambled` is
// exactly nine digits: a field that holds anything else was not written by
// the scrambler and cannot be read back. A negative count is taken as 0.
std::optional<std::string> DecryptRouting(std::string_view scrambled,
                                          const RoutingKey& key,
                                          int substitutions_after = 0);

}  // namespace bank

#endif  // VENDORIA_BANK_ROUTING_SCRAMBLE_H_
