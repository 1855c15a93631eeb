/*
 * Runs the display-file screen and the banner against a scripted host with a chosen terminal mode
 * and checks the transcript of what the host was asked to do. The display-file test compares the
 * whole transcript, while the banner tests take the printed lines through BannerLines() and check
 * their structure instead of repeating the art. For the ANSI banner, colour codes are erased first
 * and StripCursorMoves() then takes out the cursor moves, so that only the drawing characters are
 * left to check.
 */
#include "checkout/screens.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "checkout/visit_state.h"
#include "store/records.h"
#include "tests/support/scripted_host.h"
#include "tests/support/transcript.h"

namespace checkout {
namespace {

using testsupport::ScriptedHost;
using testsupport::Transcript;

class ScreensTest : public ::testing::Test {
 protected:
  void SetUp() override { State() = {}; }
};

// Only mode M shows the configured name as it stands; A and the arbitrary X both append the
// letter. An empty name is still sent, as nothing or as a lone C, and a name of 80 characters
// grows to 81.
TEST_F(ScreensTest, DisplayFileGetsCOnEveryTerminalButAPlainOne) {
  const std::string full(80, 'F');  // fills the field, no zero byte
  struct Case {
    char mode;
    DisplayFile which;
    std::string configured;
    std::string shown;
  };
  const Case cases[] = {
      {'M', DisplayFile::kOpening, "WELCOME1", "WELCOME1"},
      {'A', DisplayFile::kOpening, "WELCOME1", "WELCOME1C"},
      {'X', DisplayFile::kClosing, "BYE", "BYEC"},
      {'M', DisplayFile::kClosing, "BYE", "BYE"},
      {'M', DisplayFile::kOpening, "", ""},
      {'A', DisplayFile::kOpening, "", "C"},
      {'A', DisplayFile::kOpening, full, full + "C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.mode) + " " + c.configured);
    // Needed for each case, not just each test: copying an empty name writes nothing, so the
    // opening screen would otherwise still be WELCOME1 from an earlier case.
    State() = {};
    const store::Field field = c.which == DisplayFile::kOpening
                                   ? store::config::kOpeningScreen
                                   : store::config::kClosingScreen;
    // The bytes go straight into the record without a terminator. A short name ends at the zero
    // bytes from the reset, the full one at the end of its field.
    std::copy(c.configured.begin(), c.configured.end(),
              State().config.begin() + field.offset);
    ScriptedHost host;
    host.SetTerminalMode(c.mode);
    ShowDisplayFile(host.window(), c.which);
    EXPECT_EQ(Transcript(host),
              (std::vector<std::string>{"clear", "mode?", "file " + c.shown,
                                        "pause"}));
  }
}

// The banner's lines as the host received them (after its "mode?").
std::vector<std::string> BannerLines(char mode) {
  ScriptedHost host;
  host.SetTerminalMode(mode);
  Banner(host.window());
  std::vector<std::string> lines;
  for (const std::string& entry : Transcript(host)) {
    if (entry == "mode?") continue;
    // A fatal assertion needs a function that returns void, so this helper can only record the
    // failure and go on.
    EXPECT_EQ(entry.rfind("line ", 0), 0u) << entry;
    lines.push_back(entry.substr(5));
  }
  return lines;
}

// `line` with every "ESC [ digits C" cursor move taken out; false when it
// holds an ESC that starts anything else.
bool StripCursorMoves(std::string& line) {
  // The result is built aside and assigned at the end, so a rejected line stays unchanged. Colour
  // codes end in m and are rejected, so callers must erase them first.
  std::string out;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '\033') {
      out += line[i];
      continue;
    }
    size_t j = i + 1;
    if (j >= line.size() || line[j] != '[') return false;
    ++j;
    while (j < line.size() && isdigit(static_cast<unsigned char>(line[j]))) ++j;
    // When j is still i + 2, no digit was read, so a move without a count is refused. For ESC [ 9
    // C at index 0, j stops at 3 and copying resumes at 4.
    if (j >= line.size() || line[j] != 'C' || j == i + 2) return false;
    i = j;
  }
  line = out;
  return true;
}

// Needs no fixture, because Banner() depends on the terminal mode alone and not on the visit
// state.
TEST(BannerTest, PlainBannerDrawsTheNameWithItsOwnLetters) {
  const std::vector<std::string> lines = BannerLines('M');
  ASSERT_EQ(lines.size(), 20u);
  const std::vector<int> blank = {0, 7};
  for (int i : blank) EXPECT_EQ(lines[i], " ");
  for (int i = 14; i < 18; ++i) EXPECT_EQ(lines[i], "  ");
  EXPECT_EQ(lines[18][0], '\033');
  EXPECT_NE(lines[18].find("For Harbex"), std::string::npos);
  EXPECT_EQ(lines[19], "\033");

  // Each drawing line: an ESC in front of each of four letters, and each
  // letter drawn with itself alone.
  for (int i = 1; i < 14; ++i) {
    if (i == 7) continue;
    SCOPED_TRACE(i);
    const std::string word = i < 7 ? "VEND" : "ORIA";
    const std::string& line = lines[i];
    size_t at = line.find('\033');
    ASSERT_NE(at, std::string::npos);
    // Nothing but spaces may stand before the first ESC.
    EXPECT_EQ(line.find_first_not_of(' '), at);
    for (char letter : word) {
      ASSERT_NE(at, std::string::npos);
      const size_t next = line.find('\033', at + 1);
      // For the last letter next is npos; the count is then far too large and substr stops at the
      // end of the line.
      const std::string drawn = line.substr(at + 1, next - at - 1);
      EXPECT_EQ(drawn.find_first_not_of(std::string(" ") + letter),
                std::string::npos)
          << drawn;
      EXPECT_NE(drawn.find(letter), std::string::npos);
      at = next;
    }
    // After four letters no ESC may be left. A missing one is caught at the top of the loop, so
    // the line holds exactly four.
    EXPECT_EQ(at, std::string::npos);
  }
}

TEST(BannerTest, AnsiBannerHasTheEscapeStructureTerminalsExpect) {
  const std::vector<std::string> lines = BannerLines('A');
  ASSERT_EQ(lines.size(), 21u);
  for (int i : {0, 7, 14}) EXPECT_EQ(lines[i], " ");
  EXPECT_EQ(lines[20], "\033[0m\033[255D");

  const std::string blue = "\033[34m", yellow = "\033[33m";
  EXPECT_EQ(lines[1].rfind("\033[0;1;34m\033[9C", 0), 0u);
  for (int i = 1; i < 14; ++i) {
    if (i == 7) continue;
    SCOPED_TRACE(i);
    std::string line = lines[i];
    if (i == 1) line.erase(0, 9);  // the reset, bold and blue
    // The upper band is shifted right by 9 columns, the lower one by 14.
    EXPECT_EQ(line.rfind(i < 7 ? "\033[9C" : "\033[14C", 0), 0u);
    EXPECT_NE(line.find(yellow), std::string::npos);
    if (i > 1) {
      EXPECT_NE(line.find(blue), std::string::npos);
    }
    for (const std::string& colour : {blue, yellow}) {
      size_t at;
      // Only these two colours are erased, so any other one makes StripCursorMoves() fail below.
      while ((at = line.find(colour)) != std::string::npos) {
        line.erase(at, colour.size());
      }
    }
    ASSERT_TRUE(StripCursorMoves(line)) << lines[i];
    // Only spaces and the three block characters remain.
    EXPECT_EQ(line.find_first_not_of(" \xDB\xDC\xDF"), std::string::npos);
  }
  for (int i = 15; i < 20; ++i) {
    SCOPED_TRACE(i);
    std::string line = lines[i];
    EXPECT_EQ(line.rfind("\033[5C", 0), 0u);
    ASSERT_TRUE(StripCursorMoves(line));
    // Box-drawing characters only; the gaps are cursor moves.
    for (unsigned char c : line) {
      EXPECT_TRUE(c >= 179 && c <= 218) << int(c);
    }
  }
}

}  // namespace
}  // namespace checkout
