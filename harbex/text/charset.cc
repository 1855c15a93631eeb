#include "harbex/text/charset.h"

#include <iconv.h>

#include <array>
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

// The UTF-8 form of each CP437 byte from 128 on, from the converter once;
// an empty entry when it has none. Bytes below 128 are ASCII in both.
const std::array<std::string, 128>& HighCp437() {
  static const std::array<std::string, 128> table = [] {
    std::array<std::string, 128> t;
    for (size_t i = 0; i < t.size(); ++i) {
      const char byte = static_cast<char>(128 + i);
      t[i] = Convert("UTF-8", "CP437", std::string_view(&byte, 1)).value_or("");
    }
    return t;
  }();
  return table;
}

}  // namespace

// Byte by byte from a table: the code page has one character a byte and
// no state, so this is what the converter gives for the whole text, without
// opening a converter each call.
std::string Cp437ToUtf8(std::string_view cp437) {
  size_t ascii = 0;
  while (ascii < cp437.size() && static_cast<unsigned char>(cp437[ascii]) < 128) {
    ++ascii;
  }
  if (ascii == cp437.size()) return std::string(cp437);
  std::string out(cp437.substr(0, ascii));
  const std::array<std::string, 128>* high = nullptr;
  for (char c : cp437.substr(ascii)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 128) {
      out += c;
      continue;
    }
    if (high == nullptr) high = &HighCp437();
    const std::string& utf8 = (*high)[byte - 128];
    if (utf8.empty()) return std::string(cp437);  // no converter at hand
    out += utf8;
  }
  return out;
}

std::optional<std::string> Utf8ToCp437(std::string_view utf8) {
  return Convert("CP437", "UTF-8", utf8);
}

}  // namespace harbex
