#include "gui/gui_frames.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "bank/bank_checks.h"
#include "bank/routing_scramble.h"
#include "checkout/complete_purchase.h"
#include "checkout/visit_state.h"
#include "gui/gui_start.h"
#include "host/host_commands.h"
#include "platform/platform.h"
#include "store/record_file.h"
#include "store/records.h"
#include "store/text.h"

namespace gui {
namespace {

constexpr char kSeparator = ';';
constexpr size_t kRoutingDigits = 9;
constexpr size_t kPhoneDigits = 10;

std::string WorkText(std::string field) {
  if (field.size() > kWorkTextSize) field.resize(kWorkTextSize);
  return field;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads the frame's fields one after another; a field the data does not
// reach is empty.
class FieldReader {
 public:
  explicit FieldReader(char* data) : data_(data) {}
  std::string Next() {
    char* text = first_ ? data_ : nullptr;
    first_ = false;
    return NextField(position_, text, kSeparator);
  }
  bool More() const { return position_ != nullptr; }

 private:
  char* data_;
  char* position_ = nullptr;
  bool first_ = true;
};

void BankCheckFrame(HostWindow w, char* data) {
  FieldReader fields(data);
  const std::string check = WorkText(fields.Next());
  const std::string routing = WorkText(fields.Next());
  const std::string account = WorkText(fields.Next());
  const int16_t code = bank::ErrorCheck(check, routing, account);
  host::HostGuiData(w, kFrameBankCheck, store::IntText(code));
}

void OrderNamesFrame(char* data) {
  store::OrderRecord& order = checkout::State().gui_order;
  order = {};
  const platform::Date today = platform::Today();
  store::SetI32(order, store::order::kOrderDate,
                store::PackDate(today.month, today.day, today.year));
  FieldReader fields(data);
  store::SetText(order, store::order::kCompany, fields.Next());
  store::SetText(order, store::order::kFirstName, fields.Next());
  store::SetText(order, store::order::kLastName, fields.Next());
  store::SetText(order, store::order::kJointFirstName, fields.Next());
  store::SetText(order, store::order::kJointLastName, fields.Next());
}

void AddressFrame(char* data) {
  store::OrderRecord& order = checkout::State().gui_order;
  FieldReader fields(data);
  store::SetText(order, store::order::kStreet, fields.Next());
  store::SetText(order, store::order::kCity, fields.Next());
  store::SetText(order, store::order::kState, fields.Next());
  store::SetText(order, store::order::kZip, fields.Next());
}

void BankFrame(char* data) {
  store::OrderRecord& order = checkout::State().gui_order;
  FieldReader fields(data);
  store::SetText(order, store::order::kCheckNumber, fields.Next());
  // The routing number is kept only scrambled: the first nine characters
  // go through the scrambler, whose nine digits fill the field.
  std::string routing = fields.Next();
  if (routing.size() > kRoutingDigits) routing.resize(kRoutingDigits);
  std::string scrambled = bank::EncryptRouting(routing);
  if (scrambled.size() > kRoutingDigits) scrambled.resize(kRoutingDigits);
  store::SetText(order, store::order::kRoutingNumber, scrambled);
  store::SetText(order, store::order::kAccountNumber, fields.Next());
}

void IdentityFrame(char* data) {
  store::OrderRecord& order = checkout::State().gui_order;
  FieldReader fields(data);
  store::SetText(order, store::order::kLicenceNumber, fields.Next());
  store::SetText(order, store::order::kSocialSecurityNumber, fields.Next());
  std::string phone = fields.Next();
  if (phone.size() > kPhoneDigits) phone.resize(kPhoneDigits);
  store::SetText(order, store::order::kPhone, phone);
}

// Flag k is set when field k begins with '1'. The first field is always
// read; once the data ends, the flags it does not reach keep their value.
void ItemsFrame(char* data) {
  store::OrderRecord& order = checkout::State().gui_order;
  FieldReader fields(data);
  for (int k = 1; k <= kGuiItemFlags; ++k) {
    if (k > 1 && !fields.More()) break;
    const std::string flag = WorkText(fields.Next());
    store::SetItemBought(order, k, !flag.empty() && flag[0] == '1' ? 1 : 0);
  }
}

void AmountFrame(HostWindow w, char* data) {
  FieldReader fields(data);
  const float amount = ReadDecimal(WorkText(fields.Next())).value_or(0.0f);
  store::SetFloat(checkout::State().gui_order, store::order::kAmount, amount);
  SaveGuiOrder(w);
}

void ItemDetailFrame(HostWindow w, const char* data) {
  // The whole data names the item, separators and all: "1;2" is item 12.
  const int32_t value = DigitsValue(store::CutText(data));
  SendItemDetail(w, static_cast<int16_t>(static_cast<uint16_t>(value)));
}

}  // namespace

std::string NextField(char*& position, char* text, char separator) {
  char* start = text != nullptr ? text : position;
  if (start == nullptr) return std::string();
  char* end = start;
  while (*end != '\0' && *end != separator) ++end;
  std::string field(start, end);
  if (*end == separator && separator != '\0') {
    *end = '\0';
    position = end + 1;
  } else {
    position = nullptr;
  }
  return store::CutText(field);
}

int32_t DigitsValue(std::string_view text) {
  int64_t value = 0;
  for (char c : text) {
    if (!IsDigit(c)) continue;
    value = value * 10 + (c - '0');
    if (value > std::numeric_limits<int32_t>::max()) return 0;
  }
  return static_cast<int32_t>(value);
}

std::optional<float> ReadDecimal(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  // The number is rebuilt in a form the locale-free parser takes: sign,
  // whole digits, "." and fraction digits, "e" and the exponent.
  std::string number;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    if (text[i] == '-') number += '-';
    ++i;
  }
  size_t digits = 0;
  std::string whole;
  while (i < text.size() && IsDigit(text[i])) whole += text[i++];
  digits += whole.size();
  std::string fraction;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && IsDigit(text[i])) fraction += text[i++];
  }
  digits += fraction.size();
  if (digits == 0) return std::nullopt;
  number += whole.empty() ? "0" : whole;
  number += '.';
  number += fraction.empty() ? "0" : fraction;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    number += 'e';
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
      if (text[i] == '-') number += '-';
      ++i;
    }
    size_t exponent_digits = 0;
    while (i < text.size() && IsDigit(text[i])) {
      number += text[i++];
      ++exponent_digits;
    }
    if (exponent_digits == 0) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  double value = 0;
  const auto [end, error] =
      std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc() || end != number.data() + number.size()) {
    return std::nullopt;
  }
  if (!std::isfinite(value) ||
      std::fabs(value) > std::numeric_limits<float>::max()) {
    return std::nullopt;
  }
  return static_cast<float>(value);
}

bool SaveGuiOrder(HostWindow w) {
  const store::OrderRecord& order = checkout::State().gui_order;
  store::RecordFile file;
  store::Open(file, store::DataFilePath(store::kOrdersFileName),
              store::OpenMode::kReadWrite);
  const store::AppendResult stored =
      store::Append(file, order.data(), store::order::kSize);
  // An index from a failed append names someone else's record (or none):
  // completing it would grant and report a purchase that was not stored.
  if (!stored.ok) {
    store::Close(file);
    return false;
  }
  // Read back through the same open file, which is closed then.
  checkout::CompletePurchase(w, file, stored.index);
  return true;
}

void HandleFrame(HostWindow w, int32_t frame_id, char* data,
                 uint16_t close_value) {
  char empty[1] = {'\0'};
  if (data == nullptr) data = empty;
  switch (frame_id) {
    case kFrameClose:
      host::HostGuiClose(w, close_value);
      break;
    case kFrameBankCheck:
      BankCheckFrame(w, data);
      break;
    case kFrameOrderNames:
      OrderNamesFrame(data);
      break;
    case kFrameAddress:
      AddressFrame(data);
      break;
    case kFrameBank:
      BankFrame(data);
      break;
    case kFrameIdentity:
      IdentityFrame(data);
      break;
    case kFrameItems:
      ItemsFrame(data);
      break;
    case kFrameAmount:
      AmountFrame(w, data);
      break;
    case kFrameInfo:
      SendInfoText(w);
      break;
    case kFrameItemDetail:
      ItemDetailFrame(w, data);
      break;
    default:
      break;
  }
}

}  // namespace gui
