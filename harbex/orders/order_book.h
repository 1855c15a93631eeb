// The store's orders as the sysop works with them: read from the orders
// file a block at a time with their routing numbers unscrambled, listed,
// exported as CSV or as drafts for the bank, and marked processed. Every
// listing and export is written as its orders are read, so no file is too
// large for them.
#ifndef VENDORIA_HARBEX_ORDERS_ORDER_BOOK_H_
#define VENDORIA_HARBEX_ORDERS_ORDER_BOOK_H_

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bank/routing_scramble.h"
#include "harbex/orders/ach_file.h"
#include "harbex/orders/byte_sink.h"
#include "platform/platform.h"
#include "platform/worker.h"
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

// Reads the scrambled routing numbers of a file's orders back, with the
// key and the count of mends worked out once: one table lookup a digit.
class RoutingReader {
 public:
  // `mends` is the number of times ordmend rewrote the file since the
  // orders were stored.
  RoutingReader(const bank::RoutingKey& key, int mends);
  // The routing number of the order record `record` into `routing`, when
  // its field is nine digits that read back as a number passing the
  // routing test; false otherwise.
  bool Read(const uint8_t* record, char routing[9]) const;

 private:
  std::array<int, 9> position_order_;
  std::array<char, 10> plain_digit_;  // a stored digit's plain digit
};

// The order in the record `bytes` (order::kSize of them) at `index`.
// `mends` is the number of times ordmend rewrote the file since the
// orders were stored.
StoredOrder DecodeOrder(const uint8_t* bytes, int64_t index,
                        const bank::RoutingKey& key, int mends);

// The orders file read in order, a block of records at a time. Its length
// is taken at Open under the lock the door's append holds, and each block
// is read under it too, so no order is seen half written; orders appended
// after Open are left for the next reader. In a file of several blocks,
// the next block is read by a worker while the orders of this one are
// used.
class OrdersFileReader {
 public:
  OrdersFileReader(const bank::RoutingKey& key, int mends);
  ~OrdersFileReader();
  OrdersFileReader(const OrdersFileReader&) = delete;
  OrdersFileReader& operator=(const OrdersFileReader&) = delete;

  // A missing file has no orders. False when the file cannot be read.
  bool Open(const std::string& path);
  // The next whole record into *order; false at the end, or when a read
  // fails (failed() then tells).
  bool Next(StoredOrder* order);
  // The same without a copy: the next record's bytes (order::kSize), valid
  // until the next call, and its index; nullptr at the end or on a fault.
  const uint8_t* NextRecord(int64_t* index);
  const RoutingReader& routing() const { return routing_; }
  bool failed() const { return failed_; }
  // The bytes of a partial record at the end, left out.
  size_t tail() const { return tail_; }

 private:
  bool ReadBlock();
  // Starts reading the block at `first` into ahead_.
  void ReadAhead(int64_t first);
  void StopReading();

  RoutingReader routing_;
  platform::FileHandle file_ = platform::kNoFile;
  int64_t count_ = 0;       // whole records at Open
  int64_t next_ = 0;        // the index Next gives next
  int64_t block_first_ = 0; // the index of block_'s first record
  int64_t block_count_ = 0;
  std::vector<uint8_t> block_;
  std::vector<uint8_t> ahead_;  // the next block, read by the worker
  int64_t ahead_first_ = -1;    // its first index; -1: none asked for
  int64_t ahead_count_ = 0;
  int64_t ahead_got_ = 0;       // bytes read, -1 on a fault
  std::unique_ptr<platform::Worker> worker_;
  size_t tail_ = 0;
  bool failed_ = false;
};

// The item names of the catalogue file's bytes: names[j - 1] is item j.
std::vector<std::string> CatalogNames(std::string_view catalog_bytes);

bool IsProcessed(const StoredOrder& order);

// A bank number as the listing shows it: all but the last four characters
// as '*' (all of them for a number of four or fewer).
std::string MaskedNumber(std::string_view number);

// The listing for the sysop's terminal (UTF-8, control characters as
// '?'), an order at a time, and a line of totals at Finish; bank numbers
// masked unless `show_bank`. Add and Finish are false when the sink
// fails.
class ListingWriter {
 public:
  ListingWriter(const std::vector<std::string>& item_names, bool show_bank,
                ByteSink& out);
  bool Add(const StoredOrder& order);
  bool Finish();

 private:
  const std::vector<std::string>& item_names_;
  bool show_bank_;
  ByteSink& out_;
  std::string text_;
  int64_t orders_ = 0;
  int64_t open_ = 0;
  int64_t unreadable_ = 0;
  double open_total_ = 0;
};

// A CSV file (UTF-8, a header line, one row per order, every field; the
// routing number unscrambled), a row at a time; the header goes out with
// the first row. Add is false when the sink fails. REQUIRES: every order's
// routing is known.
class CsvWriter {
 public:
  CsvWriter(const std::vector<std::string>& item_names, ByteSink& out);
  bool Add(const StoredOrder& order);

 private:
  const std::vector<std::string>& item_names_;
  ByteSink& out_;
  std::string row_;
  std::string items_;
  bool started_ = false;
};

// The order as a draft for the bank file. REQUIRES: routing known. The
// second form fills a draft that is used again and again.
AchDraft DraftOf(const StoredOrder& order);
void DraftOf(const StoredOrder& order, AchDraft* draft);
// The same from an order record's bytes (order::kSize), its index and its
// routing number, unscrambled.
void DraftOf(const uint8_t* record, int64_t index, std::string_view routing,
             AchDraft* draft);

// Sets Processed to 1 and ProcessedDate to `date`: bytes 5 to 9, nothing
// else.
void MarkProcessed(store::OrderRecord& record, store::PackedDate date);

}  // namespace harbex

#endif  // VENDORIA_HARBEX_ORDERS_ORDER_BOOK_H_
