#include "harbex/orders/ach_file.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>

namespace harbex {
namespace {

constexpr int64_t kMaxEntryCents = 9999999999;    // ten digits
constexpr int64_t kMaxTotalCents = 999999999999;  // twelve digits
constexpr int64_t kMaxBatchEntries = 999999;      // a batch's count: six
constexpr int64_t kMaxFileEntries = 99999999;     // the file's count: eight
constexpr int64_t kMaxBatches = 999999;           // the file's batches: six
constexpr int64_t kMaxOrderIndex = 9999998;       // trace: index + 1
constexpr char kServiceClassDebits[] = "225";
constexpr char kEntryClass[] = "WEB";
constexpr char kDebitChecking[] = "27";
constexpr char kEntryDescription[] = "PURCHASE";
constexpr char kSinglePayment[] = "S ";

// Each byte as an ACH field takes it: letters upper case, every byte
// outside printable ASCII a blank.
constexpr std::array<char, 256> kAchChars = [] {
  std::array<char, 256> t{};
  for (int b = 0; b < 256; ++b) {
    char c = static_cast<char>(b);
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (b < 32 || b > 126) c = ' ';
    t[static_cast<size_t>(b)] = c;
  }
  return t;
}();

char AchChar(char c) { return kAchChars[static_cast<unsigned char>(c)]; }

// "00" to "99", for two digits at a time.
constexpr std::array<char, 200> kDigitPairs = [] {
  std::array<char, 200> t{};
  for (int n = 0; n < 100; ++n) {
    t[static_cast<size_t>(2 * n)] = static_cast<char>('0' + n / 10);
    t[static_cast<size_t>(2 * n + 1)] = static_cast<char>('0' + n % 10);
  }
  return t;
}();

// Records gathered before they go to the sink in one piece.
constexpr size_t kPendingSize = 64 * 1024;

// `text` as an ACH field at `at`, cut or padded with blanks to `width`.
void TextAt(char* at, std::string_view text, size_t width) {
  const size_t n = std::min(text.size(), width);
  for (size_t i = 0; i < n; ++i) at[i] = AchChar(text[i]);
  std::fill(at + n, at + width, ' ');
}

// `value` as `width` digits at `at`, with leading zeros (the low digits
// when it has more; a negative value as zeros).
void DigitsAt(char* at, int64_t value, size_t width) {
  uint64_t v = value < 0 ? 0 : static_cast<uint64_t>(value);
  char* end = at + width;
  // The high digits while they need 64 bits; most amounts and numbers
  // never do, and a 32-bit division is the quicker.
  for (; end - at >= 2 && v > UINT32_MAX; v /= 100) {
    end -= 2;
    std::copy_n(kDigitPairs.data() + 2 * (v % 100), 2, end);
  }
  if (v <= UINT32_MAX) {
    uint32_t low = static_cast<uint32_t>(v);
    for (; end - at >= 2 && low != 0; low /= 100) {
      end -= 2;
      std::copy_n(kDigitPairs.data() + 2 * (low % 100), 2, end);
    }
    v = low;
  }
  if (v == 0) {
    std::fill(at, end, '0');
  } else if (end != at) {
    *--end = static_cast<char>('0' + v % 10);
  }
}

}  // namespace

// One record being made, in a buffer of a record's size. A field that
// would run past the record's end is left out, and the record is then no
// record (its `wanted` length tells by how much).
class RecordText {
 public:
  void Clear() { size_ = wanted_ = 0; }
  // `text` as it is.
  void Put(std::string_view text) {
    if (Fits(text.size())) text.copy(data_ + size_, text.size());
    Grow(text.size());
  }
  // `text` as an ACH field, cut or padded with blanks to `width`.
  void Text(std::string_view text, size_t width) {
    if (Fits(width)) TextAt(data_ + size_, text, width);
    Grow(width);
  }
  // `value` as `width` digits with leading zeros (the low digits when it
  // has more; a negative value as zeros).
  void Digits(int64_t value, size_t width) {
    if (Fits(width)) DigitsAt(data_ + size_, value, width);
    Grow(width);
  }
  void Date6(int year, int month, int day) {
    Digits(year % 100, 2);
    Digits(month, 2);
    Digits(day, 2);
  }
  // The immediate origin and destination take ten places: nine digits get
  // a blank in front.
  void Routing10(const std::string& value) {
    if (value.size() == 9) {
      Put(" ");
      Text(value, 9);
    } else {
      Text(value, 10);
    }
  }
  void Fill(char c, size_t width) {
    if (Fits(width)) std::fill(data_ + size_, data_ + size_ + width, c);
    Grow(width);
  }
  bool whole() const { return wanted_ == kAchRecordSize; }
  size_t wanted() const { return wanted_; }
  // The record and its line feed. REQUIRES: whole().
  std::string_view Line() {
    data_[kAchRecordSize] = '\n';
    return std::string_view(data_, kAchRecordSize + 1);
  }

 private:
  bool Fits(size_t width) const {
    return wanted_ == size_ && size_ + width <= kAchRecordSize;
  }
  void Grow(size_t width) {
    if (Fits(width)) size_ += width;
    wanted_ += width;
  }

  char data_[kAchRecordSize + 1];
  size_t size_ = 0;
  size_t wanted_ = 0;
};


std::string AchText(std::string_view text, size_t width) {
  std::string out(width, ' ');
  TextAt(out.data(), text, width);
  return out;
}

std::string AchDraftProblem(const AchDraft& draft) {
  if (draft.account.find_first_not_of(' ') == std::string::npos ||
      draft.account.size() > 17) {
    return "the account number is empty or longer than 17 characters";
  }
  for (char c : draft.account) {
    if (c < 32 || c > 126) {
      return "the account number holds a character a bank file cannot carry";
    }
  }
  if (draft.cents < 1 || draft.cents > kMaxEntryCents) {
    return "the amount is not between $0.01 and $99999999.99";
  }
  if (draft.order_index < 0 || draft.order_index > kMaxOrderIndex) {
    return "the order's number is too large for a trace number";
  }
  return "";
}

std::string AchOriginatorProblem(const AchOriginator& o) {
  std::string missing;
  const struct {
    const char* key;
    const std::string& value;
  } needed[] = {{"company_name", o.company_name},
                {"company_id", o.company_id},
                {"immediate_origin", o.immediate_origin},
                {"immediate_destination", o.immediate_destination}};
  for (const auto& n : needed) {
    if (!n.value.empty()) continue;
    if (!missing.empty()) missing += ", ";
    missing += n.key;
  }
  if (missing.empty()) return "";
  return "the ACH file needs " + missing;
}

AchWriter::AchWriter(const AchOriginator& originator, const AchDates& dates,
                     ByteSink& out)
    : originator_(originator),
      dates_(dates),
      out_(out),
      // The originating bank is the one the file goes to: the first eight
      // digits of its routing number head every trace number.
      odfi_(originator.immediate_destination.substr(0, 8)),
      company_id_(AchText(originator.company_id, 10)),
      record_(std::make_unique<RecordText>()) {
  pending_.resize(kPendingSize + kAchRecordSize + 1);
}

AchWriter::~AchWriter() = default;

bool AchWriter::Put(std::string* error) {
  if (!record_->whole()) {  // a layout fault of this unit
    *error = "internal fault: a record of " +
             std::to_string(record_->wanted()) + " characters";
    return false;
  }
  const std::string_view line = record_->Line();
  std::copy(line.begin(), line.end(), pending_.data() + pending_size_);
  pending_size_ += line.size();
  ++records_;
  return pending_size_ < kPendingSize || Flush(error);
}

bool AchWriter::Flush(std::string* error) {
  const bool written =
      pending_size_ == 0 ||
      out_.Write(std::string_view(pending_.data(), pending_size_));
  pending_size_ = 0;
  if (!written) *error = "the bank file could not be written";
  return written;
}

bool AchWriter::Start(std::string* error) {
  if (started_) return true;
  started_ = true;
  const AchOriginator& o = originator_;
  const AchDates& d = dates_;
  RecordText& r = *record_;
  r.Clear();
  r.Put("101");
  r.Routing10(o.immediate_destination);
  r.Routing10(o.immediate_origin);
  r.Date6(d.year, d.month, d.day);
  r.Digits(d.hour, 2);
  r.Digits(d.minute, 2);
  r.Text(std::string_view(&d.file_id_modifier, 1), 1);
  r.Put("094" "10" "1");
  r.Text(o.destination_name, 23);
  r.Text(o.origin_name.empty() ? o.company_name : o.origin_name, 23);
  r.Fill(' ', 8);
  return Put(error) && StartBatch(error);
}

// A batch holds at most 999999 entries and twelve digits of dollars and
// cents: past either the next batch starts, with the same header but its
// number.
bool AchWriter::StartBatch(std::string* error) {
  ++batches_;
  batch_entries_ = batch_hash_ = batch_total_ = 0;
  const AchOriginator& o = originator_;
  const AchDates& d = dates_;
  RecordText& r = *record_;
  r.Clear();
  r.Put("5");
  r.Put(kServiceClassDebits);
  r.Text(o.company_name, 16);
  r.Fill(' ', 20);
  r.Put(company_id_);
  r.Put(kEntryClass);
  r.Text(kEntryDescription, 10);
  r.Fill(' ', 6);
  r.Date6(d.effective_year, d.effective_month, d.effective_day);
  r.Fill(' ', 3);
  r.Put("1");
  r.Put(odfi_);
  r.Digits(batches_, 7);
  return Put(error);
}

bool AchWriter::FinishBatch(std::string* error) {
  // The entry hash keeps the sum's low ten digits.
  RecordText& r = *record_;
  r.Clear();
  r.Put("8");
  r.Put(kServiceClassDebits);
  r.Digits(batch_entries_, 6);
  r.Digits(batch_hash_ % 10000000000, 10);
  r.Digits(batch_total_, 12);
  r.Digits(0, 12);
  r.Put(company_id_);
  r.Fill(' ', 19);
  r.Fill(' ', 6);
  r.Put(odfi_);
  r.Digits(batches_, 7);
  return Put(error);
}

bool AchWriter::Add(const AchDraft& d, std::string* error) {
  if (!Start(error)) return false;
  if (entries_ >= kMaxFileEntries) {
    *error = "more than 99999999 drafts for one file";
    return false;
  }
  if (total_ + d.cents > kMaxTotalCents) {
    *error = "the drafts add up to more than a bank file's total can hold";
    return false;
  }
  if (batch_entries_ >= kMaxBatchEntries ||
      batch_total_ + d.cents > kMaxTotalCents) {
    if (batches_ >= kMaxBatches) {
      *error = "more than 999999 batches for one file";
      return false;
    }
    if (!FinishBatch(error) || !StartBatch(error)) return false;
  }
  ++entries_;
  ++batch_entries_;
  total_ += d.cents;
  batch_total_ += d.cents;
  int64_t bank = 0;
  for (size_t i = 0; i < 8 && i < d.routing.size(); ++i) {
    bank = bank * 10 + (d.routing[i] - '0');
  }
  hash_ += bank;
  batch_hash_ += bank;
  // An entry's fields are all of fixed width but the routing number and
  // the originating bank's digits: when those are short, the entry is no
  // record of the file.
  const size_t routing = std::min<size_t>(d.routing.size(), 9);
  if (routing != 9 || odfi_.size() != 8) {
    *error = "internal fault: a record of " +
             std::to_string(kAchRecordSize - (9 - routing) -
                            (8 - odfi_.size())) +
             " characters";
    return false;
  }
  // Made in place at the end of the records gathered.
  char* r = pending_.data() + pending_size_;
  r[0] = '6';
  std::copy_n(kDebitChecking, 2, r + 1);
  std::copy_n(d.routing.data(), 9, r + 3);
  TextAt(r + 12, d.account, 17);
  DigitsAt(r + 29, d.cents, 10);
  char index[24];
  const auto [end, ec] = std::to_chars(index, index + sizeof index,
                                       d.order_index);
  TextAt(r + 39, std::string_view(index, static_cast<size_t>(end - index)),
         15);
  TextAt(r + 54, d.name, 22);
  std::copy_n(kSinglePayment, 2, r + 76);
  r[78] = '0';
  std::copy_n(odfi_.data(), 8, r + 79);
  DigitsAt(r + 87, d.order_index + 1, 7);
  r[kAchRecordSize] = '\n';
  pending_size_ += kAchRecordSize + 1;
  ++records_;
  return pending_size_ < kPendingSize || Flush(error);
}

bool AchWriter::Finish(std::string* error) {
  if (!Start(error) || !FinishBatch(error)) return false;
  // The file's hash is that of all its entries: its low ten digits.
  const int64_t entry_hash = hash_ % 10000000000;
  RecordText& r = *record_;
  const int64_t with_control = records_ + 1;
  const int64_t blocks =
      (with_control + kAchBlockingFactor - 1) / kAchBlockingFactor;
  r.Clear();
  r.Put("9");
  r.Digits(batches_, 6);
  r.Digits(blocks, 6);
  r.Digits(entries_, 8);
  r.Digits(entry_hash, 10);
  r.Digits(total_, 12);
  r.Digits(0, 12);
  r.Fill(' ', 39);
  if (!Put(error)) return false;
  r.Clear();
  r.Fill('9', kAchRecordSize);
  while (records_ < blocks * kAchBlockingFactor) {
    if (!Put(error)) return false;
  }
  return Flush(error);
}

}  // namespace harbex
