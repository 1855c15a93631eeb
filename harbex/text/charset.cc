#include "harbex/text/charset.h"

#include <iconv.h>

#include <cerrno>

namespace harbex {
namespace {

// Runs `text` through a fresh converter. nullopt on any character the
// converter cannot take.
std::optional<std::string> Convert(const char* to, const char* from,
                                   std::string_view text) {
  iconv_t cd = ::iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  char chunk[1024];
  char* in = const_cast<char*>(text.data());
  size_t in_left = text.size();
  bool ok = true;
  while (in_left > 0) {
    char* dest = chunk;
    size_t dest_left = sizeof chunk;
    size_t r = ::iconv(cd, &in, &in_left, &dest, &dest_left);
    out.append(chunk, sizeof chunk - dest_left);
    if (r == static_cast<size_t>(-1) && errno != E2BIG) {
      ok = false;  // EILSEQ or a cut-off sequence (EINVAL)
      break;
    }
  }
  ::iconv_close(cd);
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace

std::string Cp437ToUtf8(std::string_view cp437) {
  std::optional<std::string> utf8 = Convert("UTF-8", "CP437", cp437);
  return utf8.has_value() ? *utf8 : std::string(cp437);
}

std::optional<std::string> Utf8ToCp437(std::string_view utf8) {
  return Convert("CP437", "UTF-8", utf8);
}

}  // namespace harbex
