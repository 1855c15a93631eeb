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
//
// The receipt directories are this user's own and owner-only, whatever the
// umask, and the file is never opened through a link: a link or a foreign
// file in its place is replaced. When ReceiptDirectory() is held by
// something else (another user's directory, a link), the receipt goes to a
// spare directory beside it, `receipts/<pid>-N/`; the path the host is
// sent always names the file written.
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
