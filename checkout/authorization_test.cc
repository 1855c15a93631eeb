#include "checkout/authorization.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "checkout/visit_state.h"
#include "host/host_commands.h"
#include "store/records.h"
#include "tests/support/scripted_host.h"

namespace checkout {
namespace {

namespace order = store::order;
using testsupport::ScriptedHost;

// The commands as readable events: a printed line as its text (carriage
// return removed), everything else in brackets.
std::vector<std::string> Events(const ScriptedHost& host) {
  std::vector<std::string> out;
  for (const auto& cmd : host.commands()) {
    const std::string& r = cmd.request;
    if (cmd.number == host::kCmdPrint) {
      if (!r.empty() && r.back() == '\r') {
        out.push_back(r.substr(0, r.size() - 1));
      } else {
        out.push_back("[print " + r + "]");
      }
    } else if (cmd.number == host::kCmdClearScreen) {
      out.push_back("[clear]");
    } else if (cmd.number == host::kCmdGetKey) {
      out.push_back("[key " + r + "]");
    } else if (cmd.number == host::kCmdPause) {
      out.push_back("[pause]");
    } else if (cmd.number == host::kCmdInputLine) {
      out.push_back("[input " + r + "]");
    } else if (cmd.number == host::kCmdCallerGone) {
      out.push_back("[gone?]");
    } else {
      out.push_back("[cmd " + std::to_string(cmd.number) + "]");
    }
  }
  return out;
}

const std::vector<std::string> kStatement = {
    "[clear]",
    "By supplying this system with either your Social Security Number or",
    "your Drivers License Number, you are securing this transaction, and",
    "agreeing/confirming that:",
    " ",
    "   1. You are at least 18 years of age;",
    "   2. This is your account and/or you are an authorized user of this "
    "account;",
    "   3. Under penalty of law, you have input your information fully,",
    "      and accurately;",
    "   4. You are initiating, requesting, and authorizing your bank to honor ",
    "      this Draft, EFT, ACH or ATM transaction, as entered by you above, ",
    "      for the amount you have authorized;",
    "  ",
    "<4>          ANY FRADULENT TRANSACTIONS ARE REPORTED TO THE ",
    "          APPROPRIATE FEDERAL/STATE/LOCAL AUTHORITIES<9>",
    " ",
    "Choose one of the following: ",
    "[print (<7>D<9>)rivers License (<7>S<9>)ocial Security (<7>A<9>)bort "
    "transaction : ]",
    "[key DSA]",
};

const char kAbortLine[] =
    "Your transaction has been aborted, information will not be saved.";

class AuthorizationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    State() = {};
    State().colour = {"<1>", "<2>", "<3>", "<4>", "<5>", "<7>", "<9>", "<10>"};
  }
  std::string Field(store::Field f) const {
    return store::GetText(State().current_order, f);
  }
  // The events after the statement and its key.
  std::vector<std::string> AfterStatement() const {
    std::vector<std::string> events = Events(host_);
    EXPECT_GE(events.size(), kStatement.size());
    EXPECT_TRUE(
        std::equal(kStatement.begin(), kStatement.end(), events.begin()));
    return std::vector<std::string>(events.begin() + kStatement.size(),
                                    events.end());
  }
  ScriptedHost host_;
};

TEST_F(AuthorizationTest, AbortPrintsOneBlankLineBeforeTheAbortLine) {
  host_.Keys("A");
  EXPECT_FALSE(AskAuthorization(host_.window()));
  EXPECT_EQ(AfterStatement(),
            (std::vector<std::string>{" ", kAbortLine, "[pause]"}));
}

TEST_F(AuthorizationTest, DriversLicenceIsStoredUpperCased) {
  store::SetText(State().current_order, order::kSocialSecurityNumber,
                 "123456789");
  host_.Keys("D");
  host_.Line("12345");  // no state code in front
  host_.Line("fl12345");
  EXPECT_TRUE(AskAuthorization(host_.window()));
  const std::string prompt =
      "[print <3>Enter your<9> DL Number<3> preceded by the 2 letter State "
      "abbreviation : <9>]";
  EXPECT_EQ(AfterStatement(),
            (std::vector<std::string>{
                " ", prompt, "[input 28]", " ",
                "<4>Invalid State Code in DL Number, Please Re-enter<9>",
                "[gone?]", " ", prompt, "[input 28]", "[gone?]"}));
  EXPECT_EQ(Field(order::kLicenceNumber), "FL12345");
  // The other number keeps what it held.
  EXPECT_EQ(Field(order::kSocialSecurityNumber), "123456789");
}

TEST_F(AuthorizationTest, SocialSecurityNumberIsStoredAsTyped) {
  store::SetText(State().current_order, order::kLicenceNumber, "FL999");
  host_.Keys("S");
  host_.Line("12345678");
  host_.Line("123456789");
  EXPECT_TRUE(AskAuthorization(host_.window()));
  const std::string prompt =
      "[print <3>Enter your<9> Social Security Number<3> : <9>]";
  EXPECT_EQ(AfterStatement(),
            (std::vector<std::string>{
                " ", prompt, "[input 9]", " ",
                "<4>Social Security Number is to Short, Please Re-Enter<9>",
                "[gone?]", " ", prompt, "[input 9]", "[gone?]"}));
  EXPECT_EQ(Field(order::kSocialSecurityNumber), "123456789");
  EXPECT_EQ(Field(order::kLicenceNumber), "FL999");
}

TEST_F(AuthorizationTest, NumberRefusedSixTimesEndsTheVisit) {
  host_.Keys("S");
  for (int i = 0; i < 6; ++i) host_.Line("1234");
  EXPECT_FALSE(AskAuthorization(host_.window()));
  EXPECT_EQ(Field(order::kSocialSecurityNumber), "");
  EXPECT_EQ(Events(host_).back(), "[pause]");
}

TEST_F(AuthorizationTest, KeyOutsideTheChoiceEndsWithoutFurtherLines) {
  host_.RawReply(host::kCmdGetKey, {'Z', 0});
  EXPECT_FALSE(AskAuthorization(host_.window()));
  EXPECT_TRUE(AfterStatement().empty());
}

}  // namespace
}  // namespace checkout
