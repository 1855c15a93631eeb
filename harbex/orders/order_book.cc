#include "harbex/orders/order_book.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "bank/bank_checks.h"
#include "harbex/common/console.h"
#include "harbex/text/charset.h"
#include "platform/block_io.h"

namespace harbex {
namespace {

namespace order = store::order;

// Records read under the lock at once: 750 KB, so that a big file costs
// few locks and reads, in a buffer that stays in the processor's cache.
constexpr int64_t kBlockRecords = 2048;

std::string Text(const StoredOrder& o, store::Field field) {
  return store::GetText(o.record, field);
}

// A stored text in place: its bytes up to the first zero byte.
std::string_view TextView(const uint8_t* record, store::Field field) {
  const char* at = reinterpret_cast<const char*>(record + field.offset);
  return std::string_view(at, strnlen(at, field.width));
}

std::string_view TextView(const StoredOrder& o, store::Field field) {
  return TextView(o.record.data(), field);
}

// A stored text for the terminal.
std::string ShownText(const std::string& cp437) {
  return Shown(Cp437ToUtf8(cp437));
}

std::string JoinNames(const std::string& first, const std::string& last) {
  if (first.empty()) return last;
  if (last.empty()) return first;
  return first + " " + last;
}

// Calls `take` with the name of each item the order bought, in order.
template <typename Take>
void ForEachBoughtItem(const StoredOrder& o,
                       const std::vector<std::string>& names, Take take) {
  for (int j = 1; j <= order::kMaxItems; ++j) {
    if (store::GetItemBought(o.record, j) == 0) continue;
    const size_t at = static_cast<size_t>(j - 1);
    if (at < names.size() && !names[at].empty()) {
      take(std::string_view(names[at]));
    } else {
      take(std::string_view("item " + std::to_string(j) +
                            " (not in the catalogue)"));
    }
  }
}

// A stored text for the terminal at out's end: as it is when it is
// printable ASCII alone (most texts), else through ShownText.
void AppendShown(std::string& out, std::string_view cp437) {
  for (char c : cp437) {
    if (c < 32 || c > 126) {
      out += ShownText(std::string(cp437));
      return;
    }
  }
  out += cp437;
}

void AppendIndex(std::string& out, int64_t index) {
  char text[24];
  out.append(text, static_cast<size_t>(
                       std::to_chars(text, text + sizeof text, index).ptr -
                       text));
}

void AppendCsvField(std::string& out, std::string_view utf8) {
  bool plain = true;
  for (char c : utf8) {
    if (c == ',' || c == '"' || c == '\r' || c == '\n') {
      plain = false;
      break;
    }
  }
  if (plain) {
    out += utf8;
    return;
  }
  out += '"';
  for (char c : utf8) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// What a byte asks of a CSV field: quotes around the field, or the
// field's conversion to UTF-8.
constexpr uint8_t kCsvQuote = 1;
constexpr uint8_t kCsvHigh = 2;
constexpr std::array<uint8_t, 256> kCsvBytes = [] {
  std::array<uint8_t, 256> t{};
  for (char c : {',', '"', '\r', '\n'}) t[static_cast<uint8_t>(c)] = kCsvQuote;
  for (size_t b = 128; b < 256; ++b) t[b] = kCsvHigh;
  return t;
}();

// A text of the code page as a CSV field in UTF-8, looked at once: a
// plain text of ASCII alone (most of them) goes as it is, with no
// converted copy.
void AppendCsvText(std::string& out, std::string_view cp437) {
  uint8_t seen = 0;
  for (char c : cp437) seen |= kCsvBytes[static_cast<uint8_t>(c)];
  if (seen == 0) {
    out += cp437;
  } else if ((seen & kCsvHigh) != 0) {
    AppendCsvField(out, Cp437ToUtf8(cp437));
  } else {
    AppendCsvField(out, cp437);
  }
}

// A stored text (up to its zero byte) as a CSV field.
void AppendCsvStored(std::string& out, const StoredOrder& o,
                     store::Field field) {
  const char* at =
      reinterpret_cast<const char*>(o.record.data() + field.offset);
  size_t n = 0;
  while (n < field.width && at[n] != '\0') ++n;
  AppendCsvText(out, std::string_view(at, n));
}

// The amount with two decimals, rounded as printf's "%.2f" rounds.
void AppendAmount(std::string& out, float amount) {
  char text[64];
  const auto [end, ec] =
      std::to_chars(text, text + sizeof text, static_cast<double>(amount),
                    std::chars_format::fixed, 2);
  if (ec == std::errc()) {
    out.append(text, static_cast<size_t>(end - text));
  } else {  // no float has so many digits
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(amount));
    out += text;
  }
}

std::string DateOrEmpty(int32_t packed) {
  return packed == 0 ? "" : store::PackedDateSlashText(packed);
}

}  // namespace

RoutingReader::RoutingReader(const bank::RoutingKey& key, int mends)
    : position_order_(key.position_order) {
  // The stored digits went through the map once when the order was
  // stored and once more at every mend; the map is a permutation of ten
  // digits, so its powers repeat with a period that divides 2520.
  std::array<int, 10> inverse{};
  for (int d = 0; d < 10; ++d) inverse[key.digit_map[d]] = d;
  const int times = 1 + (mends > 0 ? mends % 2520 : 0);
  for (int d = 0; d < 10; ++d) {
    int plain = d;
    for (int n = 0; n < times; ++n) plain = inverse[plain];
    plain_digit_[d] = static_cast<char>('0' + plain);
  }
}

bool RoutingReader::Read(const uint8_t* record, char routing[9]) const {
  // The field is nine digits and a zero byte; anything else in it is no
  // scrambled number.
  const uint8_t* field = record + order::kRoutingNumber.offset;
  static_assert(order::kRoutingNumber.width >= 10);
  if (field[9] != 0) return false;
  for (size_t i = 0; i < 9; ++i) {
    const unsigned digit = field[i] - unsigned{'0'};
    if (digit > 9) return false;
    // Stored position i holds the digit of position position_order_[i].
    routing[position_order_[i]] = plain_digit_[digit];
  }
  return bank::IsValidRoutingNumber(std::string_view(routing, 9));
}

namespace {

void DecodeOrderInto(const uint8_t* bytes, int64_t index,
                     const RoutingReader& routing, StoredOrder* o) {
  o->index = index;
  std::memcpy(o->record.data(), bytes, order::kSize);
  char digits[9];
  if (routing.Read(bytes, digits)) {
    o->routing.emplace(digits, sizeof digits);
  } else {
    o->routing.reset();
  }
}

}  // namespace

StoredOrder DecodeOrder(const uint8_t* bytes, int64_t index,
                        const bank::RoutingKey& key, int mends) {
  StoredOrder o;
  DecodeOrderInto(bytes, index, RoutingReader(key, mends), &o);
  return o;
}

OrdersFileReader::OrdersFileReader(const bank::RoutingKey& key, int mends)
    : routing_(key, mends) {}

OrdersFileReader::~OrdersFileReader() {
  StopReading();
  platform::CloseFile(file_);
}

void OrdersFileReader::StopReading() {
  if (worker_) worker_->Stop();
  worker_.reset();
  ahead_first_ = -1;
}

bool OrdersFileReader::Open(const std::string& path) {
  StopReading();
  platform::CloseFile(file_);
  file_ = platform::kNoFile;
  count_ = next_ = block_first_ = block_count_ = 0;
  tail_ = 0;
  failed_ = false;
  if (!platform::FileExists(path)) return true;
  file_ = platform::OpenFile(path, platform::OpenAccess::kReadOnly, nullptr);
  if (file_ == platform::kNoFile || !platform::LockFile(file_)) {
    failed_ = true;
    return false;
  }
  const int64_t size = platform::FileLength(file_);
  platform::UnlockFile(file_);
  if (size < 0) {
    failed_ = true;
    return false;
  }
  count_ = size / static_cast<int64_t>(order::kSize);
  tail_ = static_cast<size_t>(size % static_cast<int64_t>(order::kSize));
  return true;
}

void OrdersFileReader::ReadAhead(int64_t first) {
  ahead_first_ = first;
  ahead_count_ = std::min(kBlockRecords, count_ - first);
  ahead_.resize(static_cast<size_t>(kBlockRecords) * order::kSize);
  auto read = [this] {
    ahead_got_ = -1;
    if (platform::LockFile(file_)) {
      const size_t bytes = static_cast<size_t>(ahead_count_) * order::kSize;
      ahead_got_ = platform::ReadFileAt(
          file_, ahead_.data(), bytes,
          ahead_first_ * static_cast<int64_t>(order::kSize));
      platform::UnlockFile(file_);
    }
  };
  // A file of one block is read at once, with no thread.
  if (first == 0 && ahead_count_ == count_) {
    read();
    return;
  }
  if (!worker_) worker_ = std::make_unique<platform::Worker>();
  worker_->Run(read);
}

bool OrdersFileReader::ReadBlock() {
  const int64_t first = block_first_ + block_count_;
  if (ahead_first_ != first) ReadAhead(first);
  if (worker_) worker_->Wait();
  ahead_first_ = -1;
  if (ahead_got_ != ahead_count_ * static_cast<int64_t>(order::kSize)) {
    failed_ = true;
    return false;
  }
  block_.swap(ahead_);
  block_first_ = first;
  block_count_ = ahead_count_;
  if (first + block_count_ < count_) ReadAhead(first + block_count_);
  return true;
}

const uint8_t* OrdersFileReader::NextRecord(int64_t* index) {
  if (failed_ || next_ >= count_) return nullptr;
  if (next_ >= block_first_ + block_count_ && !ReadBlock()) return nullptr;
  const uint8_t* record =
      block_.data() + static_cast<size_t>(next_ - block_first_) * order::kSize;
  *index = next_++;
  return record;
}

bool OrdersFileReader::Next(StoredOrder* order) {
  int64_t index = 0;
  const uint8_t* record = NextRecord(&index);
  if (record == nullptr) return false;
  DecodeOrderInto(record, index, routing_, order);
  return true;
}

std::vector<std::string> CatalogNames(std::string_view bytes) {
  std::vector<std::string> names;
  for (size_t at = 0; at + store::item::kSize <= bytes.size();
       at += store::item::kSize) {
    store::ItemRecord r{};
    for (size_t i = 0; i < r.size(); ++i) {
      r[i] = static_cast<uint8_t>(bytes[at + i]);
    }
    names.push_back(store::GetText(r, store::item::kName));
  }
  return names;
}

bool IsProcessed(const StoredOrder& o) {
  return store::GetU8(o.record, order::kProcessed) != 0;
}

std::string MaskedNumber(std::string_view number) {
  if (number.size() <= 4) return std::string(number.size(), '*');
  return std::string(number.size() - 4, '*') +
         std::string(number.substr(number.size() - 4));
}

ListingWriter::ListingWriter(const std::vector<std::string>& item_names,
                             bool show_bank, ByteSink& out)
    : item_names_(item_names), show_bank_(show_bank), out_(out) {}

bool ListingWriter::Add(const StoredOrder& o) {
  std::string& out = text_;
  out.clear();
  const float amount = store::GetFloat(o.record, order::kAmount);
  const bool processed = IsProcessed(o);
  out += "Order ";
  AppendIndex(out, o.index);
  out += "  ";
  out += store::PackedDateSlashText(store::GetI32(o.record, order::kOrderDate));
  out += "  ";
  out += store::DollarText(amount);
  if (processed) {
    out += "  processed ";
    out += store::PackedDateSlashText(
        store::GetI32(o.record, order::kProcessedDate));
  } else {
    out += "  not processed";
  }
  out += "\n  Name     ";
  AppendShown(out, JoinNames(Text(o, order::kFirstName),
                             Text(o, order::kLastName)));
  const std::string joint = JoinNames(Text(o, order::kJointFirstName),
                                      Text(o, order::kJointLastName));
  if (!joint.empty()) {
    out += " and ";
    AppendShown(out, joint);
  }
  out += '\n';
  const std::string_view company = TextView(o, order::kCompany);
  if (!company.empty()) {
    out += "  Company  ";
    AppendShown(out, company);
    out += '\n';
  }
  out += "  Bank     routing ";
  if (!o.routing.has_value()) {
    out += "unreadable (never exported)";
  } else if (show_bank_) {
    out += *o.routing;
  } else {
    out += MaskedNumber(*o.routing);
  }
  out += "  account ";
  const std::string_view account = TextView(o, order::kAccountNumber);
  AppendShown(out, show_bank_ ? std::string(account) : MaskedNumber(account));
  out += "  check ";
  AppendShown(out, TextView(o, order::kCheckNumber));
  out += "\n  Items    ";
  const size_t items_at = out.size();
  ForEachBoughtItem(o, item_names_, [&](std::string_view name) {
    if (out.size() != items_at) out += ", ";
    AppendShown(out, name);
  });
  if (out.size() == items_at) out += "none";
  out += '\n';
  ++orders_;
  if (!o.routing.has_value()) {
    ++unreadable_;
  } else if (!processed) {
    ++open_;
    open_total_ += amount;
  }
  return out_.Write(out);
}

bool ListingWriter::Finish() {
  std::string out = std::to_string(orders_) +
                    (orders_ == 1 ? " order" : " orders") + ", " +
                    std::to_string(open_) + " to process (" +
                    store::DollarText(open_total_) + ")";
  if (unreadable_ > 0) {
    out += ", " + std::to_string(unreadable_) +
           " with an unreadable routing "
           "number";
  }
  return out_.Write(out + "\n");
}

CsvWriter::CsvWriter(const std::vector<std::string>& item_names,
                     ByteSink& out)
    : item_names_(item_names), out_(out) {}

bool CsvWriter::Add(const StoredOrder& o) {
  static const struct {
    const char* name;
    store::Field field;
  } kTexts[] = {
      {"company", order::kCompany},
      {"first_name", order::kFirstName},
      {"last_name", order::kLastName},
      {"joint_first_name", order::kJointFirstName},
      {"joint_last_name", order::kJointLastName},
      {"street", order::kStreet},
      {"city", order::kCity},
      {"state", order::kState},
      {"zip", order::kZip},
      {"account_number", order::kAccountNumber},
      {"routing_number", order::kRoutingNumber},
      {"check_number", order::kCheckNumber},
      {"phone", order::kPhone},
      {"social_security_number", order::kSocialSecurityNumber},
      {"licence_number", order::kLicenceNumber},
  };
  std::string& out = row_;
  out.clear();
  if (!started_) {
    started_ = true;
    out = "index,order_date,processed,processed_date";
    for (const auto& t : kTexts) out += std::string(",") + t.name;
    out += ",amount,items\r\n";
  }
  AppendIndex(out, o.index);
  out += ',';
  out += DateOrEmpty(store::GetI32(o.record, order::kOrderDate));
  out += IsProcessed(o) ? ",yes," : ",no,";
  out += DateOrEmpty(store::GetI32(o.record, order::kProcessedDate));
  for (const auto& t : kTexts) {
    out += ',';
    if (t.field.offset == order::kRoutingNumber.offset) {
      AppendCsvField(out, o.routing.value_or(""));
    } else {
      AppendCsvStored(out, o, t.field);
    }
  }
  out += ',';
  AppendAmount(out, store::GetFloat(o.record, order::kAmount));
  out += ',';
  std::string& items = items_;
  items.clear();
  ForEachBoughtItem(o, item_names_, [&items](std::string_view name) {
    if (!items.empty()) items += "; ";
    items += name;
  });
  AppendCsvText(out, items);
  out += "\r\n";
  return out_.Write(out);
}

void DraftOf(const uint8_t* record, int64_t index, std::string_view routing,
             AchDraft* d) {
  d->routing.assign(routing);
  d->account.assign(TextView(record, order::kAccountNumber));
  const double amount = store::GetFloat(record, order::kSize, order::kAmount);
  // Rounded to the cent; NaN, infinities and huge values become an amount
  // that AchDraftProblem refuses.
  d->cents = std::isfinite(amount) && amount > 0 && amount < 1e11
                 ? static_cast<int64_t>(std::llround(amount * 100))
                 : 0;
  // A business check is drawn on the company's account.
  const std::string_view company = TextView(record, order::kCompany);
  if (!company.empty()) {
    d->name.assign(company);
  } else {
    const std::string_view first = TextView(record, order::kFirstName);
    const std::string_view last = TextView(record, order::kLastName);
    d->name.assign(first);
    if (!first.empty() && !last.empty()) d->name += ' ';
    d->name.append(last);
  }
  d->order_index = index;
}

void DraftOf(const StoredOrder& o, AchDraft* d) {
  DraftOf(o.record.data(), o.index,
          o.routing.has_value() ? std::string_view(*o.routing)
                                : std::string_view(),
          d);
}

AchDraft DraftOf(const StoredOrder& o) {
  AchDraft d;
  DraftOf(o, &d);
  return d;
}

void MarkProcessed(store::OrderRecord& record, store::PackedDate date) {
  store::SetU8(record, order::kProcessed, 1);
  store::SetI32(record, order::kProcessedDate, date);
}

}  // namespace harbex
