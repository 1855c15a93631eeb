// Code page 437 (the store's screen and file text) and UTF-8 (today's
// terminals and the sysop's text files), converted with iconv.
#ifndef VENDORIA_HARBEX_CHARSET_H_
#define VENDORIA_HARBEX_CHARSET_H_

#include <optional>
#include <string>
#include <string_view>

namespace harbex {

// Every CP437 byte has a UTF-8 form, so this never fails. Control bytes
// (0 to 31, 127) stay the control characters they are.
std::string Cp437ToUtf8(std::string_view cp437);

// The CP437 bytes of a UTF-8 text; nullopt when the text is not valid UTF-8
// or holds a character that code page 437 does not have.
std::optional<std::string> Utf8ToCp437(std::string_view utf8);

}  // namespace harbex

#endif  // VENDORIA_HARBEX_CHARSET_H_
