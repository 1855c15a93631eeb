// The store's orders as the sysop works with them: read from the orders
// file with their routing numbers unscrambled, listed, exported as CSV or
// as drafts for the bank, and marked processed.
#ifndef VENDORIA_HARBEX_ORDERS_ORDER_BOOK_H_
#define VENDORIA_HARBEX_ORDERS_ORDER_BOOK_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bank/routing_scramble.h"
#include "harbex/orders/ach_file.h"
#include "store/records.h"
#include "store/text.h"

namespace harbex {

struct StoredOrder {
  int64_t index = 0;  // the record's number in the orders file
  store::OrderRecord record{};
  // The routing number the caller gave, unscrambled; nullopt when the
  // stored field does not read back as a number that passes the routing
  // test (damaged, or read with the wrong key or count of mends). Such an
  // order is never exported.
  std::optional<std::string> routing;
};

// The whole records of the orders file's bytes, in order; *tail (when
// given) is the count of bytes of a partial record at the end, left out.
// `mends` is the number of times ordmend rewrote the file since the
// orders were stored.
std::vector<StoredOrder> ReadOrders(std::string_view file_bytes,
                                    const bank::RoutingKey& key, int mends,
                                    size_t* tail = nullptr);

// The item names of the catalogue file's bytes: names[j - 1] is item j.
std::vector<std::string> CatalogNames(std::string_view catalog_bytes);

bool IsProcessed(const StoredOrder& order);

// A bank number as the listing shows it: all but the last four characters
// as '*' (all of them for a number of four or fewer).
std::string MaskedNumber(std::string_view number);

// The listing for the sysop's terminal (UTF-8, control characters as
// '?'); bank numbers masked unless `show_bank`.
std::string FormatListing(const std::vector<StoredOrder>& orders,
                          const std::vector<std::string>& item_names,
                          bool show_bank);

// A CSV file (UTF-8, a header line, one row per order, every field; the
// routing number unscrambled). REQUIRES: every order's routing is known.
std::string FormatCsv(const std::vector<StoredOrder>& orders,
                      const std::vector<std::string>& item_names);

// The order as a draft for the bank file. REQUIRES: routing known.
AchDraft DraftOf(const StoredOrder& order);

// Sets Processed to 1 and ProcessedDate to `date`: bytes 5 to 9, nothing
// else.
void MarkProcessed(store::OrderRecord& record, store::PackedDate date);

}  // namespace harbex

#endif  // VENDORIA_HARBEX_ORDERS_ORDER_BOOK_H_
