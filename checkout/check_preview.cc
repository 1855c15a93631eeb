// Placeholder until the check preview lands.
#include "checkout/check_preview.h"
namespace checkout {
void ShowCheckPreview(HostWindow) {}
bool RunCheckCorrections(HostWindow) { return false; }
std::string PadOrCut(std::string_view text, int) { return std::string(text); }
}  // namespace checkout
