// Callers' passwords, kept only as yescrypt hashes ("$y$...") made by the
// system's libcrypt.
#ifndef VENDORIA_HARBEX_DB_PASSWORDS_H_
#define VENDORIA_HARBEX_DB_PASSWORDS_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace harbex {

// The longest password, in bytes: a terminal's login line takes no more,
// so a longer one could not be typed there.
constexpr size_t kMaxPassword = 72;
// The shortest password a caller chooses on the web storefront or the
// sysop sets, in bytes.
constexpr size_t kMinPassword = 8;

// True when a password of `size` bytes may be chosen on the web storefront
// or set by the sysop.
constexpr bool PasswordSizeFits(size_t size) {
  return size >= kMinPassword && size <= kMaxPassword;
}

// A fresh hash of `password` with a random salt; empty when libcrypt
// cannot make one (no randomness, a password with a zero byte).
std::string HashPassword(std::string_view password);

// True when `password` matches `hash`. An empty or malformed hash matches
// nothing.
bool VerifyPassword(std::string_view password, const std::string& hash);

}  // namespace harbex

#endif  // VENDORIA_HARBEX_DB_PASSWORDS_H_
