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
// matches where the row has one).
bool VisitAlive(const VisitRow& visit);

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
