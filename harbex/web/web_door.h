// The storefront's doors: several copies of the door, each loaded apart (a
// module with its own state, as each node of the board has its own), called
// from any request thread. A door keeps a single graphical order
// module-wide, so an order's frames (names to amount) are fed to one copy
// as a whole under that copy's lock: two callers ordering at once each get
// exactly their own record, items and upgrade. The database writes of the
// orders fed at about the same time are committed together, once, after
// their copies' locks are released; an order is answered once its group
// is committed (or spooled).
#ifndef VENDORIA_HARBEX_WEB_WEB_DOOR_H_
#define VENDORIA_HARBEX_WEB_WEB_DOOR_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "door/vndra.h"
#include "harbex/connection/fd_connection.h"
#include "harbex/db/host_db.h"
#include "harbex/node/node.h"
#include "harbex/node/visit.h"
#include "harbex/purchase/order_completion.h"
#include "harbex/session/session.h"
#include "harbex/web/order_form.h"

namespace harbex::web {

// The host database, shared by the request threads under its lock.
struct SharedDb {
  std::mutex mu;
  HostDb db;
};

// One catalogue item as the door describes it (UTF-8).
struct StoreItem {
  int number = 0;
  std::string name;
  std::string price;  // as the door writes it, trimmed: "12.50"
  int64_t cents = 0;
};

// What the door sends at the start of a graphical visit, and the items and
// information text it is asked for then (UTF-8).
struct StoreFront {
  std::string title;
  std::string start_text_1;
  std::string start_text_2;
  int item_count = 0;  // as the door counts the catalogue file
  int start_number = 0;
  std::string payee;
  std::string info;
  std::vector<StoreItem> items;  // 1 to 18, at most
};

// The most items a store has; a graphical order flags the first 16.
constexpr int kStoreItems = 18;
constexpr int kGuiItems = 16;

struct OrderOutcome {
  // Not taken: writes of earlier orders are still held in memory (a full
  // disk), so nothing was fed to the door.
  bool refused = false;
  bool stored = false;           // the door stored and completed the purchase
  // The upgrade or the sysop's message is held in memory, not yet stored
  // or spooled (see HostDb::held); tried again.
  bool pending = false;
  std::vector<StoreItem> items;  // the bought items, as the door has them
  int64_t cents = 0;             // the amount: their prices added up
  int level = 0;                 // the caller's level and expiry afterwards
  std::string expiry;
  std::string error;  // why the purchase could not be made or saved
};

class WebDoor {
 public:
  WebDoor();
  WebDoor(const WebDoor&) = delete;
  WebDoor& operator=(const WebDoor&) = delete;
  ~WebDoor();

  // Loads `copies` copies of `store`/libvndra.so and sets up the host side
  // of each; false with *error.
  bool Open(const std::string& store, int copies, SharedDb* db,
            std::string* error);

  // HARBEX_DLLGUI, then every item (1 to the count, at most 18) and the
  // information text.
  StoreFront StartVisit();
  // The closing frame, then HARBEX_END.
  void EndVisit();
  // The door's bank check of the three fields (code page 437): 0, 4 or 7.
  int BankCheck(const std::string& check_number, const std::string& routing,
                const std::string& account);
  // One whole order for the caller `user` (a name in the database) on
  // `node`, from a judged form (code page 437) and the bought item
  // numbers (1 to 16): the door is asked for the items' prices, which make
  // the amount, the caller's row is read afresh, the order's frames are
  // fed in turn, and the level and expiry the door wrote are saved with
  // the sysop's message. All on one copy under its lock, so no other
  // caller's frame comes between; returns once the writes are committed.
  OrderOutcome PlaceOrder(const std::string& user, int node,
                          const OrderForm& checked,
                          const std::vector<int>& bought);

  // The database for a write or read of the server's own (log-ins, nodes):
  // locked, with no group of orders open on it.
  std::unique_lock<std::mutex> LockDb();

  const std::string& store() const { return store_; }

  // Tries the writes held in memory again (see HostDb::held), telling the
  // sysop on the console and in the log when they are taken; with `last`
  // (the server stops), writes still held are shown on the console as
  // their spool lines. True when none is held.
  bool RetryHeldWrites(bool last);

 private:
  struct Copy;
  struct GroupResult {
    bool ok = true;
    std::string error;
    int waiters = 0;
  };
  // A copy no other thread uses, locked.
  Copy& Take(std::unique_lock<std::mutex>* lock);
  // Commits the open group (db_->mu held by `held`) and tells its orders.
  void CommitOpenGroup();
  // Writes the visit rows of every order waiting for one (db_->mu held),
  // durable when it returns: in the open group, which is committed with
  // them, or in a group of their own.
  void WriteWaitingRows();

  std::string store_;
  SharedDb* db_ = nullptr;
  // Says to a start on the store (another process) whether an order this
  // process appended may still be waiting for its completion (under
  // db_->mu).
  WebOrdersInHand in_hand_;
  std::vector<std::unique_ptr<Copy>> copies_;
  std::atomic<unsigned> next_copy_{0};

  // The group of orders being written (under db_->mu): its number (0: none
  // open), when it opened, how many orders it holds, the orders that have
  // a copy and will feed their frames soon.
  uint64_t group_ = 0;
  uint64_t groups_made_ = 0;
  uint64_t committed_ = 0;  // every group up to this one is committed
  std::chrono::steady_clock::time_point group_opened_;
  int group_orders_ = 0;
  int joining_ = 0;
  std::map<uint64_t, GroupResult> results_;
  std::condition_variable group_done_;
  // An order in hand has a visit row of its own (the caller, the digests
  // of the form's names), durable before its frames, so that a start after
  // a crash completes it for its caller. The orders waiting for theirs
  // (under db_->mu): one commit writes the rows of all of them.
  struct OrderRow {
    VisitRow row;
    bool written = false;  // durable, or could not be
  };
  std::vector<OrderRow*> waiting_rows_;
};

// The fields of a start-up frame's text (after "635000;"): two start texts,
// the item count, the start number and the payee, which runs to the end.
StoreFront ParseStartData(const std::string& utf8);
// An item detail's text (after "635005;"): the name, ";", the price; the
// price is the text after the last ";".
StoreItem ParseItemDetail(int number, const std::string& utf8);

}  // namespace harbex::web

#endif  // VENDORIA_HARBEX_WEB_WEB_DOOR_H_
