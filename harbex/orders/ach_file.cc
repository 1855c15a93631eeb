#include "harbex/orders/ach_file.h"

#include <cstdio>

namespace harbex {
namespace {

constexpr int64_t kMaxEntryCents = 9999999999;    // ten digits
constexpr int64_t kMaxTotalCents = 999999999999;  // twelve digits
constexpr int64_t kMaxEntries = 999999;           // the batch count's six
constexpr int64_t kMaxOrderIndex = 9999998;       // trace: index + 1
constexpr char kServiceClassDebits[] = "225";
constexpr char kEntryClass[] = "WEB";
constexpr char kDebitChecking[] = "27";
constexpr char kEntryDescription[] = "PURCHASE";
constexpr char kSinglePayment[] = "S ";

// `value` as `width` digits with leading zeros (the low digits when it has
// more).
std::string Digits(int64_t value, size_t width) {
  std::string text = std::to_string(value < 0 ? 0 : value);
  if (text.size() > width) return text.substr(text.size() - width);
  return std::string(width - text.size(), '0') + text;
}

std::string Date6(int year, int month, int day) {
  return Digits(year % 100, 2) + Digits(month, 2) + Digits(day, 2);
}

// The immediate origin and destination take ten places: nine digits get
// a blank in front.
std::string Routing10(const std::string& value) {
  return AchText(value.size() == 9 ? " " + value : value, 10);
}

}  // namespace

std::string AchText(std::string_view text, size_t width) {
  std::string out;
  for (char c : text) {
    if (out.size() == width) break;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c < 32 || c > 126) c = ' ';
    out += c;
  }
  out.resize(width, ' ');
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

bool BuildAchFile(const AchOriginator& o, const AchDates& dates,
                  const std::vector<AchDraft>& drafts, std::string* out,
                  std::string* error) {
  if (static_cast<int64_t>(drafts.size()) > kMaxEntries) {
    *error = "more than 999999 drafts for one file";
    return false;
  }
  // The originating bank is the one the file goes to: the first eight
  // digits of its routing number head every trace number.
  const std::string odfi = o.immediate_destination.substr(0, 8);
  const std::string company_id = AchText(o.company_id, 10);
  const std::string batch_number = Digits(1, 7);
  std::vector<std::string> records;

  records.push_back(
      "1"
      "01" +
      Routing10(o.immediate_destination) + Routing10(o.immediate_origin) +
      Date6(dates.year, dates.month, dates.day) + Digits(dates.hour, 2) +
      Digits(dates.minute, 2) +
      AchText(std::string(1, dates.file_id_modifier), 1) +
      "094"
      "10"
      "1" +
      AchText(o.destination_name, 23) +
      AchText(o.origin_name.empty() ? o.company_name : o.origin_name, 23) +
      AchText("", 8));

  records.push_back(
      std::string("5") + kServiceClassDebits + AchText(o.company_name, 16) +
      AchText("", 20) + company_id + kEntryClass +
      AchText(kEntryDescription, 10) + AchText("", 6) +
      Date6(dates.effective_year, dates.effective_month, dates.effective_day) +
      AchText("", 3) + "1" + odfi + batch_number);

  int64_t hash = 0;
  int64_t total = 0;
  for (const AchDraft& d : drafts) {
    hash += std::stoll(d.routing.substr(0, 8));
    total += d.cents;
    if (total > kMaxTotalCents) {
      *error = "the drafts add up to more than a bank file's total can hold";
      return false;
    }
    records.push_back(
        std::string("6") + kDebitChecking + d.routing.substr(0, 9) +
        AchText(d.account, 17) + Digits(d.cents, 10) +
        AchText(std::to_string(d.order_index), 15) + AchText(d.name, 22) +
        kSinglePayment + "0" + odfi + Digits(d.order_index + 1, 7));
  }
  // The entry hash keeps the sum's low ten digits.
  const std::string entry_hash = Digits(hash % 10000000000, 10);
  const int64_t entries = static_cast<int64_t>(drafts.size());

  records.push_back(std::string("8") + kServiceClassDebits +
                    Digits(entries, 6) + entry_hash + Digits(total, 12) +
                    Digits(0, 12) + company_id + AchText("", 19) +
                    AchText("", 6) + odfi + batch_number);

  const int64_t with_control = static_cast<int64_t>(records.size()) + 1;
  const int64_t blocks =
      (with_control + kAchBlockingFactor - 1) / kAchBlockingFactor;
  records.push_back("9" + Digits(1, 6) + Digits(blocks, 6) +
                    Digits(entries, 8) + entry_hash + Digits(total, 12) +
                    Digits(0, 12) + AchText("", 39));
  while (static_cast<int64_t>(records.size()) < blocks * kAchBlockingFactor) {
    records.push_back(std::string(kAchRecordSize, '9'));
  }

  out->clear();
  for (const std::string& r : records) {
    if (r.size() != kAchRecordSize) {  // a layout fault of this unit
      *error = "internal fault: a record of " + std::to_string(r.size()) +
               " characters";
      return false;
    }
    *out += r + "\n";
  }
  return true;
}

}  // namespace harbex
