// Placeholder until the text visit lands.
#include "checkout/visit.h"
namespace checkout {
void RunTextVisit(HostWindow) {}
}  // namespace checkout
