// The check-draft order a web caller fills in: its fields, how each is
// judged, and the order frames the door is given for it.
//
// Everything in a form comes from the caller's browser and is untrusted.
// A field is judged on the server by the text checkout's own field rules
// (bank::JudgeDraftField) after it was turned into code page 437;
// a field that holds ";" (the frames' separator), a control character or a
// character code page 437 lacks is refused, so no text can shift a frame's
// fields or cut its data short.
#ifndef VENDORIA_HARBEX_WEB_ORDER_FORM_H_
#define VENDORIA_HARBEX_WEB_ORDER_FORM_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace harbex::web {

// The form as the page sends it: UTF-8 texts.
struct OrderForm {
  bool business = false;  // a business check: the company name is asked
  bool joint = false;     // a joint personal account: joint names asked
  std::string company;
  std::string first_name;
  std::string last_name;
  std::string joint_first_name;
  std::string joint_last_name;
  std::string street;
  std::string city;
  std::string state;
  std::string zip;
  std::string phone;
  std::string check_number;
  std::string routing_number;
  std::string account_number;
  // The authorization is secured by a driver's licence number or by a
  // social security number; only the chosen one is asked and sent.
  bool use_licence = true;
  std::string licence_number;
  std::string social_security_number;
};

// One field of the form: the name the page gives it, the most characters
// the order record keeps, and the text checkout's rule for it.
struct FormField {
  const char* key;
  std::string OrderForm::*member;
  size_t width;
  int rule;
};

// Every field, in the order the page shows them.
const std::vector<FormField>& FormFields();

// Whether the form asks `field` for the caller's choices (company only for
// a business check, joint names only for a joint personal one, one of the
// two identity numbers).
bool FieldAsked(const OrderForm& form, const FormField& field);

// Messages by field key; empty when the form passes.
using FieldErrors = std::map<std::string, std::string>;

// The message the text checkout's rule `rule` gives `answer` (code page
// 437), or empty when it passes. `check_number` is the check number the
// account number rule compares with.
std::string RuleMessage(std::string_view answer, int rule,
                        std::string_view check_number);

// Judges every asked field of `form`. *checked gets the form in code page
// 437, with the fields that are refused or not asked emptied.
FieldErrors JudgeForm(const OrderForm& form, OrderForm* checked);

// The message at the field that the door's bank check code (0, 4 or 7)
// refers to: {key, message}, or empty texts for 0.
std::pair<std::string, std::string> BankCheckMessage(int code);

// One frame for the door: its id and its ";"-separated data.
struct Frame {
  int32_t id;
  std::string data;
};

// The frames of one whole order, in the order the door takes them: names
// (which starts the order), address, bank data, identity, the 16 item
// flags (`bought` holds item numbers; those above 16 are never flagged)
// and last the amount in cents. Any ";" left in a field is taken out.
std::vector<Frame> OrderFrames(const OrderForm& checked,
                               const std::vector<int>& bought,
                               int64_t amount_cents);

// "12.50" for 1250.
std::string CentsText(int64_t cents);

}  // namespace harbex::web

#endif  // VENDORIA_HARBEX_WEB_ORDER_FORM_H_
