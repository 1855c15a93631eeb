// The check-draft field rules 0 to 11 in their pure form: an answer, its
// rule and the draft's check number in; passed, or the refusal out. They
// print nothing and read no state, so the text checkout (which prints the
// refusal) and the web storefront (which returns it) judge alike.
#ifndef VENDORIA_BANK_DRAFT_RULES_H_
#define VENDORIA_BANK_DRAFT_RULES_H_

#include <optional>
#include <string_view>

namespace bank {

// Why an answer was refused: the message, exactly as the caller is shown
// it, and whether it is shown as a warning (in the warning colour) or
// plain.
struct DraftRefusal {
  std::string_view message;
  bool warning;
};

// Judges `answer` (code page 437, as typed) by `rule`. The tests of a rule
// run in order and the first that fails gives the refusal. Rule 9 (the
// checking account number) compares the answer with `check_number`, the
// check number the draft holds at that moment; no other rule reads it. A
// rule outside 0 to 11 has no tests.
std::optional<DraftRefusal> JudgeDraftField(std::string_view answer, int rule,
                                            std::string_view check_number);

}  // namespace bank

#endif  // VENDORIA_BANK_DRAFT_RULES_H_
