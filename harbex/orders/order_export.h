// An export of the store's orders, streamed: every order of the orders
// file is read, chosen or left out, and written to a sink as it comes, so
// that the sysop's command and a web download make the same bytes from
// the same code, in bounded memory whatever the file's size; and the
// marking of exported orders processed, for both alike.
#ifndef VENDORIA_HARBEX_ORDERS_ORDER_EXPORT_H_
#define VENDORIA_HARBEX_ORDERS_ORDER_EXPORT_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "harbex/orders/ach_file.h"
#include "harbex/orders/byte_sink.h"
#include "harbex/orders/order_book.h"
#include "harbex/store_tool/store_setup.h"
#include "platform/private_file.h"
#include "store/text.h"

namespace harbex {

// A private file as a sink, made on the first write (so that an export
// with nothing in it makes no file) and given its name only by Commit.
class PrivateFileSink final : public ByteSink {
 public:
  PrivateFileSink(std::string path, bool replace)
      : path_(std::move(path)), replace_(replace) {}
  bool Write(std::string_view bytes) override {
    if (!opened_) {
      opened_ = true;
      open_error_ = writer_.Open(path_, replace_);
    }
    if (open_error_ == platform::PlatformError::kNone && writer_.Write(bytes)) {
      return true;
    }
    failed_ = true;
    return false;
  }
  bool failed() const { return failed_; }
  // kNone when the file was opened (kExists: the name is taken).
  platform::PlatformError open_error() const { return open_error_; }
  platform::PlatformError Commit() { return writer_.Commit(); }

 private:
  std::string path_;
  bool replace_;
  bool opened_ = false;
  bool failed_ = false;
  platform::PlatformError open_error_ = platform::PlatformError::kNone;
  platform::PrivateFileWriter writer_;
};

enum class ExportFormat { kCsv, kAch };

struct ExportRequest {
  ExportFormat format = ExportFormat::kCsv;
  bool all = false;  // processed orders too
  // The bank file's originator and dates. REQUIRES (for kAch):
  // AchOriginatorProblem(originator) is "".
  AchOriginator originator;
  AchDates dates;
};

// What an export tells as it goes: each order that went in (whole, or
// only its index, which costs no copy of the order), and each one left
// out with the reason (a routing number that does not read back, a draft
// the bank file cannot carry). Processed orders are passed over silently.
// Any may be empty.
struct ExportNotes {
  std::function<void(const StoredOrder& order)> exported;
  std::function<void(int64_t index)> exported_index;
  std::function<void(const StoredOrder& order, const std::string& why)>
      left_out;
};

struct ExportTally {
  int64_t orders = 0;  // exported
  double total = 0;    // their amounts, in dollars
};

// Reads the orders from `orders` (opened) and writes the export of those
// chosen to `out`: the orders not yet processed (every one with
// request.all) whose routing number reads back, and for the bank file
// whose draft it can carry. Nothing is written when no order is chosen.
// False (with *error) when the orders file cannot be read, the sink fails,
// or the drafts go beyond what one bank file holds; what `out` took is
// then no export and must be thrown away.
bool ExportOrders(OrdersFileReader& orders,
                  const std::vector<std::string>& item_names,
                  const ExportRequest& request, ByteSink& out,
                  const ExportNotes& notes, ExportTally* tally,
                  std::string* error);

// The bank file's dates: made now, collected on `effective_date` (YYMMDD)
// or, when it is empty, on the next weekday; `file_id` is the file's
// letter or digit (A for the day's first file). False with *error (naming
// the option --effective-date or --file-id) for a bad one.
bool AchDatesNow(const std::string& effective_date, const std::string& file_id,
                 AchDates* dates, std::string* error);

// The store's originator of its bank files: the [ach] section of the store
// text file `from` when it is given, else the one `harbex store
// install/build` kept in the store directory `store_dir` (none there is no
// fault: *originator stays empty). False with *error when a file cannot
// be read or parsed.
bool StoreOriginator(const std::string& store_dir, const std::string& from,
                     AchOriginator* originator, std::string* error);

// What marking tells as it goes: each order it marked, and each one that
// was processed already (with the date it carries), left as it is.
struct MarkNotes {
  std::function<void(int64_t index)> marked;
  std::function<void(int64_t index, store::PackedDate processed_on)> already;
};

// Marks the orders `indexes` of the orders file `path` (an index given
// twice counts once) processed on `date`, once the bank has them. Under
// the file's lock, so no order is appended meanwhile; only the five bytes
// of each record's mark and its date are written, so nothing else of a
// record can change, whatever another program does with it. The marks
// are on the disk when it returns. False (with *error) when the file
// cannot be opened or locked, when an index has no order (nothing is
// marked then), or when a read, write or sync fails (the orders told as
// marked before it stay so, unless a sync failed).
bool MarkOrdersProcessed(const std::string& path,
                         const std::vector<int64_t>& indexes,
                         store::PackedDate date, const MarkNotes& notes,
                         std::string* error);

}  // namespace harbex

#endif  // VENDORIA_HARBEX_ORDERS_ORDER_EXPORT_H_
