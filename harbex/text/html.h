// Text made safe to stand in an HTML page the host's web servers write.
#ifndef VENDORIA_HARBEX_TEXT_HTML_H_
#define VENDORIA_HARBEX_TEXT_HTML_H_

#include <string>
#include <string_view>

namespace harbex {

// `text` with &, <, >, " and ' as HTML entities; control characters and
// bytes that are no UTF-8 as "?".
std::string Html(std::string_view text);

}  // namespace harbex

#endif  // VENDORIA_HARBEX_TEXT_HTML_H_
