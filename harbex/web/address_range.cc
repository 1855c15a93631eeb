#include "harbex/web/address_range.h"

#include <charconv>

#include "platform/event_poll.h"

namespace harbex::web {

bool AddressRanges::Add(const std::string& text) {
  const size_t slash = text.find('/');
  const std::string address = text.substr(0, slash);
  Range r;
  if (!platform::ParseNumericAddress(address, r.bytes)) return false;
  const bool v4 = address.find(':') == std::string::npos;
  const int most = v4 ? 32 : 128;
  int bits = most;
  if (slash != std::string::npos) {
    const std::string b = text.substr(slash + 1);
    auto [end, ec] = std::from_chars(b.data(), b.data() + b.size(), bits);
    if (b.empty() || ec != std::errc() || end != b.data() + b.size() ||
        bits < 0 || bits > most) {
      return false;
    }
  }
  r.bits = v4 ? bits + 96 : bits;
  ranges_.push_back(r);
  return true;
}

bool AddressRanges::Contains(const std::string& address) const {
  unsigned char a[16];
  if (!platform::ParseNumericAddress(address, a)) return false;
  for (const Range& r : ranges_) {
    int left = r.bits;
    bool match = true;
    for (int i = 0; i < 16 && left > 0 && match; ++i, left -= 8) {
      const unsigned mask = left >= 8 ? 0xffu : (0xffu << (8 - left)) & 0xffu;
      match = ((a[i] ^ r.bytes[i]) & mask) == 0;
    }
    if (match) return true;
  }
  return false;
}

std::string CallerAddressText(const std::string& peer) {
  std::string a = peer;
  if (!a.empty() && a.front() == '[') {
    const size_t close = a.find(']');
    a = a.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  } else if (a.find(':') == a.rfind(':') && a.find(':') != std::string::npos) {
    a = a.substr(0, a.find(':'));  // IPv4 with a port
  }
  constexpr char kMapped[] = "::ffff:";
  if (a.size() > sizeof kMapped - 1 && a.compare(0, 7, kMapped) == 0 &&
      a.find('.') != std::string::npos) {
    a = a.substr(7);
  }
  return a;
}

}  // namespace harbex::web
