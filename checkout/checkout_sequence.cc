// Placeholder until the checkout sequence lands.
#include "checkout/checkout_sequence.h"
namespace checkout {
void RunCheckoutSequence(HostWindow) {}
int16_t ChoosePaymentMethod(HostWindow) { return 0; }
bool StoreOrder(HostWindow) { return false; }
void ShowThankYou(HostWindow) {}
}  // namespace checkout
