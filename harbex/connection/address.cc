#include "harbex/connection/address.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "platform/event_poll.h"

namespace harbex {

bool SplitAddress(const std::string& text, std::string* address, int* port) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  std::string host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string::npos) {
    return false;  // an IPv6 address needs its brackets
  }
  const std::string digits = text.substr(colon + 1);
  int value = -1;
  auto [end, ec] =
      std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || ec != std::errc() ||
      end != digits.data() + digits.size() || value < 0 || value > 65535) {
    return false;
  }
  *address = host;
  *port = value;
  return true;
}

std::string AddressGroup(const std::string& address) {
  unsigned char a[16];
  if (!platform::ParseNumericAddress(address, a)) return address;
  static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0,
                                            0, 0, 0, 0, 0xff, 0xff};
  char text[48];
  if (std::equal(a, a + 12, kMapped)) {
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", a[12], a[13], a[14],
                  a[15]);
    return text;
  }
  // The four groups of the network, without leading zeros.
  std::snprintf(text, sizeof text, "%x:%x:%x:%x::/64", a[0] << 8 | a[1],
                a[2] << 8 | a[3], a[4] << 8 | a[5], a[6] << 8 | a[7]);
  return text;
}

}  // namespace harbex
