#include "checkout/checkout_sequence.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "checkout/visit_state.h"
#include "host/host_commands.h"
#include "tests/support/scripted_host.h"

namespace checkout {
namespace {

using testsupport::ScriptedHost;

class CheckoutScreensTest : public ::testing::Test {
 protected:
  void SetUp() override {
    State() = VisitState{};
    const char* names[] = {"<1>", "<2>", "<3>", "<4>",
                           "<5>", "<7>", "<9>", "<10>"};
    for (int i = 0; i < kColourSlots; ++i) State().colour[i] = names[i];
  }
  ScriptedHost host_;
};

TEST_F(CheckoutScreensTest, PaymentMenuOffersOneMethodAndQuit) {
  host_.Keys("1");
  EXPECT_EQ(ChoosePaymentMethod(host_.window()), 1);

  const auto& commands = host_.commands();
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands.front().number, host::kCmdClearScreen);  // credit header
  std::vector<std::string> expected = {" \r", " \r",
                                       "<1>Select Payment method :<9>\r", " \r",
                                       "<2>1<9>  Paywell Express(tm)\r"};
  for (int i = 0; i < 8; ++i) expected.push_back(" \r");
  expected.push_back(
      "Enter the number of the Payment Method or <9>(<4>Q<9>)uit :");
  auto printed = host_.Printed();
  ASSERT_GE(printed.size(), expected.size());
  printed.erase(printed.begin(), printed.end() - expected.size());
  EXPECT_EQ(printed, expected);
  EXPECT_EQ(host_.CommandsOf(host::kCmdGetKey).at(0).request, "Q1");
  EXPECT_EQ(commands.back().number, host::kCmdGetKey);

  ScriptedHost quit;
  quit.Keys("Q");
  EXPECT_EQ(ChoosePaymentMethod(quit.window()), 0);
}

TEST_F(CheckoutScreensTest, QuitAtThePaymentMenuShowsTheAbortNoticeOnly) {
  host_.Keys("Q");
  RunCheckoutSequence(host_.window());
  auto printed = host_.Printed();
  ASSERT_GE(printed.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(printed.end() - 3, printed.end()),
            (std::vector<std::string>{
                " \r", " \r",
                "Your transaction has been aborted, information will not be "
                "saved.\r"}));
  EXPECT_EQ(host_.commands().back().number, host::kCmdPause);
  EXPECT_TRUE(host_.CommandsOf(host::kCmdShowFile).empty());
  EXPECT_FALSE(host_.ran_dry());
}

TEST_F(CheckoutScreensTest, ThankYouScreen) {
  ShowThankYou(host_.window());
  const auto& commands = host_.commands();
  ASSERT_EQ(commands.size(), 11u);
  EXPECT_EQ(commands.front().number, host::kCmdClearScreen);
  std::vector<std::string> expected(8, " \r");
  expected.push_back(
      "<2>Thank you for using Paywell Express(tm) by Kestrel Clearing "
      "Lines\r");
  EXPECT_EQ(host_.Printed(), expected);
  EXPECT_EQ(commands.back().number, host::kCmdPause);
}

}  // namespace
}  // namespace checkout
