// The host's side of a purchase's completion: which order of the store's
// orders file a sysop message completes, and the recovery a start runs for
// orders that a visit cut off left without their message and upgrade. Both
// apply the door's own completion rule (store/completion.h).
#ifndef VENDORIA_HARBEX_PURCHASE_ORDER_COMPLETION_H_
#define VENDORIA_HARBEX_PURCHASE_ORDER_COMPLETION_H_

#include <cstdint>
#include <string>
#include <vector>

#include "harbex/db/host_db.h"
#include "platform/platform.h"

namespace harbex {

// Whole records in the orders file of the store directory `store` (0 for
// none).
int64_t OrdersOnFile(const std::string& store);

// The orders from record `from` up to (not including) `to` whose message,
// by the completion rule, is `lines` (UTF-8, as the session stores them;
// the upgrade line, which depends on the caller, is not compared), in file
// order.
std::vector<OrderRef> OrdersOfMessage(const std::string& store, int64_t from,
                                      int64_t to,
                                      const std::vector<std::string>& lines);

// True while the visit's process runs (the same process: its start time
// matches where the row has one); *owns_from (when not null) is then the
// first order it may still be completing: the storefront's process, which
// runs for long, says in a file of its own whether it has an order in
// hand (WebOrdersInHand), and owns none while it has not.
bool VisitAlive(const VisitRow& visit, const std::string& store,
                int64_t* owns_from);

// The storefront's file that says which orders it has in hand: the first
// index of those not yet completed, or nothing when it has none. It is
// written without a sync: a start reads it only while the process runs
// (a storefront that is gone owns every order since it began).
class WebOrdersInHand {
 public:
  WebOrdersInHand() = default;
  ~WebOrdersInHand();
  WebOrdersInHand(const WebOrdersInHand&) = delete;
  WebOrdersInHand& operator=(const WebOrdersInHand&) = delete;
  // Makes the file of this process in `store`, saying none.
  bool Open(const std::string& store);
  // An order is about to be appended past the `from` records there now;
  // the first one in hand stays the one named.
  void Begin(int64_t from);
  // Every order in hand is completed (stored, or spooled).
  void Done();
  // Removes the file.
  void Close();

 private:
  void Write(const std::string& text);
  std::string path_;
  platform::FileHandle file_ = platform::kNoFile;
  bool in_hand_ = false;
};

// What a start tells the sysop: the orders it completed for visits cut
// off, and those it could not; empty when there is nothing to tell.
// Also removes the receipt folders (receipts/<pid>/) of processes that no
// longer run.
std::string RecoverStore(HostDb& db, const std::string& store);

// The sysop's lines for the orders a start could not complete (one a
// line, no line end); none when there are none.
std::vector<std::string> OrderProblemLines(HostDb& db);

}  // namespace harbex

#endif  // VENDORIA_HARBEX_PURCHASE_ORDER_COMPLETION_H_
