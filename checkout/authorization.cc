// Placeholder until the authorization statement lands.
#include "checkout/authorization.h"
namespace checkout {
bool AskAuthorization(HostWindow) { return false; }
}  // namespace checkout
