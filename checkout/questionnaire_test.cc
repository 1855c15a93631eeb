#include "checkout/questionnaire.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "checkout/screens.h"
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
    switch (cmd.number) {
      case host::kCmdPrint:
        if (!r.empty() && r.back() == '\r') {
          out.push_back(r.substr(0, r.size() - 1));
        } else {
          out.push_back("[print " + r + "]");
        }
        break;
      case host::kCmdInputLine:
        out.push_back("[input " + r + "]");
        break;
      case host::kCmdCallerGone:
        out.push_back("[gone?]");
        break;
      case host::kCmdGetKey:
        out.push_back("[key " + r + "]");
        break;
      case host::kCmdAskYesNo:
        out.push_back("[ask " + r + "]");
        break;
      case host::kCmdPause:
        out.push_back("[pause]");
        break;
      case host::kCmdClearScreen:
        out.push_back("[clear]");
        break;
      default:
        out.push_back("[cmd " + std::to_string(cmd.number) + "]");
    }
  }
  return out;
}

// The maximum lengths of the input lines asked, in order: which fields
// were asked.
std::vector<std::string> InputLengths(const ScriptedHost& host) {
  std::vector<std::string> out;
  for (const auto& cmd : host.CommandsOf(host::kCmdInputLine)) {
    out.push_back(cmd.request);
  }
  return out;
}

std::vector<std::string> Prompts(const ScriptedHost& host) {
  std::vector<std::string> out;
  for (const auto& cmd : host.CommandsOf(host::kCmdPrint)) {
    const std::string& r = cmd.request;
    if (r.find("Enter ") != std::string::npos && r.back() != '\r') {
      out.push_back(r);
    }
  }
  return out;
}

std::string Field(store::Field f) {
  return store::GetText(State().current_order, f);
}

int Count(const std::vector<std::string>& v, const std::string& s) {
  return static_cast<int>(std::count(v.begin(), v.end(), s));
}

class QuestionnaireTest : public ::testing::Test {
 protected:
  void SetUp() override {
    State() = {};
    State().colour = {"<1>", "<2>", "<3>", "<4>", "<5>", "<7>", "<9>", "<10>"};
  }
  // Answers for fields 2, 3 and 6 to 13, in the order they are asked.
  void PersonalAnswers(bool joint) {
    host_.Line("jo");
    host_.Line("smith");
    if (joint) {
      host_.Line("ann");
      host_.Line("smith");
    }
    host_.Line("1 main st");
    host_.Line("ely");
    host_.Line("fl");
    host_.Line("32101");
    host_.Line("5550132468");
    host_.Line("1234");
    host_.Line("011000015");
    host_.Line("9876543");
  }
  ScriptedHost host_;
  HostWindow w() const { return host_.window(); }
};

const char kFirstPrompt[] =
    "<3>Enter your<9> First Name<3> as it appears on your account : <9>";

// Prompts of fields 2 and 3 and 6 to 13, as asked for a personal check
// without joint account.
const std::vector<std::string> kPersonalPrompts = {
    kFirstPrompt,
    "<3>Enter your<9> Last Name<3> as it appears on your account : <9>",
    "<3>Enter your<9> Street Address<3> : <9>",
    "<3>Enter your<9> City<3> : <9>",
    "<3>Enter your<9> State<3> : <9>",
    "<3>Enter your<9> Zip Code<3> : <9>",
    "<3>Enter your daytime<9> Phone Number<3> : <9>",
    "<3>Enter the <9>Check Number<3> that you will be using : <9>",
    "<3>Enter the <9>Routing Number<3> that is on your check : <9>",
    "<3>Enter your <9>Checking Account Number<3> that you will be using : <9>",
};

TEST_F(QuestionnaireTest, PersonalCheckWithoutJointAccount) {
  host_.Answers("YN");
  host_.Keys("P");
  PersonalAnswers(/*joint=*/false);
  ASSERT_TRUE(RunCheckQuestionnaire(w()));
  EXPECT_FALSE(host_.ran_dry());

  EXPECT_EQ(Prompts(host_), kPersonalPrompts);
  EXPECT_EQ(InputLengths(host_),
            (std::vector<std::string>{"20", "20", "40", "30", "2", "5", "10",
                                      "6", "9", "18"}));
  const auto questions = host_.CommandsOf(host::kCmdAskYesNo);
  ASSERT_EQ(questions.size(), 2u);
  EXPECT_EQ(questions[0].request,
            "YDo you wish to make a purchase using your checking account?");
  EXPECT_EQ(questions[1].request, "YIs this a Joint Account?");
  // After the welcome: a fresh credit header, two blank lines, the check
  // type, the joint account, the first field.
  const auto events = Events(host_);
  const auto second_clear =
      std::find(events.begin() + 1, events.end(), "[clear]");
  ASSERT_EQ(events.front(), "[clear]");
  ASSERT_GE(events.end() - second_clear, 10);
  EXPECT_EQ(std::vector<std::string>(second_clear, second_clear + 10),
            (std::vector<std::string>{
                "[clear]",
                std::string("<5>") + CreditLine() + "<9>",
                " ",
                " ",
                "[print Will you be using a (<3>P<9>)ersonal or "
                "(<3>B<9>)usiness check?]",
                "[key PB]",
                " ",
                "[ask YIs this a Joint Account?]",
                " ",
                std::string("[print ") + kFirstPrompt + "]",
            }));

  EXPECT_FALSE(State().business_check);
  EXPECT_FALSE(State().joint_account);
  EXPECT_EQ(Field(order::kCompany), "");
  EXPECT_EQ(Field(order::kFirstName), "JO");
  EXPECT_EQ(Field(order::kLastName), "SMITH");
  EXPECT_EQ(Field(order::kJointFirstName), "");
  EXPECT_EQ(Field(order::kJointLastName), "");
  EXPECT_EQ(Field(order::kStreet), "1 MAIN ST");
  EXPECT_EQ(Field(order::kCity), "ELY");
  EXPECT_EQ(Field(order::kState), "FL");
  EXPECT_EQ(Field(order::kZip), "32101");
  EXPECT_EQ(Field(order::kPhone), "5550132468");
  EXPECT_EQ(Field(order::kCheckNumber), "1234");
  EXPECT_EQ(Field(order::kRoutingNumber), "011000015");
  EXPECT_EQ(Field(order::kAccountNumber), "9876543");
}

TEST_F(QuestionnaireTest, PersonalJointCheckAsksTheJointNames) {
  host_.Answers("YY");
  host_.Keys("P");
  PersonalAnswers(/*joint=*/true);
  ASSERT_TRUE(RunCheckQuestionnaire(w()));

  std::vector<std::string> expected = kPersonalPrompts;
  expected.insert(
      expected.begin() + 2,
      {"<3>Enter the <9> Joint First Name<3> as it appears on your account : "
       "<9>",
       "<3>Enter your<9> Joint Last Name<3> as it appears on your account : "
       "<9>"});
  EXPECT_EQ(Prompts(host_), expected);
  EXPECT_TRUE(State().joint_account);
  EXPECT_EQ(Field(order::kJointFirstName), "ANN");
  EXPECT_EQ(Field(order::kJointLastName), "SMITH");
  EXPECT_EQ(Field(order::kCompany), "");
}

TEST_F(QuestionnaireTest, BusinessCheckAsksTheCompanyAndNoJointQuestion) {
  host_.Answers("Y");
  host_.Keys("B");
  host_.Line("acme widgets");
  PersonalAnswers(/*joint=*/false);
  ASSERT_TRUE(RunCheckQuestionnaire(w()));

  std::vector<std::string> expected = kPersonalPrompts;
  expected.insert(expected.begin(), "<3>Enter your <9>Company Name<3> : ");
  EXPECT_EQ(Prompts(host_), expected);
  EXPECT_EQ(host_.CommandsOf(host::kCmdAskYesNo).size(), 1u);
  EXPECT_TRUE(State().business_check);
  EXPECT_FALSE(State().joint_account);
  EXPECT_EQ(Field(order::kCompany), "ACME WIDGETS");
}

TEST_F(QuestionnaireTest, FlagsOfAnEarlierRunAreCleared) {
  State().business_check = true;
  State().joint_account = true;
  host_.Answers("YN");
  host_.Keys("P");
  PersonalAnswers(/*joint=*/false);
  ASSERT_TRUE(RunCheckQuestionnaire(w()));
  EXPECT_FALSE(State().business_check);
  EXPECT_FALSE(State().joint_account);
}

TEST_F(QuestionnaireTest, WelcomeScreenAndItsQuestion) {
  host_.Answers("Y");
  EXPECT_TRUE(ShowPaymentWelcome(w()));
  const std::vector<std::string> expected = {
      " ",
      " ",
      " ",
      "Welcome to KCL Paywell Express(tm) by Kestrel Clearing Lines, Corp.",
      "                        KCL PH: (555) 013-2468",
      " ",
      "<4>          ALL INFORMATION IS VERIFIED ONLINE BY KCL<9>",
      " ",
      "     Please answer all questions completely and accurately.",
      " ",
      "<4>          CHECK FRAUD IS A FELONY PUNISHABLE BY LAW<9>",
      " ",
      "     Do Not Continue if you do not own a checking account, or if you do",
      "     not have the available funds in your account to cover this "
      "transaction",
      " ",
      " ",
      "[ask YDo you wish to make a purchase using your checking account?]",
  };
  EXPECT_EQ(Events(host_), expected);
}

TEST_F(QuestionnaireTest, DecliningTheWelcomeAsksNoField) {
  host_.Answers("N");
  host_.Keys("P");
  EXPECT_FALSE(RunCheckQuestionnaire(w()));
  EXPECT_TRUE(host_.CommandsOf(host::kCmdInputLine).empty());
  EXPECT_TRUE(host_.CommandsOf(host::kCmdGetKey).empty());
  const auto events = Events(host_);
  ASSERT_GE(events.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(events.end() - 5, events.end()),
            (std::vector<std::string>{
                "[ask YDo you wish to make a purchase using your checking "
                "account?]",
                " ", " ",
                "Your transaction has been aborted, information will not be "
                "saved.",
                "[pause]"}));
}

TEST_F(QuestionnaireTest,
       FailedFieldEndsTheQuestionnaireAndKeepsEarlierAnswers) {
  host_.Answers("YN");
  host_.Keys("P");
  host_.Line("jo");
  for (int i = 0; i < 6; ++i) host_.Line("x");  // the last name, refused
  EXPECT_FALSE(RunCheckQuestionnaire(w()));
  EXPECT_EQ(InputLengths(host_).size(), 7u);
  EXPECT_EQ(Field(order::kFirstName), "JO");
  EXPECT_EQ(Field(order::kLastName), "");
  EXPECT_EQ(Events(host_).back(), "[pause]");
}

// One attempt as the transcript shows it: blank line, prompt, input.
std::vector<std::string> Attempt(const std::string& prompt, const char* max) {
  return {" ", "[print " + prompt + "]", std::string("[input ") + max + "]"};
}

const char kZipPrompt[] = "<3>Enter your<9> Zip Code<3> : <9>";

TEST_F(QuestionnaireTest, FieldAcceptedAtTheSixthAttempt) {
  // Refused by the rule (with its message) and silently for one character.
  for (const char* bad : {"321", "3210A", "3", "", "abcde"}) host_.Line(bad);
  host_.Line("32101");
  ASSERT_TRUE(AskDraftField(w(), 9));
  EXPECT_EQ(Field(order::kZip), "32101");

  std::vector<std::string> expected;
  auto add = [&](std::vector<std::string> part) {
    expected.insert(expected.end(), part.begin(), part.end());
  };
  const std::string kShort = "<4>Zip Code must at least 5 digits<9>";
  const std::string kDigits = "<4>Zip Code must contain numeric values<9>";
  for (const std::string& message :
       {kShort, kDigits, kShort, kShort, kDigits}) {
    add(Attempt(kZipPrompt, "5"));
    add({" ", message, "[gone?]"});
  }
  add(Attempt(kZipPrompt, "5"));
  add({"[gone?]"});
  EXPECT_EQ(Events(host_), expected);
}

TEST_F(QuestionnaireTest, OneCharacterIsRefusedWithoutMessage) {
  host_.Line("x");
  host_.Line("1 main");
  ASSERT_TRUE(AskDraftField(w(), 6));
  const std::string prompt = "<3>Enter your<9> Street Address<3> : <9>";
  std::vector<std::string> expected = Attempt(prompt, "40");
  expected.push_back("[gone?]");
  for (const auto& e : Attempt(prompt, "40")) expected.push_back(e);
  expected.push_back("[gone?]");
  EXPECT_EQ(Events(host_), expected);
  EXPECT_EQ(Field(order::kStreet), "1 MAIN");
}

TEST_F(QuestionnaireTest, SixRefusalsEndTheFieldWithTheMistakesLines) {
  store::SetText(State().current_order, order::kZip, "11111");
  for (int i = 0; i < 6; ++i) host_.Line("321");
  EXPECT_FALSE(AskDraftField(w(), 9));
  EXPECT_EQ(Field(order::kZip), "11111");
  EXPECT_EQ(InputLengths(host_).size(), 6u);
  const auto events = Events(host_);
  ASSERT_GE(events.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(events.end() - 5, events.end()),
            (std::vector<std::string>{
                "[gone?]",
                "You have made to many mistakes!!! Ending Vendoria",
                " ",
                "Your transaction has been aborted, information will not be "
                "saved.",
                "[pause]",
            }));
}

TEST_F(QuestionnaireTest, CallerWhoDropsAfterAValidAnswerStoresNothing) {
  host_.GoneAfter(0);
  host_.Line("32101");
  std::string answer = "untouched";
  EXPECT_FALSE(AskWithRetries(w(), kZipPrompt, 5, 5, &answer));
  EXPECT_EQ(answer, "untouched");
  EXPECT_EQ(Events(host_).back(), "[gone?]");

  host_.ClearLog();
  host_.Line("32101");
  EXPECT_FALSE(AskDraftField(w(), 9));
  EXPECT_EQ(Field(order::kZip), "");
  EXPECT_EQ(Events(host_).back(), "[gone?]");
}

TEST_F(QuestionnaireTest, RoutingAndAccountPreamblesArePrintedOnce) {
  store::SetText(State().current_order, order::kCheckNumber, "1234");
  host_.Line("0110");
  host_.Line("011000016");
  host_.Line("011000015");
  host_.Line("1234567");
  host_.Line("9876543");
  ASSERT_TRUE(AskDraftField(w(), 12));
  ASSERT_TRUE(AskDraftField(w(), 13));

  const std::string routing_hint =
      "<7>The Routing Number is located on the bottom of your check";
  const std::string account_hint =
      "<7>Your Checking Account number is located on the bottom of your "
      "check also";
  const auto events = Events(host_);
  EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + 4),
            (std::vector<std::string>{
                " ", routing_hint,
                "in between two symbols that look like <9>\xDE\x7C\x20", " "}));
  EXPECT_EQ(Count(events, routing_hint), 1);
  EXPECT_EQ(Count(events, account_hint), 1);
  const auto account = std::find(events.begin(), events.end(), account_hint);
  ASSERT_NE(account, events.end());
  EXPECT_EQ(*(account - 1), " ");
  EXPECT_EQ(*(account - 2), "[gone?]");
  EXPECT_EQ(Field(order::kRoutingNumber), "011000015");
  EXPECT_EQ(Field(order::kAccountNumber), "9876543");
}

TEST_F(QuestionnaireTest, AccountIsTestedAgainstTheCheckNumberStoredThen) {
  store::SetText(State().current_order, order::kCheckNumber, "98");
  host_.Line("9876543");  // begins with 98: refused
  host_.Line("5555555");
  ASSERT_TRUE(AskDraftField(w(), 13));
  EXPECT_EQ(Count(Events(host_),
                  "<4>The check number should not be part of your Account "
                  "Number<9>"),
            1);
  // A later check number is not tested against the stored account.
  host_.Line("5555");
  ASSERT_TRUE(AskDraftField(w(), 11));
  EXPECT_EQ(Field(order::kCheckNumber), "5555");
  EXPECT_EQ(Field(order::kAccountNumber), "5555555");
}

TEST_F(QuestionnaireTest, AnswersAreStoredUpperCasedOrAsTyped) {
  struct Case {
    DraftField field;
    const char* typed;
    store::Field stored_in;
    const char* stored;
  };
  const Case cases[] = {
      {8, "fl", order::kState, "FL"},
      {2, "jo\x82l o'neil", order::kFirstName, "JO\x82L O'NEIL"},  // a-z only
      {6, "12b baker st", order::kStreet, "12B BAKER ST"},
      {14, "fl12345x", order::kLicenceNumber, "FL12345X"},
      {13, "ab-cd-ef", order::kAccountNumber, "ab-cd-ef"},  // as typed
      {15, "123456789", order::kSocialSecurityNumber, "123456789"},
  };
  store::SetText(State().current_order, order::kCheckNumber, "77");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    host_.Line(c.typed);
    ASSERT_TRUE(AskDraftField(w(), c.field));
    EXPECT_EQ(Field(c.stored_in), c.stored);
  }
}

TEST_F(QuestionnaireTest, OverlongHostRepliesAreCutToTheField) {
  struct Case {
    DraftField field;
    std::string reply;
    store::Field stored_in;
    std::string stored;
  };
  const Case cases[] = {
      {7, "ely" + std::string(60, 'x'), order::kCity,
       "ELY" + std::string(27, 'X')},
      {8, "flx", order::kState, "FL"},
      {9, "321019999", order::kZip, "32101"},
      {10, "555013246812345", order::kPhone, "5550132468"},
      {11, "12345678", order::kCheckNumber, "123456"},
      {1, std::string(300, 'a'), order::kCompany, std::string(40, 'A')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    State().current_order.fill(0xEE);
    store::OrderRecord before = State().current_order;
    host_.Line(c.reply);
    ASSERT_TRUE(AskDraftField(w(), c.field));
    EXPECT_EQ(Field(c.stored_in), c.stored);
    // Nothing outside the field changed, and its bytes after the text are
    // zero.
    const auto& after = State().current_order;
    for (size_t i = 0; i < after.size(); ++i) {
      if (i >= c.stored_in.offset && i < c.stored_in.end()) {
        if (i >= c.stored_in.offset + c.stored.size()) {
          EXPECT_EQ(after[i], 0) << "offset " << i;
        }
      } else {
        EXPECT_EQ(after[i], before[i]) << "offset " << i;
      }
    }
  }
}

}  // namespace
}  // namespace checkout
