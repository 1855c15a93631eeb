#include "checkout/checkout_sequence.h"

#include <algorithm>

#include "bank/routing_scramble.h"
#include "checkout/authorization.h"
#include "checkout/check_preview.h"
#include "checkout/complete_purchase.h"
#include "checkout/questionnaire.h"
#include "checkout/receipt.h"
#include "checkout/screens.h"
#include "checkout/visit_state.h"
#include "host/host_commands.h"
#include "platform/platform.h"
#include "store/record_file.h"
#include "store/records.h"
#include "store/text.h"

namespace checkout {

namespace {

namespace order = store::order;

constexpr char kAbortLine[] =
    "Your transaction has been aborted, information will not be saved.";

enum class FinalAnswer { kStored, kEnd };

// Corrections, caller check, authorization and the final question, again
// from the corrections for every N. kStored only when the order was stored.
FinalAnswer RunConfirmation(HostWindow w) {
  for (;;) {
    if (!RunCheckCorrections(w)) return FinalAnswer::kEnd;
    if (host::HostCallerGone(w)) return FinalAnswer::kEnd;
    if (!AskAuthorization(w)) return FinalAnswer::kEnd;
    host::HostPrintLine(w, " ");
    host::HostPrintLine(
        w, "Have you completed all of the questions completely and accurately");
    host::HostPrint(w, "(Y)es (N)o (A)bort ");
    switch (host::HostGetKey(w, "ANY")) {
      case 'A':
        host::HostPrintLine(w, " ");
        host::HostPrintLine(w, kAbortLine);
        host::HostPause(w);
        return FinalAnswer::kEnd;
      case 'N':
        continue;
      case 'Y':
        return StoreOrder(w) ? FinalAnswer::kStored : FinalAnswer::kEnd;
      default:
        // Only a dropped caller or a broken host answers outside "ANY":
        // nothing was stored, so there is nothing to thank for.
        return FinalAnswer::kEnd;
    }
  }
}

}  // namespace

void RunCheckoutSequence(HostWindow w) {
  if (ChoosePaymentMethod(w) != 1) {
    AbortNotice(w);
    return;
  }
  if (!RunCheckQuestionnaire(w)) return;
  if (RunConfirmation(w) != FinalAnswer::kStored) return;
  ShowThankYou(w);
  OfferReceipt(w);
  ShowDisplayFile(w, DisplayFile::kClosing);
}

int16_t ChoosePaymentMethod(HostWindow w) {
  CreditHeader(w);
  host::HostPrintLine(w, " ");
  host::HostPrintLine(w, " ");
  host::HostPrintLine(w, C(kC1) + "Select Payment method :" + C(kC9));
  host::HostPrintLine(w, " ");
  host::HostPrintLine(w, C(kC2) + "1" + C(kC9) + "  Paywell Express(tm)");
  for (int i = 0; i < 8; ++i) host::HostPrintLine(w, " ");
  host::HostPrint(w, "Enter the number of the Payment Method or " + C(kC9) +
                         "(" + C(kC4) + "Q" + C(kC9) + ")uit :");
  return host::HostGetKey(w, "Q1") == '1' ? 1 : 0;
}

bool StoreOrder(HostWindow w) {
  VisitState& s = State();
  store::OrderRecord& o = s.current_order;
  const int count = std::clamp<int>(s.item_count, 0, order::kMaxItems);
  for (int i = 1; i <= count; ++i) {
    store::SetItemBought(o, i, s.catalog[i].selected ? 1 : 0);
  }
  const platform::Date today = platform::Today();
  store::SetI32(o, order::kOrderDate,
                store::PackDate(today.month, today.day, today.year));

  store::RecordFile file;
  store::Open(file, store::DataFilePath(store::kOrdersFileName),
              store::OpenMode::kReadWrite);
  store::SetText(
      o, order::kRoutingNumber,
      bank::EncryptRouting(store::GetText(o, order::kRoutingNumber)));
  const store::AppendResult appended =
      store::Append(file, o.data(), order::kSize);

  if (!appended.ok) {
    store::Close(file);
    // Completing now would read whatever record the index names: someone
    // else's order.
    host::HostPrintLine(w, " ");
    host::HostPrintLine(w, C(kC4) +
                               "Your order could not be saved, please contact "
                               "your sysop." +
                               C(kC9));
    host::HostPause(w);
    return false;
  }
  // The order is read back through the same open file, which is closed
  // then.
  CompletePurchase(w, file, appended.index);
  return true;
}

void ShowThankYou(HostWindow w) {
  host::HostClearScreen(w);
  for (int i = 0; i < 8; ++i) host::HostPrintLine(w, " ");
  host::HostPrintLine(
      w,
      C(kC2) +
          "Thank you for using Paywell Express(tm) by Kestrel Clearing Lines");
  host::HostPause(w);
}

}  // namespace checkout
