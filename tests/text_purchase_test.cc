// Whole text purchases through HARBEX_MAIN, from the opening screens to the
// closing display file, against a fresh door in a store directory of its
// own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "bank/routing_scramble.h"
#include "host/host_commands.h"
#include "tests/support/scripted_host.h"

namespace {

namespace fs = std::filesystem;

using testsupport::DoorCopy;
using testsupport::RecordedCommand;
using testsupport::ScriptedHost;

constexpr size_t kOrderSize = 375;
constexpr char kRouting[] = "011000015";

// A date `days` from today, as MM-DD-YY.
std::string DateFromToday(int days) {
  std::time_t now = std::time(nullptr);
  std::tm t = *std::localtime(&now);
  t.tm_mday += days;
  t.tm_hour = 12;
  std::mktime(&t);
  char text[48];
  std::snprintf(text, sizeof text, "%02d-%02d-%02d", t.tm_mon + 1, t.tm_mday,
                t.tm_year % 100);
  return text;
}

// Today as the orders file keeps it: the year's last two digits times 1000
// plus the day of the year.
int32_t PackedToday() {
  std::time_t now = std::time(nullptr);
  std::tm t = *std::localtime(&now);
  return (t.tm_year + 1900) % 100 * 1000 + t.tm_yday + 1;
}

std::vector<uint8_t> Concat(const std::vector<std::vector<uint8_t>>& parts) {
  std::vector<uint8_t> all;
  for (const auto& part : parts)
    all.insert(all.end(), part.begin(), part.end());
  return all;
}

void PutText(std::vector<uint8_t>& record, size_t offset,
             const std::string& text) {
  std::memcpy(record.data() + offset, text.data(), text.size());
}

std::vector<std::string> Requests(const ScriptedHost& host, uint16_t number) {
  std::vector<std::string> texts;
  for (const auto& c : host.CommandsOf(number)) texts.push_back(c.request);
  return texts;
}

// Position of the first command of `number` with `request`, or -1.
int IndexOf(const ScriptedHost& host, uint16_t number,
            const std::string& request) {
  const auto& commands = host.commands();
  for (size_t i = 0; i < commands.size(); ++i) {
    if (commands[i].number == number && commands[i].request == request) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

bool Printed(const ScriptedHost& host, const std::string& line) {
  return IndexOf(host, host::kCmdPrint, line + "\r") >= 0;
}

class TextPurchaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(door_.loaded());
    door_.WriteFile("VNDRAC.DAT", testsupport::MakeConfig("OPEN", "CLOSE",
                                                          "MAIN STREET SHOP"));
    door_.WriteFile(
        "VNDRAD.DAT",
        Concat({testsupport::MakeItem("Sticker", 1.50f),
                testsupport::MakeItem("Mug", 4.00f),
                testsupport::MakeItem("Gold Access", 7.25f, 20, 30),
                testsupport::MakeItem("Hat", 3.00f),
                testsupport::MakeItem("Silver Access", 5.00f, 10, 30)}));
    host_.UseVisibleMacros();
    host_.SetUser(DateFromToday(100), 10);
  }

  // The visit up to the end of the questionnaire: continue, items 1 and 3,
  // C and yes, payment method 1, a personal check, not joint, the fields.
  void ScriptUpToPreview() {
    host_.Answers("YYYN");
    host_.Keys("13C1P");
    for (const char* line :
         {"John", "Smith", "12 Main St", "Springfield", "il", "62701",
          "2175550100", "1234", kRouting, "987654321"}) {
      host_.Line(line);
    }
  }

  std::vector<uint8_t> Orders() const { return door_.ReadFile("VNDRAU.DAT"); }

  // The credit line, as the credit header showed it between its colours.
  std::string CreditLine() const {
    for (const std::string& text : host_.Printed()) {
      if (text.rfind("<5>", 0) == 0 && text.size() > 7) {
        return text.substr(3, text.size() - 3 - 4);  // "<9>\r"
      }
    }
    return "";
  }

  DoorCopy door_;
  ScriptedHost host_;
};

TEST_F(TextPurchaseTest, WholePurchaseStoresCompletesAndSendsTheReceipt) {
  ScriptUpToPreview();
  host_.Keys("BXDY");  // correct the first name, continue, licence, yes
  host_.Line("Jon");
  host_.Line("il1234567");
  host_.Answers("Y");  // a receipt
  host_.Keys("Z");
  const int32_t today_before = PackedToday();
  door_.Main(host_.window());
  const int32_t today_after = PackedToday();
  EXPECT_FALSE(host_.ran_dry());

  // Exactly one record, every byte where it belongs.
  const std::vector<uint8_t> orders = Orders();
  ASSERT_EQ(orders.size(), kOrderSize);
  int32_t date = 0;
  std::memcpy(&date, orders.data() + 1, 4);  // little-endian host
  EXPECT_TRUE(date == today_before || date == today_after) << date;
  std::vector<uint8_t> expected(kOrderSize, 0);
  std::memcpy(expected.data() + 1, &date, 4);
  PutText(expected, 51, "JON");
  PutText(expected, 72, "SMITH");
  PutText(expected, 135, "12 MAIN ST");
  PutText(expected, 176, "SPRINGFIELD");
  PutText(expected, 207, "IL");
  PutText(expected, 210, "62701");
  PutText(expected, 216, "987654321");
  const std::string scrambled = bank::EncryptRouting(kRouting);
  ASSERT_EQ(scrambled.size(), 9u);
  EXPECT_NE(scrambled, kRouting);
  PutText(expected, 235, scrambled);
  PutText(expected, 245, "1234");
  PutText(expected, 252, "2175550100");
  PutText(expected, 274, "IL1234567");
  const float amount = 8.75f;
  std::memcpy(expected.data() + 303, &amount, 4);
  expected[307] = 1;  // item 1
  expected[309] = 1;  // item 3
  for (size_t i = 0; i < kOrderSize; ++i) {
    EXPECT_EQ(orders[i], expected[i]) << "byte " << i;
  }

  // Gold Access carries level 20 and 30 days, on from the later expiry.
  const std::string new_expiry = DateFromToday(130);
  EXPECT_EQ(host_.UserLevel(), 20);
  EXPECT_EQ(host_.UserExpiry(), new_expiry);

  EXPECT_EQ(Requests(host_, host::kCmdMessageBegin),
            std::vector<std::string>{"VENDORIA~SYSOP~PURCHASE~16~0~Y"});
  const std::vector<std::string> message = {
      "The Following order was Placed on-line through Vendoria",
      " ",
      "",
      "JON SMITH",
      "12 MAIN ST",
      "SPRINGFIELD, IL 62701",
      "2175550100",
      " ",
      "Sticker" + std::string(59, ' ') + "$    1.50",
      "Gold Access" + std::string(55, ' ') + "$    7.25",
      " ",
      "The Total is : " + std::string(50, ' ') + "$    8.75",
      " ",
      "User Level Upgraded to : 20 with an Expiration date of : " + new_expiry,
      " ",
      CreditLine(),
  };
  EXPECT_FALSE(CreditLine().empty());
  EXPECT_EQ(Requests(host_, host::kCmdMessageLine), message);
  EXPECT_GE(
      IndexOf(host_, host::kCmdSetActivity, "Purchase of $    8.75 was made!"),
      0);

  // The receipt: this process's own file, sent by Zmodem.
  const std::string receipt_path =
      door_.dir() + "receipts/" + std::to_string(getpid()) + "/VNDRCPT.TXT";
  EXPECT_EQ(Requests(host_, host::kCmdSendFile),
            std::vector<std::string>{"1~" + receipt_path});
  const std::vector<std::string> receipt = {
      "Thank you,  JON SMITH for your purchase.",
      "",
      "Here is a list of the item(s) you purchased and the total:",
      "",
      "  Sticker" + std::string(59, ' ') + "$    1.50",
      "  Gold Access" + std::string(55, ' ') + "$    7.25",
      "",
      "Your total is: " + std::string(51, ' ') + "   $    8.75",
      "",
      "",
      "Again thanks for your purchase!!!",
      "",
      "If you have any questions regarding this transaction, Please contact "
      "your sysop.",
      "",
  };
  std::string receipt_bytes;
  for (const auto& line : receipt) receipt_bytes += line + "\r\n";
  std::vector<uint8_t> file;
  ASSERT_TRUE(fs::exists(receipt_path));
  file =
      door_.ReadFile("receipts/" + std::to_string(getpid()) + "/VNDRCPT.TXT");
  EXPECT_EQ(std::string(file.begin(), file.end()), receipt_bytes);
  EXPECT_FALSE(fs::exists(door_.Path("VNDRCPT.TXT")));

  // Completion, thank-you, receipt, closing display file, in that order.
  const int message_end = IndexOf(host_, host::kCmdMessageEnd, "");
  const int thank_you = IndexOf(
      host_, host::kCmdPrint,
      "<2>Thank you for using Paywell Express(tm) by Kestrel Clearing Lines\r");
  const int receipt_question = IndexOf(
      host_, host::kCmdAskYesNo, "YWould you like to Download a Receipt?");
  const int sent = IndexOf(host_, host::kCmdSendFile, "1~" + receipt_path);
  const int closing = IndexOf(host_, host::kCmdShowFile, "CLOSEC");
  EXPECT_GE(message_end, 0);
  EXPECT_LT(message_end, thank_you);
  EXPECT_LT(thank_you, receipt_question);
  EXPECT_LT(receipt_question, sent);
  EXPECT_LT(sent, closing);
  EXPECT_EQ(host_.commands().back().number, host::kCmdPause);
  EXPECT_EQ(host_.commands().size(), static_cast<size_t>(closing) + 2);
}

// Under a umask that takes nothing away, what the door makes in the store
// is still its owner's alone.
TEST_F(TextPurchaseTest,
       StoreFilesAndReceiptDirectoriesAreOwnerOnlyUnderUmask0) {
  ScriptUpToPreview();
  host_.Keys("XDY");
  host_.Line("il1234567");
  host_.Answers("Y");
  host_.Keys("Z");
  const mode_t old_mask = umask(0);
  door_.Main(host_.window());
  umask(old_mask);
  ASSERT_FALSE(host_.ran_dry());
  ASSERT_EQ(Requests(host_, host::kCmdSendFile).size(), 1u);
  const std::string own = "receipts/" + std::to_string(getpid());
  const std::pair<std::string, mode_t> made[] = {
      {"receipts", 0700},
      {own, 0700},
      {own + "/VNDRCPT.TXT", 0600},
      {"VNDRAU.DAT", 0600},
  };
  for (const auto& [name, mode] : made) {
    SCOPED_TRACE(name);
    struct stat st;
    ASSERT_EQ(lstat(door_.Path(name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
  }
}

TEST_F(TextPurchaseTest, PathsThatEndBeforeYesStoreNothing) {
  struct Case {
    const char* why;
    bool questionnaire;  // the script runs through the questionnaire
    const char* keys;    // the keys after it
  } cases[] = {
      {"Q at the payment menu", false, "13CQ"},
      {"A at the final question", true, "XDA"},
      {"N at the final question, then Q at the check", true, "XDNQ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    DoorCopy door;
    ASSERT_TRUE(door.loaded());
    door.WriteFile("VNDRAC.DAT", testsupport::MakeConfig("OPEN", "CLOSE"));
    door.WriteFile(
        "VNDRAD.DAT",
        Concat({testsupport::MakeItem("Sticker", 1.50f),
                testsupport::MakeItem("Mug", 4.00f),
                testsupport::MakeItem("Gold Access", 7.25f, 20, 30)}));
    ScriptedHost host;
    host.UseVisibleMacros();
    host.SetUser("12-20-95", 10);
    if (!c.questionnaire) {
      host.Answers("YY");
    } else {
      host.Answers("YYYN");
      host.Keys("13C1P");
      for (const char* line :
           {"John", "Smith", "12 Main St", "Springfield", "il", "62701",
            "2175550100", "1234", kRouting, "987654321", "il1234567"}) {
        host.Line(line);
      }
    }
    host.Keys(c.keys);
    door.Main(host.window());
    EXPECT_FALSE(host.ran_dry());
    EXPECT_TRUE(door.ReadFile("VNDRAU.DAT").empty());
    EXPECT_TRUE(host.CommandsOf(host::kCmdMessageBegin).empty());
    EXPECT_EQ(host.UserLevel(), 10);
    const auto printed = host.Printed();
    ASSERT_FALSE(printed.empty());
    EXPECT_EQ(printed.back(),
              "Your transaction has been aborted, information will not be "
              "saved.\r");
    EXPECT_EQ(host.commands().back().number, host::kCmdPause);
    EXPECT_TRUE(host.CommandsOf(host::kCmdSendFile).empty());
  }
}

TEST_F(TextPurchaseTest, NoAtTheFinalQuestionShowsTheCheckAndStatementAgain) {
  ScriptUpToPreview();
  host_.Keys("XDNXSY");  // licence, N, then the social security number, Y
  host_.Line("il1234567");
  host_.Line("123456789");
  host_.Answers("N");  // no receipt
  door_.Main(host_.window());
  EXPECT_FALSE(host_.ran_dry());
  const std::string final_question =
      "Have you completed all of the questions completely and accurately\r";
  EXPECT_EQ(host_.CommandsOf(host::kCmdGetKey).size(), 5u + 6u);
  int asked = 0;
  for (const auto& text : host_.Printed()) asked += text == final_question;
  EXPECT_EQ(asked, 2);
  // Both numbers end up in the one stored record.
  const auto orders = Orders();
  ASSERT_EQ(orders.size(), kOrderSize);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&orders[264])),
            "123456789");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&orders[274])),
            "IL1234567");
}

TEST_F(TextPurchaseTest, AnOrderThatCannotBeSavedCompletesNothing) {
  // A directory where the orders file belongs: no open can write it, even
  // for root.
  fs::create_directory(door_.Path("VNDRAU.DAT"));
  ScriptUpToPreview();
  host_.Keys("XDY");
  host_.Line("il1234567");
  door_.Main(host_.window());
  EXPECT_FALSE(host_.ran_dry());

  EXPECT_TRUE(host_.CommandsOf(host::kCmdUserRecord).empty());
  EXPECT_TRUE(host_.CommandsOf(host::kCmdMessageBegin).empty());
  EXPECT_EQ(host_.UserLevel(), 10);
  const auto printed = host_.Printed();
  ASSERT_GE(printed.size(), 2u);
  EXPECT_EQ(printed[printed.size() - 2], " \r");
  EXPECT_EQ(
      printed.back(),
      "<4>Your order could not be saved, please contact your sysop.<9>\r");
  EXPECT_EQ(host_.commands().back().number, host::kCmdPause);
  EXPECT_FALSE(Printed(host_,
                       "<2>Thank you for using Paywell Express(tm) by "
                       "Kestrel Clearing Lines"));
  EXPECT_EQ(IndexOf(host_, host::kCmdAskYesNo,
                    "YWould you like to Download a Receipt?"),
            -1);
}

// Answers the final question with a key it never offered, as a broken host
// might; everything else goes to the scripted host.
intptr_t OddFinalKey(void* context, HostWindow, uint32_t message,
                     uintptr_t wparam, intptr_t lparam) {
  auto* host = static_cast<ScriptedHost*>(context);
  char* buffer = reinterpret_cast<char*>(lparam);
  if (message == WINMSG_COMMAND && wparam == host::kCmdGetKey &&
      buffer != nullptr && std::strcmp(buffer, "ANY") == 0) {
    std::strcpy(buffer, "Z");
    return 0;
  }
  return WinMsgSendMessage(host->window(), message, wparam, lparam);
}

TEST_F(TextPurchaseTest, AnUnexpectedFinalKeyEndsTheVisitQuietly) {
  ScriptUpToPreview();
  host_.Keys("XD");
  host_.Line("il1234567");
  const HostWindow odd = WinMsgCreateWindow(&OddFinalKey, &host_);
  ASSERT_NE(odd, 0);
  door_.Main(odd);
  WinMsgDestroyWindow(odd);
  EXPECT_FALSE(host_.ran_dry());
  EXPECT_TRUE(Orders().empty());
  EXPECT_EQ(host_.commands().back().request, "(Y)es (N)o (A)bort ");
  EXPECT_TRUE(host_.CommandsOf(host::kCmdShowFile).size() == 1);  // opening
}

}  // namespace
