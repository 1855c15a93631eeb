// The bank file of a store's check drafts: an ACH file in the NACHA
// layout, which the sysop sends to the store's bank to collect the orders.
//
// The file is records of 94 characters, each ended by a line feed: a file
// header ("1"), one batch of debits authorized on-line (batch header "5"
// with the code WEB, one entry detail "6" per draft with transaction code
// 27, a checking account debit, and a batch control "8"), the file
// control ("9"), and records of nines that fill the last block of ten.
#ifndef VENDORIA_HARBEX_ORDERS_ACH_FILE_H_
#define VENDORIA_HARBEX_ORDERS_ACH_FILE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "harbex/orders/byte_sink.h"
#include "harbex/store_tool/ach_originator.h"

namespace harbex {

constexpr size_t kAchRecordSize = 94;
constexpr int kAchBlockingFactor = 10;

// One draft: the receiving bank's routing number (nine digits that pass
// the routing test), the checking account, the amount in cents, the
// account holder's name and the order's index, which names the entry: it
// is the entry's identification number, and one more than it is the
// sequence part of its trace number, so the traces of a store's drafts
// never repeat from one file to the next.
struct AchDraft {
  std::string routing;
  std::string account;
  int64_t cents = 0;
  std::string name;
  int64_t order_index = 0;
};

// When the file is made and when the drafts are to be collected.
struct AchDates {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0;  // creation
  int effective_year = 0, effective_month = 0, effective_day = 0;
  char file_id_modifier = 'A';  // A, B, ... for further files of a day
};

// Why a draft cannot go into an ACH file ("" when it can): the account
// number must be 1 to 17 printable characters, the amount 1 cent to
// $99,999,999.99.
std::string AchDraftProblem(const AchDraft& draft);

// Why the originator cannot sign a file ("" when it can): the company name
// and id and the immediate origin and destination are needed.
std::string AchOriginatorProblem(const AchOriginator& originator);

// Writes an ACH file to `out` as its drafts come, holding none of them:
// the file and batch headers go out before the first entry, the entries
// as they are added (gathered into pieces of about 64 KB), a new batch
// whenever one is full (999999 entries, or twelve digits of total), and
// at Finish the control records, whose counts, hash and totals are sums
// kept on the way, and the records of nines that fill the last block.
class RecordText;

class AchWriter {
 public:
  // REQUIRES: AchOriginatorProblem(originator) is "".
  AchWriter(const AchOriginator& originator, const AchDates& dates,
            ByteSink& out);
  ~AchWriter();
  AchWriter(const AchWriter&) = delete;
  AchWriter& operator=(const AchWriter&) = delete;

  // REQUIRES: AchDraftProblem(draft) is "". False (with *error) when the
  // sink fails, or when the draft would take the count or the total beyond
  // what the control records' fields hold; what was written is then no
  // file to send.
  bool Add(const AchDraft& draft, std::string* error);
  // The control records, and every record still gathered to the sink;
  // false (with *error) when the sink fails.
  bool Finish(std::string* error);

 private:
  bool Start(std::string* error);
  bool StartBatch(std::string* error);
  bool FinishBatch(std::string* error);
  bool Put(std::string* error);  // record_ as the file's next record
  bool Flush(std::string* error);  // pending_ to the sink

  AchOriginator originator_;
  AchDates dates_;
  ByteSink& out_;
  std::string odfi_;        // the first eight digits of the destination
  std::string company_id_;  // as its field holds it
  std::unique_ptr<RecordText> record_;  // the record being made
  std::string pending_;  // records made, not yet given to the sink,
  size_t pending_size_ = 0;  // in its first pending_size_ bytes
  bool started_ = false;
  int64_t records_ = 0;
  int64_t entries_ = 0;
  int64_t hash_ = 0;
  int64_t total_ = 0;
  int64_t batches_ = 0;  // started so far; the number of the one open
  int64_t batch_entries_ = 0;
  int64_t batch_hash_ = 0;
  int64_t batch_total_ = 0;
};

// A text as an ACH field takes it: letters upper case, every byte outside
// printable ASCII a blank, cut or padded with blanks to `width`.
std::string AchText(std::string_view text, size_t width);

}  // namespace harbex

#endif  // VENDORIA_HARBEX_ORDERS_ACH_FILE_H_
