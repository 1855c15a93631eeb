// The routing number scrambler.
#include "bank/routing_scramble.h"

#include <cstddef>
#include <cstring>

#include "platform/platform.h"

namespace bank {

bool ParseRoutingKey(std::string_view text, RoutingKey* key) {
  if (key == nullptr || text.size() != 20 || text[10] != ':') return false;
  RoutingKey parsed{};
  bool seen_map[10] = {};
  for (size_t i = 0; i < 10; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9' || seen_map[c - '0']) return false;
    seen_map[c - '0'] = true;
    parsed.digit_map[i] = c - '0';
  }
  bool seen_position[9] = {};
  for (size_t i = 0; i < 9; ++i) {
    const char c = text[11 + i];
    if (c < '0' || c > '8' || seen_position[c - '0']) return false;
    seen_position[c - '0'] = true;
    parsed.position_order[i] = c - '0';
  }
  *key = parsed;
  return true;
}

namespace {

// The key of the setting's last value, on this thread (the door is called
// from one thread at a time; a host may use others).
struct KeyCache {
  platform::EnvironmentWatch watch;
  bool parsed;            // a value (or its absence) was parsed
  bool set;               // the setting had a value then
  size_t length;          // its length
  char value[20];         // the value itself when it had a key's length
  bool invalid;
  RoutingKey key;
  // The key as the scrambler uses it: the character each digit becomes,
  // and the position each result character comes from.
  char digit_char[10];
  uint8_t from[9];
};
constinit thread_local KeyCache key_cache{};

constexpr size_t kKeyLength = 20;

// The cache brought up to the setting's present value.
KeyCache& UpToDateKeyCache() {
  KeyCache& c = key_cache;
  const char* value = nullptr;
  if (c.watch.Update(kRoutingKeySetting, &value)) {
    const size_t length = value == nullptr ? 0 : std::strlen(value);
    // A value of another length than a key's is refused whatever it is.
    const bool same = c.parsed && (value != nullptr) == c.set &&
                      length == c.length &&
                      (length != kKeyLength ||
                       std::memcmp(value, c.value, kKeyLength) == 0);
    if (!same) {
      c.parsed = true;
      c.set = value != nullptr;
      c.length = length;
      if (length == kKeyLength) std::memcpy(c.value, value, kKeyLength);
      c.key = kDefaultRoutingKey;
      c.invalid = c.set && !ParseRoutingKey(std::string_view(value, length),
                                            &c.key);
      for (size_t d = 0; d < 10; ++d) {
        c.digit_char[d] = static_cast<char>('0' + c.key.digit_map[d]);
      }
      for (size_t p = 0; p < 9; ++p) {
        c.from[p] = static_cast<uint8_t>(c.key.position_order[p]);
      }
    }
  }
  return c;
}

}  // namespace

const RoutingKey& RoutingKeyInForce(bool* setting_invalid) {
  const KeyCache& c = UpToDateKeyCache();
  if (setting_invalid != nullptr) *setting_invalid = c.invalid;
  return c.key;
}

void EncryptRoutingInForce(const char* text, char out[9]) {
  const KeyCache& c = UpToDateKeyCache();
  // One pass over at most nine characters, stopping at the zero byte.
  char digits[9];
  size_t i = 0;
  for (; text != nullptr && i < 9 && text[i] != '\0'; ++i) {
    const unsigned digit = static_cast<unsigned char>(text[i]) - '0';
    digits[i] = c.digit_char[digit < 10 ? digit : 0];
  }
  for (; i < 9; ++i) digits[i] = c.digit_char[0];
  for (size_t p = 0; p < 9; ++p) out[p] = digits[c.from[p]];
}

RoutingKey ActiveRoutingKey(bool* setting_invalid) {
  return RoutingKeyInForce(setting_invalid);
}

void EncryptRoutingInto(std::string_view routing, const RoutingKey& key,
                        char out[9]) {
  // Reading stops at the text's end or its first zero byte; a character
  // past there is missing and reads as 0, as a non-digit does. Result
  // position p takes the mapped digit of position position_order[p].
  const size_t limit = routing.size() < 9 ? routing.size() : 9;
  size_t length = 0;
  while (length < limit && routing[length] != '\0') ++length;
  for (size_t p = 0; p < 9; ++p) {
    const size_t from = static_cast<size_t>(key.position_order[p]);
    unsigned digit =
        from < length ? static_cast<unsigned char>(routing[from]) - '0' : 0;
    if (digit > 9) digit = 0;
    out[p] = static_cast<char>('0' + key.digit_map[digit]);
  }
}

std::string SubstituteRoutingDigits(std::string_view routing,
                                    const RoutingKey& key) {
  // The work area: nine characters. Reading stops at the text's end or its
  // first zero byte; a missing character reads as a non-digit.
  std::string work(9, '\0');
  for (size_t i = 0; i < work.size() && i < routing.size(); ++i) {
    if (routing[i] == '\0') break;
    work[i] = routing[i];
  }
  for (char& c : work) {
    const int digit = (c >= '0' && c <= '9') ? c - '0' : 0;
    c = static_cast<char>('0' + key.digit_map[digit]);
  }
  return work;
}

std::string EncryptRouting(std::string_view routing, const RoutingKey& key) {
  std::string result(9, '0');
  EncryptRoutingInto(routing, key, result.data());
  return result;
}

std::optional<std::string> DecryptRouting(std::string_view scrambled,
                                          const RoutingKey& key,
                                          int substitutions_after) {
  if (scrambled.size() != 9) return std::nullopt;
  for (char c : scrambled) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Undo the reordering: result position i came from position_order[i].
  std::string digits(9, '0');
  for (size_t i = 0; i < digits.size(); ++i) {
    digits[key.position_order[i]] = scrambled[i];
  }
  std::array<int, 10> inverse{};
  for (int d = 0; d < 10; ++d) inverse[key.digit_map[d]] = d;
  // The map is a permutation of ten digits, so its powers repeat with a
  // period that divides 2520 (the least common multiple of 1 to 10): only
  // the count modulo that period matters, however many runs there were.
  const int times =
      1 + (substitutions_after > 0 ? substitutions_after % 2520 : 0);
  for (char& c : digits) {
    int d = c - '0';
    for (int n = 0; n < times; ++n) d = inverse[d];
    c = static_cast<char>('0' + d);
  }
  return digits;
}

std::string SubstituteRoutingDigits(std::string_view routing) {
  return SubstituteRoutingDigits(routing, RoutingKeyInForce());
}

std::string EncryptRouting(std::string_view routing) {
  return EncryptRouting(routing, RoutingKeyInForce());
}

}  // namespace bank
