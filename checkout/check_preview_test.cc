#include "checkout/check_preview.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "checkout/visit_state.h"
#include "host/host_commands.h"
#include "platform/platform.h"
#include "store/records.h"
#include "tests/support/scripted_host.h"

namespace checkout {
namespace {

namespace order = store::order;
using testsupport::ScriptedHost;

const std::string kCheckColours = "\x1B[0;30;46m";
const std::string kShadowColours = "\x1B[1;37;40m";

void ReplaceAll(std::string& s, const std::string& from,
                const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos;
       at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

// A printed line made readable: the colour sequences as {CK} and {SH}, a
// bare escape byte as {E}, the code page 437 characters of the picture as
// their Unicode forms (UTF-8), any other byte above 127 as {xNN}.
std::string Readable(const std::string& raw) {
  std::string s = raw;
  ReplaceAll(s, kCheckColours, "{CK}");
  ReplaceAll(s, kShadowColours, "{SH}");
  std::string out;
  for (unsigned char c : s) {
    switch (c) {
      case 0x1B:
        out += "{E}";
        break;
      case 0xC9:
        out += "╔";
        break;
      case 0xCD:
        out += "═";
        break;
      case 0xBB:
        out += "╗";
        break;
      case 0xBA:
        out += "║";
        break;
      case 0xC7:
        out += "╟";
        break;
      case 0xC4:
        out += "─";
        break;
      case 0xB6:
        out += "╢";
        break;
      case 0xC8:
        out += "╚";
        break;
      case 0xBC:
        out += "╝";
        break;
      case 0xB1:
        out += "▒";
        break;
      case 0xDE:
        out += "▐";
        break;
      case 0xFE:
        out += "■";
        break;
      default:
        if (c >= 0x80) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "{x%02X}", c);
          out += hex;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

// The printed lines (carriage returns removed), raw.
std::vector<std::string> RawLines(const ScriptedHost& host) {
  std::vector<std::string> out;
  for (const auto& cmd : host.CommandsOf(host::kCmdPrint)) {
    std::string r = cmd.request;
    if (!r.empty() && r.back() == '\r') {
      r.pop_back();
      out.push_back(r);
    }
  }
  return out;
}

std::vector<std::string> ReadableLines(const ScriptedHost& host) {
  std::vector<std::string> out;
  for (const std::string& line : RawLines(host)) out.push_back(Readable(line));
  return out;
}

// The columns a line takes on a terminal: colour sequences, bare escape
// bytes and the colour slot texts take none; every other byte one.
size_t Columns(std::string line) {
  ReplaceAll(line, kCheckColours, "");
  ReplaceAll(line, kShadowColours, "");
  for (const char* slot : {"<4>", "<7>", "<9>"}) ReplaceAll(line, slot, "");
  line.erase(std::remove(line.begin(), line.end(), '\x1B'), line.end());
  return line.size();
}

std::string S(int n) { return std::string(n, ' '); }
std::string Rep(int n, const std::string& c) {
  std::string out;
  for (int i = 0; i < n; ++i) out += c;
  return out;
}

class CheckPreviewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    State() = {};
    State().colour = {"<1>", "<2>", "<3>", "<4>", "<5>", "<7>", "<9>", "<10>"};
    platform::SetTodayForTesting(platform::Date{2026, 3, 5});
  }
  void TearDown() override { platform::SetTodayForTesting(std::nullopt); }

  static void Set(store::Field f, const std::string& text) {
    store::SetText(State().current_order, f, text);
  }
  // A personal check without joint account: the joint names stay empty.
  static void FillOrder() {
    Set(order::kCompany, "ACME WIDGETS");
    Set(order::kFirstName, "JO");
    Set(order::kLastName, "SMITH");
    Set(order::kStreet, "1 MAIN ST");
    Set(order::kCity, "ELY");
    Set(order::kState, "FL");
    Set(order::kZip, "32101");
    Set(order::kPhone, "5550132468");
    Set(order::kCheckNumber, "1234");
    Set(order::kRoutingNumber, "011000015");
    Set(order::kAccountNumber, "9876543");
    store::SetFloat(State().current_order, order::kAmount, 12.5f);
    store::SetText(State().config, store::config::kPayeeName,
                   "VENDORIA SUPPLY");
  }
  ScriptedHost host_;
  HostWindow w() const { return host_.window(); }
};

// The filled order in the colour variant.
std::vector<std::string> ColourPicture() {
  const std::string rule = "{CK}╟" + Rep(75, "─") + "╢{SH}▒";
  return {
      "{CK}╔" + Rep(75, "═") + "╗{SH}",
      "{CK}║  <4>A. {CK}ACME WIDGETS" + S(28) + S(17) + "<4>K. {CK}1234  " +
          S(4) + "║{SH}▒",
      "{CK}║  <4>B. {CK}JO" + S(18) + "<4>  C. {CK}SMITH" + S(15) +
          "          Date: 03/05/26 ║{SH}▒",
      "{CK}║  <4>D. {CK}" + S(20) + "<4>  E. {CK}" + S(20) + S(25) + "║{SH}▒",
      "{CK}║  <4>F. {CK}1 MAIN ST" + S(31) + S(30) + "║{SH}▒",
      "{CK}║  <4>G. {CK}ELY" + S(27) + "<4>  H. {CK}FL<4>   I. {CK}32101" +
          S(22) + "║{SH}▒",
      "{CK}║  <4>J. {CK}5550132468" + S(3) + S(57) + "║{SH}▒",
      rule,
      "{CK}║  Pay To: VENDORIA SUPPLY" + S(25) + "    Amount:  $12.50" + S(3) +
          S(3) + "║{SH}▒",
      "{CK}║" + S(9) + Rep(44, "─") + S(22) + "║{SH}▒",
      "{CK}║  Exactly:" + S(56) + "Dollars  ║{SH}▒",
      "{CK}║" + S(10) + Rep(56, "─") + S(9) + "║{SH}▒",
      rule,
      "{CK}║   <4>L.  {CK}▐| 011000015 ▐|" + S(8) + "<4>M.  {CK}9876543" +
          S(11) + " ║■" + S(20) + "║{SH}▒",
      "{CK}╚" + Rep(75, "═") + "╝{SH}▒",
      " " + Rep(77, "▒"),
      " ",
  };
}

TEST_F(CheckPreviewTest, ColourPictureOfAFilledOrder) {
  FillOrder();
  ShowCheckPreview(w());
  ASSERT_GE(host_.commands().size(), 2u);
  EXPECT_EQ(host_.commands()[0].number, host::kCmdClearScreen);
  EXPECT_EQ(host_.commands()[1].number, host::kCmdTerminalMode);
  EXPECT_EQ(ReadableLines(host_), ColourPicture());
}

TEST_F(CheckPreviewTest, MonoPictureUsesBareEscapes) {
  FillOrder();
  host_.SetTerminalMode('M');
  ShowCheckPreview(w());
  // Every CK and SH becomes a bare escape byte, except that the first
  // three lines have no SH at all.
  std::vector<std::string> expected = ColourPicture();
  for (size_t i = 0; i < expected.size(); ++i) {
    ReplaceAll(expected[i], "{CK}", "{E}");
    ReplaceAll(expected[i], "{SH}", i < 3 ? "" : "{E}");
  }
  EXPECT_EQ(ReadableLines(host_), expected);
  for (const std::string& line : RawLines(host_)) {
    EXPECT_EQ(line.find("[0;30;46m"), std::string::npos);
    EXPECT_EQ(line.find("[1;37;40m"), std::string::npos);
  }
}

TEST_F(CheckPreviewTest, BordersAndShadowLineUpOnTheTerminal) {
  FillOrder();
  for (char mode : {'A', 'M'}) {
    SCOPED_TRACE(mode);
    host_.ClearLog();
    host_.SetTerminalMode(mode);
    ShowCheckPreview(w());
    const std::vector<std::string> lines = RawLines(host_);
    ASSERT_EQ(lines.size(), 17u);
    // Both borders and the 75 columns between them: 77 columns.
    EXPECT_EQ(Columns(lines[0]), 77u);
    for (size_t i = 1; i < 15; ++i) {
      SCOPED_TRACE(i + 1);
      // The frame, then the shadow column right of it.
      EXPECT_EQ(Columns(lines[i]), 78u);
      EXPECT_EQ(lines[i].back(), '\xB1');
    }
    // The bottom shadow ends under the shadow column.
    EXPECT_EQ(lines[15].size(), 78u);
  }
}

TEST_F(CheckPreviewTest, EmptyOrderShowsBlanksOfEachFieldsWidth) {
  ShowCheckPreview(w());
  const std::vector<std::string> lines = ReadableLines(host_);
  ASSERT_EQ(lines.size(), 17u);
  EXPECT_EQ(lines[1], "{CK}║  <4>A. {CK}" + S(40) + S(17) + "<4>K. {CK}" +
                          S(6) + S(4) + "║{SH}▒");
  // The state is shown as stored: empty, not padded.
  EXPECT_EQ(lines[5], "{CK}║  <4>G. {CK}" + S(30) +
                          "<4>  H. {CK}<4>   I. {CK}" + S(5) + S(22) +
                          "║{SH}▒");
  EXPECT_EQ(lines[6], "{CK}║  <4>J. {CK}" + S(13) + S(57) + "║{SH}▒");
  EXPECT_EQ(lines[8], "{CK}║  Pay To: " + S(40) + "    Amount:  $0.00" + S(4) +
                          S(3) + "║{SH}▒");
  EXPECT_EQ(lines[13], "{CK}║   <4>L.  {CK}▐| " + S(9) + " ▐|" + S(8) +
                           "<4>M.  {CK}" + S(18) + " ║■" + S(20) + "║{SH}▒");
}

TEST_F(CheckPreviewTest, AmountIsNeverCut) {
  struct Case {
    float amount;
    std::string slot;  // the amount and the blanks before the border
  };
  const Case cases[] = {
      {12.5f, "$12.50" + S(6)},
      {99999.99f, "$99999.99" + S(3)},
      // Longer texts take up the blanks instead of losing digits.
      {123456.78f, "$123456.78" + S(2)},
      {12345678.0f, "$12345678.00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.amount);
    host_.ClearLog();
    store::SetFloat(State().current_order, order::kAmount, c.amount);
    ShowCheckPreview(w());
    const std::vector<std::string> lines = ReadableLines(host_);
    ASSERT_EQ(lines.size(), 17u);
    EXPECT_EQ(lines[8],
              "{CK}║  Pay To: " + S(40) + "    Amount:  " + c.slot + "║{SH}▒");
  }
}

TEST_F(CheckPreviewTest, DateIsReadForEveryDrawing) {
  ShowCheckPreview(w());
  platform::SetTodayForTesting(platform::Date{2027, 12, 31});
  ShowCheckPreview(w());
  const std::vector<std::string> lines = RawLines(host_);
  ASSERT_EQ(lines.size(), 34u);
  EXPECT_NE(lines[2].find("Date: 03/05/26 "), std::string::npos);
  EXPECT_NE(lines[19].find("Date: 12/31/27 "), std::string::npos);
}

TEST(PadOrCutTest, PadsOrCutsToTheWidth) {
  struct Case {
    const char* text;
    int width;
    const char* result;
  };
  const Case cases[] = {
      {"abc", 5, "abc  "}, {"abcdef", 3, "abc"}, {"abc", 3, "abc"},
      {"", 4, "    "},     {"abc", 0, ""},       {"abc", -2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.text << "/" << c.width);
    EXPECT_EQ(PadOrCut(c.text, c.width), c.result);
  }
}

// --- The correction loop ---

const char kChooseLine[] = "<9>Choose a <7>Letter<9> to correct, or";
const char kChoosePrompt[] =
    "<7>(X)<9> to Continue or <7>(Q)<9> to Abort transaction";

int ClearScreens(const ScriptedHost& host) {
  return static_cast<int>(host.CommandsOf(host::kCmdClearScreen).size());
}

TEST_F(CheckPreviewTest, XContinuesWithTheDataAsTyped) {
  FillOrder();
  const store::OrderRecord before = State().current_order;
  host_.Keys("X");
  EXPECT_TRUE(RunCheckCorrections(w()));
  EXPECT_EQ(State().current_order, before);

  const auto& cmds = host_.commands();
  // The picture, the two prompt texts, the key, the caller check.
  ASSERT_EQ(cmds.size(), 2u + 17u + 4u);
  EXPECT_EQ(cmds[19].request, std::string(kChooseLine) + "\r");
  EXPECT_EQ(cmds[20].request, kChoosePrompt);
  EXPECT_EQ(cmds[21].number, host::kCmdGetKey);
  EXPECT_EQ(cmds[21].request, "ABCDEFGHIJKLMQX");
  EXPECT_EQ(cmds[22].number, host::kCmdCallerGone);
}

TEST_F(CheckPreviewTest, CorrectionRedrawsTheCheckWithTheNewValue) {
  FillOrder();
  host_.Keys("HAX");
  host_.Line("ga");
  host_.Line("new co");  // a personal check may still get a company name
  EXPECT_TRUE(RunCheckCorrections(w()));
  EXPECT_EQ(store::GetText(State().current_order, order::kState), "GA");
  EXPECT_EQ(store::GetText(State().current_order, order::kCompany), "NEW CO");
  EXPECT_EQ(ClearScreens(host_), 3);
  const std::vector<std::string> lines = ReadableLines(host_);
  // Each drawing is 17 lines and the choice line; the last one shows both
  // corrections.
  ASSERT_GE(lines.size(), 18u);
  const std::vector<std::string> last(lines.end() - 18, lines.end() - 1);
  EXPECT_NE(last[5].find("<4>  H. {CK}GA<4>"), std::string::npos);
  EXPECT_NE(last[1].find("{CK}NEW CO" + S(34) + S(17)), std::string::npos);
}

TEST_F(CheckPreviewTest, QAbortsWithoutDrawingAgain) {
  FillOrder();
  const store::OrderRecord before = State().current_order;
  host_.Keys("Q");
  EXPECT_FALSE(RunCheckCorrections(w()));
  EXPECT_EQ(ClearScreens(host_), 1);
  EXPECT_EQ(State().current_order, before);
  // The abort notice follows the key, and nothing after it.
  const auto& cmds = host_.commands();
  ASSERT_GE(cmds.size(), 5u);
  EXPECT_EQ(cmds[cmds.size() - 5].number, host::kCmdGetKey);
  EXPECT_EQ(cmds[cmds.size() - 4].request, " \r");
  EXPECT_EQ(cmds[cmds.size() - 3].request, " \r");
  EXPECT_EQ(cmds[cmds.size() - 2].request,
            "Your transaction has been aborted, information will not be "
            "saved.\r");
  EXPECT_EQ(cmds.back().number, host::kCmdPause);
}

TEST_F(CheckPreviewTest, FailedCorrectionEndsTheLoop) {
  FillOrder();
  host_.Keys("I");
  for (int i = 0; i < 6; ++i) host_.Line("1");
  EXPECT_FALSE(RunCheckCorrections(w()));
  EXPECT_EQ(ClearScreens(host_), 1);
  EXPECT_EQ(store::GetText(State().current_order, order::kZip), "32101");
  EXPECT_EQ(host_.commands().back().number, host::kCmdPause);
}

TEST_F(CheckPreviewTest, CallerGoneAfterAKeyEndsTheLoop) {
  FillOrder();
  host_.GoneAfter(0);
  host_.Keys("X");
  EXPECT_FALSE(RunCheckCorrections(w()));
  EXPECT_EQ(host_.commands().back().number, host::kCmdCallerGone);
}

}  // namespace
}  // namespace checkout
