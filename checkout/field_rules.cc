// Placeholder until the field rules land.
#include "checkout/field_rules.h"
namespace checkout {
bool ValidateDraftField(HostWindow, std::string_view, int) { return false; }
}  // namespace checkout
