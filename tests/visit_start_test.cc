// The opening of a text visit, seen from the host: the colour macros, the
// activity line, the credit header, the banner, the first question and the
// opening display file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "store/records.h"
#include "tests/support/scripted_host.h"
#include "tests/support/transcript.h"

namespace {

using testsupport::DoorCopy;
using testsupport::MakeConfig;
using testsupport::MakeItem;
using testsupport::ScriptedHost;
using testsupport::Transcript;

constexpr char kCredit[] =
    "line <5>Vendoria for Harbex - an on-line store for your BBS<9>";
constexpr char kAbortLine[] =
    "line Your transaction has been aborted, information will not be saved.";

const std::vector<std::string> kMacros = {
    "macro @1@", "macro @7@", "macro @9@",  "macro @2@",
    "macro @4@", "macro @5@", "macro @10@", "macro @3@",
};

// Takes the banner out of a transcript: the lines between the first
// "mode?" and the first question. Returns how many there were.
size_t CutBanner(std::vector<std::string>& t) {
  auto from = std::find(t.begin(), t.end(), "mode?");
  auto to = std::find(from, t.end(), "ask YWould you like to continue?");
  if (from == t.end() || to == t.end()) return 0;
  ++from;
  for (auto it = from; it != to; ++it) {
    EXPECT_EQ(it->rfind("line ", 0), 0u) << *it;
  }
  const size_t count = static_cast<size_t>(to - from);
  t.erase(from, to);
  return count;
}

TEST(VisitStartTest, OpeningOnPlainAndAnsiTerminals) {
  struct Case {
    char mode;
    size_t banner_lines;
    std::string display_file;
  };
  const Case cases[] = {
      {'M', 20, "file WELCOME"},
      {'A', 21, "file WELCOMEC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    DoorCopy door;
    ASSERT_TRUE(door.loaded());
    door.WriteFile("VNDRAC.DAT", MakeConfig("WELCOME", "GOODBYE"));
    door.WriteFile("VNDRAD.DAT", MakeItem("Widget", 12.5f));
    ScriptedHost host;
    host.UseVisibleMacros();
    host.SetTerminalMode(c.mode);
    host.Answers("Y");
    host.Keys("E");

    door.Main(host.window());

    std::vector<std::string> t = Transcript(host);
    EXPECT_EQ(CutBanner(t), c.banner_lines);
    std::vector<std::string> expected = kMacros;
    expected.insert(expected.end(), {
                                        "clear",
                                        "activity Vendoria for Harbex",
                                        "clear",
                                        kCredit,
                                        "mode?",
                                        "ask YWould you like to continue?",
                                        "clear",
                                        "mode?",
                                        c.display_file,
                                        "pause",
                                        // The first catalogue page.
                                        "clear",
                                        kCredit,
                                        "line  ",
                                        "line     1<2>    $12.50<9>    Widget",
                                    });
    expected.insert(expected.end(), 11, "line  ");
    expected.insert(
        expected.end(),
        {
            "line    Total Amount : <2>$0.00<9>",
            "line  ",
            "line <9>Select the number(s) of the item(s) you wish to purchase",
            "print <7>C<9>)<3>ontinue <7>N<9>)<3>ext <7>P<9>)<3>rev "
            "<7>E<9>)<3>xit <9>",
            "key CNPE123456",
            // E: the abort notice ends the visit; no checkout follows.
            "line  ",
            "line  ",
            kAbortLine,
            "pause",
        });
    EXPECT_EQ(t, expected);
    EXPECT_FALSE(host.ran_dry());
  }
}

TEST(VisitStartTest, DecliningToContinueEndsTheVisitWithTheAbortNotice) {
  DoorCopy door;
  ASSERT_TRUE(door.loaded());
  door.WriteFile("VNDRAC.DAT", MakeConfig("WELCOME", "GOODBYE"));
  door.WriteFile("VNDRAD.DAT", MakeItem("Widget", 12.5f));
  ScriptedHost host;
  host.UseVisibleMacros();
  host.Answers("N");

  door.Main(host.window());

  std::vector<std::string> t = Transcript(host);
  const std::vector<std::string> tail = {"ask YWould you like to continue?",
                                         "line  ", "line  ", kAbortLine,
                                         "pause"};
  ASSERT_GE(t.size(), tail.size());
  EXPECT_EQ(std::vector<std::string>(t.end() - tail.size(), t.end()), tail);
  EXPECT_EQ(std::count(t.begin(), t.end(), "ask YWould you like to continue?"),
            1);
  EXPECT_TRUE(door.ReadFile("VNDRAU.DAT").empty());
}

TEST(VisitStartTest, MissingConfigurationIsCreatedAndNamesNoFile) {
  for (const char mode : {'M', 'A'}) {
    SCOPED_TRACE(mode);
    DoorCopy door;
    ASSERT_TRUE(door.loaded());
    ScriptedHost host;
    host.SetTerminalMode(mode);
    host.Answers("Y");
    host.Keys("E");

    door.Main(host.window());

    const std::vector<std::string> t = Transcript(host);
    const auto shown = std::find_if(t.begin(), t.end(), [](const auto& e) {
      return e.rfind("file", 0) == 0;
    });
    ASSERT_NE(shown, t.end());
    EXPECT_EQ(*shown, mode == 'M' ? "file " : "file C");
    // An empty catalogue: a page of blank rows and a zero total.
    EXPECT_NE(std::find(t.begin(), t.end(), "line    Total Amount : $0.00"),
              t.end());
    EXPECT_TRUE(std::filesystem::exists(door.Path("VNDRAC.DAT")));
  }
}

// A caller who gets as far as the final question and aborts leaves a
// licence number in the order of that visit. The next caller, who secures
// the check with a social security number instead, must not have it stored
// with their order.
TEST(VisitStartTest, EveryVisitStartsWithAnEmptyOrder) {
  DoorCopy door;
  ASSERT_TRUE(door.loaded());
  door.WriteFile("VNDRAC.DAT", MakeConfig("WELCOME", "GOODBYE"));
  door.WriteFile("VNDRAD.DAT", MakeItem("Widget", 12.5f));
  // Continue, confirm the total, questionnaire, not joint; item 1, C,
  // payment method 1, a personal check; the draft's fields.
  auto script_to_preview = [](ScriptedHost& host) {
    host.Answers("YYYN");
    host.Keys("1C1P");
    for (const char* line :
         {"John", "Smith", "12 Main St", "Springfield", "il", "62701",
          "2175550100", "1234", "011000015", "987654321"}) {
      host.Line(line);
    }
  };

  ScriptedHost first;
  script_to_preview(first);
  first.Keys("XDA");  // a licence number, then A at the final question
  first.Line("il1234567");
  door.Main(first.window());
  EXPECT_FALSE(first.ran_dry());
  ASSERT_TRUE(door.ReadFile("VNDRAU.DAT").empty());

  ScriptedHost second;
  script_to_preview(second);
  second.Keys("XSY");  // a social security number, then yes
  second.Line("123456789");
  second.Answers("N");  // no receipt
  door.Main(second.window());
  EXPECT_FALSE(second.ran_dry());

  const std::vector<uint8_t> orders = door.ReadFile("VNDRAU.DAT");
  ASSERT_EQ(orders.size(), store::order::kSize);
  const store::Field ssn = store::order::kSocialSecurityNumber;
  EXPECT_EQ(store::GetText(orders.data(), orders.size(), ssn), "123456789");
  const store::Field licence = store::order::kLicenceNumber;
  EXPECT_EQ(std::vector<uint8_t>(orders.begin() + licence.offset,
                                 orders.begin() + licence.end()),
            std::vector<uint8_t>(licence.width, 0));
}

}  // namespace
