// Network addresses as the command line gives them.
#ifndef VENDORIA_HARBEX_CONNECTION_ADDRESS_H_
#define VENDORIA_HARBEX_CONNECTION_ADDRESS_H_

#include <string>

namespace harbex {

// "ADDRESS:PORT" (IPv6 in brackets) as its parts; false when malformed.
bool SplitAddress(const std::string& text, std::string* address, int* port);

// The key a caller's address is counted under by the limits on failed
// log-ins and requests: an IPv4 address (also one mapped into IPv6) as
// itself, an IPv6 address by its /64 network ("2001:db8:1:2::/64"), as
// one site or one customer of a provider holds the whole /64 and can use
// any address in it. A text that is no numeric address is its own key.
std::string AddressGroup(const std::string& address);

}  // namespace harbex

#endif  // VENDORIA_HARBEX_CONNECTION_ADDRESS_H_
