// Display files: the screens a door asks the host to show by their base
// name, found in the store's display folder in the form the caller's
// terminal takes.
#ifndef VENDORIA_HARBEX_TEXT_DISPLAY_FILE_H_
#define VENDORIA_HARBEX_TEXT_DISPLAY_FILE_H_

#include <string>
#include <string_view>
#include <vector>

namespace harbex {

// True when `name` may name a display file: 1 to 130 letters, digits, '_'
// or '-' (a closing screen name and the "C" of the ANSI form). Names with
// anything else could reach outside the display folder.
bool IsDisplayBaseName(std::string_view name);

// The display file for `base` among `names` (a folder's listing): the base
// name with .ANS (ANSI terminals only), .ASC, .TXT or no extension, in that
// order, compared without regard to case. Empty when none fits or `base`
// is not a plain name.
std::string FindDisplayFile(std::vector<std::string> names,
                            std::string_view base, bool plain);

}  // namespace harbex

#endif  // VENDORIA_HARBEX_TEXT_DISPLAY_FILE_H_
