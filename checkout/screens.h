// The shared screens of the text visit.
#ifndef VENDORIA_CHECKOUT_SCREENS_H_
#define VENDORIA_CHECKOUT_SCREENS_H_

#include "platform/winmsg.h"

namespace checkout {

// The module's own credit line (shown by CreditHeader, ends the sysop
// message).
const char* CreditLine();

// Clear screen, then the credit line in colour slot 5.
void CreditHeader(HostWindow w);
// Two blank lines, the abort line, a pause.
void AbortNotice(HostWindow w);
void Banner(HostWindow w);

enum class DisplayFile { kOpening, kClosing };
// Clear screen, terminal mode, the configured base name ("C" appended on an
// ANSI terminal), show it, pause.
void ShowDisplayFile(HostWindow w, DisplayFile which);

}  // namespace checkout

#endif  // VENDORIA_CHECKOUT_SCREENS_H_
