// Placeholder until the shared screens land.
#include "checkout/screens.h"
namespace checkout {
const char* CreditLine() { return ""; }
void CreditHeader(HostWindow) {}
void AbortNotice(HostWindow) {}
void Banner(HostWindow) {}
void ShowDisplayFile(HostWindow, DisplayFile) {}
}  // namespace checkout
