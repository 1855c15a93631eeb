#include <cstdint>

#include "harbex/text/shown.h"

namespace harbex {

std::string Shown(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      out += b < 32 || b == 127 ? '?' : static_cast<char>(b);
      ++i;
      continue;
    }
    // The length of the sequence a lead byte starts, and the least code
    // point it may stand for (shorter forms are not valid UTF-8).
    size_t length = 0;
    uint32_t code = 0;
    uint32_t least = 0;
    if (b >= 0xc2 && b <= 0xdf) {
      length = 2, code = b & 0x1f, least = 0x80;
    } else if (b >= 0xe0 && b <= 0xef) {
      length = 3, code = b & 0x0f, least = 0x800;
    } else if (b >= 0xf0 && b <= 0xf4) {
      length = 4, code = b & 0x07, least = 0x10000;
    }
    bool valid = length != 0 && i + length <= text.size();
    for (size_t k = 1; valid && k < length; ++k) {
      const unsigned char c = static_cast<unsigned char>(text[i + k]);
      valid = (c & 0xc0) == 0x80;
      code = (code << 6) | (c & 0x3f);
    }
    valid = valid && code >= least && code <= 0x10ffff &&
            !(code >= 0xd800 && code <= 0xdfff);
    if (!valid) {
      out += '?';
      ++i;
      continue;
    }
    if (code >= 0x80 && code <= 0x9f) {
      out += '?';
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  return out;
}

}  // namespace harbex
