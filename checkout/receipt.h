// The receipt offer after a text purchase.
#ifndef VENDORIA_CHECKOUT_RECEIPT_H_
#define VENDORIA_CHECKOUT_RECEIPT_H_

#include <string>
#include <vector>

#include "platform/winmsg.h"

namespace checkout {

// Asks whether the caller wants a receipt and by which protocol, writes it
// to ReceiptPath() and has the host send it. When the file cannot be
// created or written the caller is told and no transfer starts.
void OfferReceipt(HostWindow w);

// The receipt's lines, without line ends, from the visit state: the
// caller's name, the selected catalogue slots and the selection total.
std::vector<std::string> ReceiptLines();

// Where this process writes its receipt: a directory of its own under the
// module directory, so simultaneous visits on other host nodes never share
// the file. The file name is always VNDRCPT.TXT.
std::string ReceiptDirectory();
std::string ReceiptPath();

}  // namespace checkout

#endif  // VENDORIA_CHECKOUT_RECEIPT_H_
