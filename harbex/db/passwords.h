// Callers' passwords, kept only as yescrypt hashes ("$y$...") made by the
// system's libcrypt.
#ifndef VENDORIA_HARBEX_DB_PASSWORDS_H_
#define VENDORIA_HARBEX_DB_PASSWORDS_H_

#include <string>
#include <string_view>

namespace harbex {

// A fresh hash of `password` with a random salt; empty when libcrypt
// cannot make one (no randomness, a password with a zero byte).
std::string HashPassword(std::string_view password);

// True when `password` matches `hash`. An empty or malformed hash matches
// nothing.
bool VerifyPassword(std::string_view password, const std::string& hash);

}  // namespace harbex

#endif  // VENDORIA_HARBEX_DB_PASSWORDS_H_
