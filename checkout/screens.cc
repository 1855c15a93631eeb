// The shared screens of the text visit: credit header, banner, abort
// notice and the display-file screen.
#include "checkout/screens.h"

#include <iterator>
#include <string>

#include "checkout/visit_state.h"
#include "host/host_commands.h"
#include "store/completion.h"
#include "store/records.h"

namespace checkout {
namespace {

// The banners are code page 437 bytes, one string per HostPrintLine. To look
// at one, print its lines and pipe them through `iconv -f CP437 -t UTF-8`.

// Plain terminals: the name in large letters made of ordinary letters over
// two bands, "VEND" and "ORIA", then the by-line. A bare ESC byte stands in
// front of each large letter, at the start of the by-line and alone on the
// closing line; what a plain terminal makes of it is the host's business.
// clang-format off
constexpr const char* kPlainBanner[] = {
    " ",
    "            \033V       V  \033EEEEEEE  \033N     N  \033DDDDDD",
    "            \033V       V  \033E        \033NN    N  \033D     D",
    "            \033 V     V   \033EEEEE    \033N N   N  \033D     D",
    "            \033  V   V    \033E        \033N  N  N  \033D     D",
    "            \033   V V     \033E        \033N   N N  \033D     D",
    "            \033    V      \033EEEEEEE  \033N    NN  \033DDDDDD",
    " ",
    "                \033 OOOOO   \033RRRRRR   \033IIIII  \033  AAA",
    "                \033O     O  \033R     R  \033  I    \033 A   A",
    "                \033O     O  \033R     R  \033  I    \033A     A",
    "                \033O     O  \033RRRRRR   \033  I    \033AAAAAAA",
    "                \033O     O  \033R    R   \033  I    \033A     A",
    "                \033 OOOOO   \033R     R  \033IIIII  \033A     A",
    "  ",
    "  ",
    "  ",
    "  ",
    "\033                                        For Harbex",
    "\033",
};

// ANSI terminals: the same two bands in blocks (219, 220, 223), letters
// alternately blue and yellow, each band line shifted right by a cursor
// move; the by-line "For Harbex" in box-drawing characters whose gaps are
// cursor moves; a last line that resets the attributes and returns the
// cursor to the left margin.
constexpr const char* kAnsiBanner[] = {
    " ",
    "\033[0;1;34m\033[9C\333\333      \333\333  \033[33m\333\333\333\333\333\333\333\333\333  \033[34m\333\333\333     \333\333  \033[33m\333\333\333\333\333\333\333\333\334",
    "\033[9C\033[34m\333\333      \333\333  \033[33m\333\333         \033[34m\333\333\333\333    \333\333  \033[33m\333\333     \337\333\333",
    "\033[9C\033[34m\333\333      \333\333  \033[33m\333\333\334\334\334\334\334    \033[34m\333\333 \333\333   \333\333  \033[33m\333\333      \333\333",
    "\033[9C\033[34m\337\333\333    \333\333\337  \033[33m\333\333\337\337\337\337\337    \033[34m\333\333  \333\333  \333\333  \033[33m\333\333      \333\333",
    "\033[9C \033[34m\337\333\333\334\334\333\333\337   \033[33m\333\333         \033[34m\333\333   \333\333 \333\333  \033[33m\333\333     \334\333\333",
    "\033[9C   \033[34m\337\333\333\337     \033[33m\333\333\333\333\333\333\333\333\333  \033[34m\333\333    \333\333\333\333  \033[33m\333\333\333\333\333\333\333\333\337",
    " ",
    "\033[14C\033[34m\334\333\333\333\333\333\333\333\333\334  \033[33m\333\333\333\333\333\333\333\333\333\334  \033[34m\333\333\333\333\333\333   \033[33m\334\333\333\333\333\333\333\334",
    "\033[14C\033[34m\333\333      \333\333  \033[33m\333\333      \333\333    \033[34m\333\333    \033[33m\333\333      \333\333",
    "\033[14C\033[34m\333\333      \333\333  \033[33m\333\333\334\334\334\334\334\334\333\337    \033[34m\333\333    \033[33m\333\333      \333\333",
    "\033[14C\033[34m\333\333      \333\333  \033[33m\333\333\337\337\337\333\333\334      \033[34m\333\333    \033[33m\333\333\333\333\333\333\333\333\333\333",
    "\033[14C\033[34m\333\333      \333\333  \033[33m\333\333    \337\333\333\334    \033[34m\333\333    \033[33m\333\333      \333\333",
    "\033[14C\033[34m\337\333\333\333\333\333\333\333\333\337  \033[33m\333\333      \333\333  \033[34m\333\333\333\333\333\333  \033[33m\333\333      \333\333",
    " ",
    "\033[5C\033[9C\332\304\304\304\033[11C\263\033[3C\263\033[9C\263",
    "\033[5C\033[9C\263\033[14C\263\033[3C\263\033[9C\263",
    "\033[5C\033[9C\303\304\304\033[2C\332\304\304\277\033[1C\332\304\304\033[2C\303\304\304\304\264\033[1C\304\304\277\033[1C\332\304\304\033[1C\303\304\304\277\033[1C\332\304\304\277\033[1C\300\277\332\331",
    "\033[5C\033[9C\263\033[4C\263\033[2C\263\033[1C\263\033[4C\263\033[3C\263\033[1C\332\304\264\033[1C\263\033[3C\263\033[2C\263\033[1C\303\304\304\331\033[2C\303\264",
    "\033[5C\033[9C\263\033[4C\300\304\304\331\033[1C\263\033[4C\263\033[3C\263\033[1C\300\304\301\033[1C\263\033[3C\300\304\304\331\033[1C\300\304\304\033[2C\332\331\300\277",
    "\033[0m\033[255D",
};

// clang-format on

static_assert(std::size(kPlainBanner) == 20);
static_assert(std::size(kAnsiBanner) == 21);

}  // namespace

const char* CreditLine() { return store::kCreditLine; }

void CreditHeader(HostWindow w) {
  host::HostClearScreen(w);
  host::HostPrintLine(w, C(kC5) + CreditLine() + C(kC9));
}

void AbortNotice(HostWindow w) {
  host::HostPrintLine(w, " ");
  host::HostPrintLine(w, " ");
  host::HostPrintLine(
      w, "Your transaction has been aborted, information will not be saved.");
  host::HostPause(w);
}

void Banner(HostWindow w) {
  if (host::HostTerminalMode(w) == 'M') {
    for (const char* line : kPlainBanner) host::HostPrintLine(w, line);
  } else {
    for (const char* line : kAnsiBanner) host::HostPrintLine(w, line);
  }
}

void ShowDisplayFile(HostWindow w, DisplayFile which) {
  host::HostClearScreen(w);
  const char mode = host::HostTerminalMode(w);
  std::string name =
      store::GetText(State().config, which == DisplayFile::kOpening
                                         ? store::config::kOpeningScreen
                                         : store::config::kClosingScreen);
  // ANSI terminals get the colour version of the file.
  if (mode != 'M') name += 'C';
  host::HostShowFile(w, name);
  host::HostPause(w);
}

}  // namespace checkout
