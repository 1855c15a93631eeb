// Blanks around a text read from a file or a request line.
#ifndef VENDORIA_HARBEX_TEXT_TRIM_H_
#define VENDORIA_HARBEX_TEXT_TRIM_H_

#include <string_view>

namespace harbex {

// `text` without the spaces and tabs at either end.
std::string_view TrimBlanks(std::string_view text);

}  // namespace harbex

#endif  // VENDORIA_HARBEX_TEXT_TRIM_H_
