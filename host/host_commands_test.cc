#include "host/host_commands.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/scripted_host.h"

namespace host {
namespace {

using testsupport::RecordedCommand;
using testsupport::ScriptedHost;

struct RequestCase {
  const char* what;
  std::function<void(HostWindow)> call;
  uint16_t number;
  bool has_buffer;
  std::string request;
};

// The bytes of every request, as the host sees them.
TEST(HostCommandsTest, RequestsAreExact) {
  const std::string s100(100, 's');
  const std::string f100(100, 'f');
  const std::string x255(255, 'x');
  const std::string x254(254, 'x');
  const RequestCase cases[] = {
      {"print", [](HostWindow w) { HostPrint(w, "Hello"); }, 10001, true,
       "Hello"},
      {"print longer than 255 is cut",
       [](HostWindow w) { HostPrint(w, std::string(300, 'p')); }, 10001, true,
       std::string(255, 'p')},
      {"print line ends with CR, no LF",
       [](HostWindow w) { HostPrintLine(w, "Hi"); }, 10001, true, "Hi\r"},
      {"empty print line still sends CR",
       [](HostWindow w) { HostPrintLine(w, ""); }, 10001, true, "\r"},
      {"254 characters keep their CR",
       [&](HostWindow w) { HostPrintLine(w, x254); }, 10001, true,
       x254 + "\r"},
      {"255 characters go without CR",
       [&](HostWindow w) { HostPrintLine(w, x255); }, 10001, true, x255},
      {"pause has no buffer", [](HostWindow w) { HostPause(w); }, 10002,
       false, ""},
      {"input line 40", [](HostWindow w) { HostInputLine(w, 40); }, 10003,
       true, "40"},
      {"input line 2", [](HostWindow w) { HostInputLine(w, 2); }, 10003, true,
       "2"},
      {"input line negative", [](HostWindow w) { HostInputLine(w, -7); },
       10003, true, "-7"},
      {"clear screen has no buffer", [](HostWindow w) { HostClearScreen(w); },
       10004, false, ""},
      {"yes/no default yes",
       [](HostWindow w) { HostAskYesNo(w, "Continue?", true); }, 10008, true,
       "YContinue?"},
      {"yes/no default no",
       [](HostWindow w) { HostAskYesNo(w, "Continue?", false); }, 10008, true,
       "NContinue?"},
      {"yes/no long question cut with its letter",
       [&](HostWindow w) { HostAskYesNo(w, x255, true); }, 10008, true,
       "Y" + x254},
      {"get key", [](HostWindow w) { HostGetKey(w, "CNPE123456"); }, 10009,
       true, "CNPE123456"},
      {"show file", [](HostWindow w) { HostShowFile(w, "OPENC"); }, 10010,
       true, "OPENC"},
      {"caller gone: empty reply area",
       [](HostWindow w) { HostCallerGone(w); }, 10013, true, ""},
      {"set activity",
       [](HostWindow w) { HostSetActivity(w, "Vendoria for Harbex"); }, 10019,
       true, "Vendoria for Harbex"},
      {"expand macro", [](HostWindow w) { HostExpandMacro(w, "@10@"); },
       10020, true, "@10@"},
      {"send file protocol 6",
       [](HostWindow w) { HostSendFile(w, "/srv/store/VNDRCPT.TXT", 6); },
       10026, true, "6~/srv/store/VNDRCPT.TXT"},
      {"terminal mode: empty reply area",
       [](HostWindow w) { HostTerminalMode(w); }, 10028, true, ""},
      {"user record: empty reply area",
       [](HostWindow w) { HostUserRecord(w); }, 10030, true, ""},
      {"message begin as the order sends it",
       [](HostWindow w) {
         HostMessageBegin(w, "VENDORIA", "SYSOP", "PURCHASE", 15, 0, true);
       },
       10050, true, "VENDORIA~SYSOP~PURCHASE~15~0~Y"},
      {"message begin flag no, negative numbers",
       [](HostWindow w) {
         HostMessageBegin(w, "A", "B", "", -1, -32768, false);
       },
       10050, true, "A~B~~-1~-32768~N"},
      {"message begin subject cut to 90",
       [&](HostWindow w) {
         HostMessageBegin(w, "VENDORIA", "SYSOP", s100, 15, 0, true);
       },
       10050, true, "VENDORIA~SYSOP~" + std::string(90, 's') + "~15~0~Y"},
      {"message begin too long: fields cut, flag kept",
       [&](HostWindow w) {
         HostMessageBegin(w, f100, f100, s100, 15, 0, false);
       },
       10050, true,
       (std::string(90, 'f') + "~" + std::string(90, 'f') + "~" +
        std::string(90, 's'))
               .substr(0, 253) +
           "~N"},
      {"message line", [](HostWindow w) { HostMessageLine(w, "Item 1"); },
       10051, true, "Item 1"},
      {"message end has no buffer", [](HostWindow w) { HostMessageEnd(w); },
       10052, false, ""},
      {"gui title", [](HostWindow w) { HostGuiTitle(w, "Vendoria"); }, 10053,
       true, "Vendoria"},
      {"gui data with empty text",
       [](HostWindow w) { HostGuiData(w, 635000, ""); }, 10080, true,
       "635000;"},
      {"gui data with fields",
       [](HostWindow w) { HostGuiData(w, -12, "a;b;"); }, 10080, true,
       "-12;a;b;"},
      {"gui data cut to 255",
       [&](HostWindow w) { HostGuiData(w, 635001, x255); }, 10080, true,
       "635001;" + x255.substr(0, 248)},
  };
  for (const RequestCase& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedHost host;
    c.call(host.window());
    host.TakePosted();
    ASSERT_EQ(host.commands().size(), 1u);
    const RecordedCommand& got = host.commands()[0];
    EXPECT_EQ(got.number, c.number);
    EXPECT_EQ(got.has_buffer, c.has_buffer);
    EXPECT_FALSE(got.posted);
    EXPECT_EQ(got.request, c.request);
  }
}

TEST(HostCommandsTest, GuiCloseIsPostedWithItsValueSignExtended) {
  const struct {
    uint16_t value;
    intptr_t lparam;
  } cases[] = {{0, 0}, {5, 5}, {0x7FFF, 32767}, {0x8000, -32768},
               {0xFFFF, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    ScriptedHost host;
    HostGuiClose(host.window(), c.value);
    // The call returned before the host saw anything.
    EXPECT_TRUE(host.commands().empty());
    host.TakePosted();
    ASSERT_EQ(host.commands().size(), 1u);
    EXPECT_EQ(host.commands()[0].number, 10082);
    EXPECT_TRUE(host.commands()[0].posted);
    EXPECT_FALSE(host.commands()[0].has_buffer);
    EXPECT_EQ(host.commands()[0].value, c.lparam);
  }

  // Dispatched instead of taken, the value is still not read as a buffer.
  ScriptedHost host;
  HostGuiClose(host.window(), 0xFFFF);
  WinMsgPosted m;
  ASSERT_EQ(WinMsgTakePosted(host.window(), &m), 1);
  WinMsgDispatch(&m);
  ASSERT_EQ(host.commands().size(), 1u);
  EXPECT_TRUE(host.commands()[0].posted);
  EXPECT_EQ(host.commands()[0].value, -1);
}

// A host window that handles every command by doing nothing.
intptr_t IgnoreAll(void*, HostWindow, uint32_t, uintptr_t, intptr_t) {
  return 0;
}

TEST(HostCommandsTest, UntouchedBuffersReadBackTheRequest) {
  HostWindow w = WinMsgCreateWindow(&IgnoreAll, nullptr);
  ASSERT_NE(w, 0);
  EXPECT_TRUE(HostAskYesNo(w, "Continue?", true));
  EXPECT_FALSE(HostAskYesNo(w, "Continue?", false));
  EXPECT_EQ(HostGetKey(w, "CNPE"), 'C');
  EXPECT_EQ(HostInputLine(w, 40), "40");
  EXPECT_EQ(HostInputLine(w, 1), "1");
  EXPECT_EQ(HostExpandMacro(w, "@3@"), "@3@");
  // The reply areas start as zeros: not gone, not a plain terminal, no
  // record.
  EXPECT_FALSE(HostCallerGone(w));
  EXPECT_EQ(HostTerminalMode(w), 0);
  EXPECT_EQ(HostUserRecord(w), nullptr);
  WinMsgDestroyWindow(w);
}

TEST(HostCommandsTest, NoWindowGivesTheSameHarmlessResults) {
  HostWindow gone = WinMsgCreateWindow(&IgnoreAll, nullptr);
  WinMsgDestroyWindow(gone);
  for (HostWindow w : {HostWindow{0}, gone}) {
    SCOPED_TRACE(w);
    HostPrintLine(w, "nobody");
    HostGuiClose(w, 1);
    EXPECT_FALSE(HostAskYesNo(w, "?", false));
    EXPECT_EQ(HostInputLine(w, 3), "3");
    EXPECT_FALSE(HostCallerGone(w));
    EXPECT_EQ(HostUserRecord(w), nullptr);
  }
}

TEST(HostCommandsTest, YesNeedsAnUpperCaseY) {
  const struct {
    char answer;
    bool default_yes;
    bool yes;
  } cases[] = {{'Y', false, true}, {'y', false, false}, {'y', true, false},
               {'N', true, false}, {'\0', true, false}, {'1', true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "'" << c.answer << "' default "
                                    << c.default_yes);
    ScriptedHost host;
    host.Answers(std::string(1, c.answer));
    EXPECT_EQ(HostAskYesNo(host.window(), "Buy?", c.default_yes), c.yes);
  }
}

TEST(HostCommandsTest, OneLetterReplies) {
  ScriptedHost host;
  host.Keys("5");
  EXPECT_EQ(HostGetKey(host.window(), "123456"), '5');

  host.SetTerminalMode('M');
  EXPECT_EQ(HostTerminalMode(host.window()), 'M');

  host.RawReply(10013, {'Y', 'x', 'x', 'x', 'x'});
  EXPECT_TRUE(HostCallerGone(host.window()));
  host.RawReply(10013, {'y', 0});
  EXPECT_FALSE(HostCallerGone(host.window()));
}

TEST(HostCommandsTest, InputLineIsCutToTheMaximum) {
  const struct {
    const char* reply;
    int16_t max;
    const char* line;
  } cases[] = {
      {"ABCDEFG", 3, "ABC"}, {"ABC", 3, "ABC"}, {"AB", 3, "AB"},
      {"", 2, ""},           {"ABC", 0, ""},    {"ABC", -1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.reply << " max " << c.max);
    ScriptedHost host;
    host.Line(c.reply);
    EXPECT_EQ(HostInputLine(host.window(), c.max), c.line);
  }
}

// A host that fills the whole buffer and writes no zero: the reply ends at
// the buffer's 255th byte (AddressSanitizer would see a read past it).
TEST(HostCommandsTest, RepliesWithoutZeroStopAtTheBuffer) {
  const std::vector<uint8_t> full(256, 'A');
  ScriptedHost host;
  host.RawReply(10020, full);
  EXPECT_EQ(HostExpandMacro(host.window(), "@1@"), std::string(255, 'A'));
  host.RawReply(10003, full);
  EXPECT_EQ(HostInputLine(host.window(), 32767), std::string(255, 'A'));
}

TEST(HostCommandsTest, UserRecordAddressIsNativeLittleEndian) {
  ScriptedHost host;
  EXPECT_EQ(HostUserRecord(host.window()), host.user_record().data());

  // The bytes, least significant first, make the address.
  std::vector<uint8_t> reply(256, 0xEE);
  uintptr_t expected = 0;
  for (size_t i = 0; i < sizeof(uintptr_t); ++i) {
    reply[i] = static_cast<uint8_t>(0x10 + i);
    expected |= static_cast<uintptr_t>(0x10 + i) << (8 * i);
  }
  host.RawReply(10030, reply);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(HostUserRecord(host.window())),
            expected);
}

// The scripted host's answers when its script runs out: a visit ends
// instead of waiting forever.
TEST(ScriptedHostTest, RunningDryLooksLikeACallerWhoLeft) {
  ScriptedHost host;
  HostWindow w = host.window();
  host.GoneAfter(2);
  EXPECT_FALSE(HostCallerGone(w));
  EXPECT_FALSE(HostCallerGone(w));
  EXPECT_TRUE(HostCallerGone(w));
  EXPECT_FALSE(host.ran_dry());

  ScriptedHost dry;
  w = dry.window();
  EXPECT_FALSE(HostCallerGone(w));
  EXPECT_EQ(HostGetKey(w, "XYZ"), 'X');
  EXPECT_TRUE(dry.ran_dry());
  EXPECT_EQ(HostInputLine(w, 10), "");
  EXPECT_FALSE(HostAskYesNo(w, "?", true));
  EXPECT_TRUE(HostCallerGone(w));
}

TEST(ScriptedHostTest, MacrosAndScreenLines) {
  ScriptedHost host;
  HostWindow w = host.window();
  EXPECT_EQ(HostExpandMacro(w, "@1@"), "");
  host.UseVisibleMacros();
  EXPECT_EQ(HostExpandMacro(w, "@10@"), "<10>");
  host.SetMacro("@1@", "\x1b[0m");
  EXPECT_EQ(HostExpandMacro(w, "@1@"), "\x1b[0m");

  host.ClearLog();
  HostPrint(w, "Total: ");
  HostPrintLine(w, "$5.00");
  HostPrintLine(w, "");
  HostPrint(w, "Choice? ");
  EXPECT_EQ(host.Printed(),
            (std::vector<std::string>{"Total: ", "$5.00\r", "\r", "Choice? "}));
  EXPECT_EQ(host.ScreenLines(),
            (std::vector<std::string>{"Total: $5.00", "", "Choice? "}));
}

TEST(ScriptedHostTest, UserFields) {
  ScriptedHost host;
  host.SetUser("12-31-99", 20);
  EXPECT_EQ(host.UserExpiry(), "12-31-99");
  EXPECT_EQ(host.UserLevel(), 20);
  uint8_t* record = HostUserRecord(host.window());
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(record) + 108, 8),
            "12-31-99");
  record[1166] = 50;
  EXPECT_EQ(host.UserLevel(), 50);
}

}  // namespace
}  // namespace host
