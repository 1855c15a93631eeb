// Texts for the sysop's console and log.
#ifndef VENDORIA_HARBEX_TEXT_SHOWN_H_
#define VENDORIA_HARBEX_TEXT_SHOWN_H_

#include <string>
#include <string_view>

namespace harbex {

// A stored UTF-8 text as the sysop's terminal may show it: every control
// character (C0, DEL, and the C1 controls U+0080 to U+009F, among them the
// one-byte CSI) and every byte that is not part of valid UTF-8 becomes
// "?", so that a name or an order line that came from a caller's client
// cannot drive the terminal. Other characters stay as they are.
std::string Shown(std::string_view text);

}  // namespace harbex

#endif  // VENDORIA_HARBEX_TEXT_SHOWN_H_
