// Network address ranges ("192.0.2.10", "10.0.0.0/8", "2001:db8::/32"),
// for the proxies a server trusts to name the caller.
#ifndef VENDORIA_HARBEX_WEB_ADDRESS_RANGE_H_
#define VENDORIA_HARBEX_WEB_ADDRESS_RANGE_H_

#include <string>
#include <vector>

namespace harbex::web {

class AddressRanges {
 public:
  // Adds "ADDR" or "ADDR/BITS" (IPv4: 0 to 32 bits, IPv6: 0 to 128); false
  // when `text` is neither.
  bool Add(const std::string& text);
  // Whether the numeric address `address` lies in one of the ranges (an
  // IPv4 address written as ::ffff:a.b.c.d is the IPv4 address).
  bool Contains(const std::string& address) const;
  bool empty() const { return ranges_.empty(); }

 private:
  struct Range {
    unsigned char bytes[16];
    int bits;  // of the 128 (an IPv4 range counts the 96 mapping bits)
  };
  std::vector<Range> ranges_;
};

// A connection's address as the server names its caller: no port, no
// brackets, an IPv4 address mapped into IPv6 as plain IPv4. "1.2.3.4:80"
// -> "1.2.3.4", "[::ffff:1.2.3.4]:80" -> "1.2.3.4", "[::1]:80" -> "::1".
std::string CallerAddressText(const std::string& peer);

}  // namespace harbex::web

#endif  // VENDORIA_HARBEX_WEB_ADDRESS_RANGE_H_
