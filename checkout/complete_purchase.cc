// Placeholder until order completion lands.
#include "checkout/complete_purchase.h"
namespace checkout {
void CompletePurchase(HostWindow, int64_t) {}
}  // namespace checkout
