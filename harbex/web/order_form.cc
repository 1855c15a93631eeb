#include "harbex/web/order_form.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "bank/draft_rules.h"
#include "door/vndra_frames.h"
#include "harbex/text/charset.h"

namespace harbex::web {
namespace {

bool HasControl(std::string_view cp437) {
  return std::any_of(cp437.begin(), cp437.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 32 || b == 127;
  });
}

// The refusal for the one field, or empty.
std::string JudgeField(const FormField& field, const std::string& utf8,
                       const std::string& check_number, std::string* cp437) {
  if (utf8.find(';') != std::string::npos) {
    return "This field may not hold a \";\"";
  }
  std::optional<std::string> converted = Utf8ToCp437(utf8);
  if (!converted.has_value() || HasControl(*converted)) {
    return "This field holds a character the store cannot keep";
  }
  *cp437 = *converted;
  if (cp437->size() > field.width) {
    return "At most " + std::to_string(field.width) + " characters";
  }
  std::string message = RuleMessage(*cp437, field.rule, check_number);
  if (!message.empty()) return message;
  // The text checkout takes no answer of fewer than two characters.
  if (cp437->size() < 2) return "Please enter at least 2 characters";
  return std::string();
}

std::string Join(std::initializer_list<std::string> fields) {
  std::string out;
  bool first = true;
  for (std::string f : fields) {
    f.erase(std::remove(f.begin(), f.end(), ';'), f.end());
    if (!first) out += ';';
    out += f;
    first = false;
  }
  return out;
}

}  // namespace

const std::vector<FormField>& FormFields() {
  static const std::vector<FormField> fields = {
      {"company", &OrderForm::company, 40, 1},
      {"firstName", &OrderForm::first_name, 20, 2},
      {"lastName", &OrderForm::last_name, 20, 2},
      {"jointFirstName", &OrderForm::joint_first_name, 20, 2},
      {"jointLastName", &OrderForm::joint_last_name, 20, 2},
      {"street", &OrderForm::street, 40, 0},
      {"city", &OrderForm::city, 30, 3},
      {"state", &OrderForm::state, 2, 4},
      {"zip", &OrderForm::zip, 5, 5},
      {"phone", &OrderForm::phone, 10, 6},
      {"checkNumber", &OrderForm::check_number, 6, 7},
      {"routingNumber", &OrderForm::routing_number, 9, 8},
      {"accountNumber", &OrderForm::account_number, 18, 9},
      {"licenceNumber", &OrderForm::licence_number, 28, 10},
      {"socialSecurityNumber", &OrderForm::social_security_number, 9, 11},
  };
  return fields;
}

bool FieldAsked(const OrderForm& form, const FormField& field) {
  const std::string_view key = field.key;
  if (key == "company") return form.business;
  if (key == "jointFirstName" || key == "jointLastName") {
    return !form.business && form.joint;
  }
  if (key == "licenceNumber") return form.use_licence;
  if (key == "socialSecurityNumber") return !form.use_licence;
  return true;
}

std::string RuleMessage(std::string_view answer, int rule,
                        std::string_view check_number) {
  const std::optional<bank::DraftRefusal> refusal =
      bank::JudgeDraftField(answer, rule, check_number);
  return refusal ? Cp437ToUtf8(std::string(refusal->message)) : std::string();
}

FieldErrors JudgeForm(const OrderForm& form, OrderForm* checked) {
  FieldErrors errors;
  OrderForm out = form;
  // The account number is judged against the check number as it will be
  // stored; a refused check number is compared as it stands.
  std::string check_number;
  if (std::optional<std::string> c = Utf8ToCp437(form.check_number)) {
    check_number = *c;
  }
  for (const FormField& field : FormFields()) {
    std::string& target = out.*field.member;
    if (!FieldAsked(form, field)) {
      target.clear();
      continue;
    }
    std::string cp437;
    std::string message =
        JudgeField(field, form.*field.member, check_number, &cp437);
    if (!message.empty()) {
      errors[field.key] = message;
      target.clear();
    } else {
      target = cp437;
    }
  }
  *checked = out;
  return errors;
}

std::pair<std::string, std::string> BankCheckMessage(int code) {
  // The door's codes, shown with the text checkout's wording for the same
  // faults.
  switch (code) {
    case 0:
      return {"", ""};
    case 4:
      return {"routingNumber", "Invalid Routing Number"};
    case 7:
      return {"accountNumber",
              "The check number should not be part of your Account Number"};
    default:
      return {"routingNumber", "The bank data was not accepted"};
  }
}

std::string CentsText(int64_t cents) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld.%02lld",
                static_cast<long long>(cents / 100),
                static_cast<long long>(cents % 100));
  return text;
}

std::vector<Frame> OrderFrames(const OrderForm& f,
                               const std::vector<int>& bought,
                               int64_t amount_cents) {
  std::string flags;
  for (int k = 1; k <= 16; ++k) {
    if (k > 1) flags += ';';
    flags +=
        std::find(bought.begin(), bought.end(), k) != bought.end() ? "1" : "0";
  }
  return {
      {VNDRA_FRAME_ORDER_NAMES, Join({f.company, f.first_name, f.last_name,
                                    f.joint_first_name, f.joint_last_name})},
      {VNDRA_FRAME_ADDRESS, Join({f.street, f.city, f.state, f.zip})},
      {VNDRA_FRAME_BANK,
       Join({f.check_number, f.routing_number, f.account_number})},
      {VNDRA_FRAME_IDENTITY,
       Join({f.licence_number, f.social_security_number, f.phone})},
      {VNDRA_FRAME_ITEMS, flags},
      {VNDRA_FRAME_AMOUNT, CentsText(amount_cents)},
  };
}

}  // namespace harbex::web
