// Placeholder until the receipt lands.
#include "checkout/receipt.h"
namespace checkout {
void OfferReceipt(HostWindow) {}
}  // namespace checkout
