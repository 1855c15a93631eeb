// Network addresses as the command line gives them.
#ifndef VENDORIA_HARBEX_CONNECTION_ADDRESS_H_
#define VENDORIA_HARBEX_CONNECTION_ADDRESS_H_

#include <string>

namespace harbex {

// "ADDRESS:PORT" (IPv6 in brackets) as its parts; false when malformed.
bool SplitAddress(const std::string& text, std::string* address, int* port);

}  // namespace harbex

#endif  // VENDORIA_HARBEX_CONNECTION_ADDRESS_H_
