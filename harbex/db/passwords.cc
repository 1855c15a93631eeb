#include "harbex/db/passwords.h"

#include <crypt.h>

#include <cstring>
#include <memory>

namespace harbex {
namespace {

// crypt_r's work area is large (tens of kilobytes): on the heap, wiped
// after use since it held the password.
struct CryptArea {
  std::unique_ptr<crypt_data> data = std::make_unique<crypt_data>();
  CryptArea() { std::memset(data.get(), 0, sizeof(crypt_data)); }
  ~CryptArea() { explicit_bzero(data.get(), sizeof(crypt_data)); }
};

// A hash from crypt_r, or empty for its failure forms (null, or a text
// starting with '*').
std::string Hash(const std::string& password, const char* setting) {
  CryptArea area;
  const char* out = crypt_r(password.c_str(), setting, area.data.get());
  if (out == nullptr || out[0] == '*' || out[0] == '\0') return std::string();
  return out;
}

}  // namespace

std::string HashPassword(std::string_view password) {
  if (password.find('\0') != std::string_view::npos) return std::string();
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  if (crypt_gensalt_rn("$y$", 0, nullptr, 0, setting, sizeof setting) ==
      nullptr) {
    return std::string();
  }
  std::string plain(password);
  std::string hash = Hash(plain, setting);
  explicit_bzero(plain.data(), plain.size());
  return hash;
}

bool VerifyPassword(std::string_view password, const std::string& hash) {
  if (hash.rfind("$y$", 0) != 0 ||
      password.find('\0') != std::string_view::npos) {
    return false;
  }
  std::string plain(password);
  const std::string again = Hash(plain, hash.c_str());
  explicit_bzero(plain.data(), plain.size());
  if (again.size() != hash.size()) return false;
  // Compares every byte, so the time taken says nothing of where they
  // differ.
  unsigned char differ = 0;
  for (size_t i = 0; i < hash.size(); ++i) {
    differ |= static_cast<unsigned char>(again[i] ^ hash[i]);
  }
  return differ == 0;
}

}  // namespace harbex
