#include "checkout/field_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "checkout/visit_state.h"
#include "host/host_commands.h"
#include "store/records.h"
#include "tests/support/scripted_host.h"

namespace checkout {
namespace {

// Every printed text, a line's carriage return removed.
std::vector<std::string> PrintedTexts(const testsupport::ScriptedHost& host) {
  std::vector<std::string> out;
  for (const auto& cmd : host.commands()) {
    if (cmd.number != host::kCmdPrint) continue;
    std::string text = cmd.request;
    if (!text.empty() && text.back() == '\r') text.pop_back();
    out.push_back(text);
  }
  return out;
}

class FieldRulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    State() = {};
    State().colour = {"<1>", "<2>", "<3>", "<4>", "<5>", "<7>", "<9>", "<10>"};
  }
  testsupport::ScriptedHost host_;
};

struct RuleCase {
  int rule;
  const char* answer;
  // Empty when the answer passes; else the exact message line, colour
  // slots included.
  const char* message;
};

// Passing answers and each failing test of a rule, in the rule's order:
// an answer that fails two tests gets the message of the first.
const RuleCase kRuleCases[] = {
    // 0 street address: no tests
    {0, "", ""},
    {0, "x", ""},
    {0, "1 Main St", ""},
    // 1 company name
    {1, "ACE", ""},
    {1, "Acme Widgets", ""},
    {1, "AB", "<4>Invalid Company Name, Please Re-enter<9>"},
    {1, "Our Company Name", "<4>Invalid Company Name, Please Re-enter<9>"},
    // 2 names
    {2, "Al", ""},
    {2, "A", "<4>Invalid Name, Please Re-enter<9>"},
    {2, "my first name", "<4>Invalid Name, Please Re-enter<9>"},
    {2, "Jo Last Name", "<4>Invalid Name, Please Re-enter<9>"},
    // 3 city
    {3, "Ely", ""},
    {3, "Kansas City", "<4>Invalid City, Please Re-enter<9>"},
    {3, "city", "<4>Invalid City, Please Re-enter<9>"},
    {3, "NY", "<4>Invalid City, Please Re-enter<9>"},
    // 4 state: the whole answer, any case
    {4, "fl", ""},
    {4, "MT", ""},
    {4, "FLA", "<4>Invalid State Code, Please Re-enter<9>"},
    {4, "XX", "<4>Invalid State Code, Please Re-enter<9>"},
    {4, "", "<4>Invalid State Code, Please Re-enter<9>"},
    // 5 zip code
    {5, "32101", ""},
    {5, "321", "<4>Zip Code must at least 5 digits<9>"},
    {5, "32A", "<4>Zip Code must at least 5 digits<9>"},
    {5, "3210A", "<4>Zip Code must contain numeric values<9>"},
    // 6 phone
    {6, "5550132468", ""},
    {6, "555013246",
     "<4>The Phone Number must at least 10 digits with no dashes<9>"},
    {6, "123-456-78", "The phone number must contain all numeric values"},
    // 7 check number: every character a digit
    {7, "12", ""},
    {7, "001234", ""},
    {7, "1", "Check Number must at least 2 digits"},
    {7, "12A", "The Check number must contain numeric values"},
    {7, "A12", "The Check number must contain numeric values"},
    // 8 routing number
    {8, "011000015", ""},
    {8, "021000021", ""},
    {8, "0110A", "<4>The Routing Number must at least 9 digits<9>"},
    {8, "01100001A",
     "The Routing Number number must contain all numeric values"},
    {8, "011000016", "<4>Invalid Routing Number<9>"},
    {8, "000000000", "<4>Invalid Routing Number<9>"},
    // 9 account number, against the stored check number 1234 (see fixture)
    {9, "9876543", ""},
    {9, "98-1234-76", ""},  // the check number only inside
    {9, "AB12", "<4>Your Account Number must be at least 5 charcters<9>"},
    {9, "123", "<4>Your Account Number must be at least 5 charcters<9>"},
    {9, "1234567",
     "<4>The check number should not be part of your Account Number<9>"},
    {9, "0012345",
     "<4>The check number should not be part of your Account Number<9>"},
    {9, "5551234",
     "<4>The check number should not be part of your Account Number<9>"},
    // 10 driver's licence: state prefix in any case
    {10, "fl12345", ""},
    {10, "FL12", "<4>Your Drivers License must be at least 5 charcters<9>"},
    {10, "12345", "<4>Invalid State Code in DL Number, Please Re-enter<9>"},
    {10, "F L12345", "<4>Invalid State Code in DL Number, Please Re-enter<9>"},
    // 11 social security number
    {11, "123456789", ""},
    {11, "12345678",
     "<4>Social Security Number is to Short, Please Re-Enter<9>"},
    {11, "12345678A",
     "The Social Security Number must contain all numeric values"},
};

TEST_F(FieldRulesTest, EachRulePassesSilentlyOrPrintsItsFirstFailingMessage) {
  store::SetText(State().current_order, store::order::kCheckNumber, "1234");
  for (const RuleCase& c : kRuleCases) {
    SCOPED_TRACE(testing::Message()
                 << "rule " << c.rule << " answer \"" << c.answer << "\"");
    host_.ClearLog();
    const bool passes = c.message[0] == '\0';
    EXPECT_EQ(ValidateDraftField(host_.window(), c.answer, c.rule), passes);
    if (passes) {
      EXPECT_TRUE(host_.commands().empty());
    } else {
      EXPECT_EQ(PrintedTexts(host_),
                (std::vector<std::string>{" ", c.message}));
      EXPECT_EQ(host_.commands().size(), 2u);
    }
  }
}

TEST_F(FieldRulesTest, AccountRuleReadsTheCheckNumberStoredNow) {
  const char* const kAccount = "7771234";
  store::SetText(State().current_order, store::order::kCheckNumber, "99");
  EXPECT_TRUE(ValidateDraftField(host_.window(), kAccount, 9));
  store::SetText(State().current_order, store::order::kCheckNumber, "777");
  EXPECT_FALSE(ValidateDraftField(host_.window(), kAccount, 9));
  // No check number stored yet: every account number is refused.
  store::SetText(State().current_order, store::order::kCheckNumber, "");
  EXPECT_FALSE(ValidateDraftField(host_.window(), kAccount, 9));
}

}  // namespace
}  // namespace checkout
