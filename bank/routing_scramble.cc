// The routing number scrambler.
#include "bank/routing_scramble.h"

#include <cstddef>
#include <optional>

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

RoutingKey ActiveRoutingKey(bool* setting_invalid) {
  if (setting_invalid != nullptr) *setting_invalid = false;
  RoutingKey key = kDefaultRoutingKey;
  const std::optional<std::string> setting =
      platform::GetEnvironment(kRoutingKeySetting);
  if (setting.has_value() && !ParseRoutingKey(*setting, &key)) {
    if (setting_invalid != nullptr) *setting_invalid = true;
  }
  return key;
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
  const std::string substituted = SubstituteRoutingDigits(routing, key);
  std::string result(9, '0');
  for (size_t i = 0; i < result.size(); ++i) {
    result[i] = substituted[key.position_order[i]];
  }
  return result;
}

std::string SubstituteRoutingDigits(std::string_view routing) {
  return SubstituteRoutingDigits(routing, ActiveRoutingKey());
}

std::string EncryptRouting(std::string_view routing) {
  return EncryptRouting(routing, ActiveRoutingKey());
}

}  // namespace bank
