/*
 * Runs the receipt offer against a scripted host and checks both ends of it: the commands the host
 * received and the files left on disk. The fixture resets the process-wide visit state, fills it
 * with one order and five catalogue slots, and clears this process's receipt directories before
 * and after each test. Expected file contents are built from ReceiptLines() on that same state, so
 * the state must not change between an offer and its comparison. Tests that loop over cases make a
 * new host per case or clear the shared host's log, because they look at the commands of one
 * offer.
 */
#include "checkout/receipt.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "checkout/visit_state.h"
#include "host/host_commands.h"
#include "store/records.h"
#include "tests/support/scripted_host.h"

namespace checkout {
namespace {

namespace fs = std::filesystem;
namespace order = store::order;

using testsupport::ScriptedHost;

// Leaves item_count alone, so a slot beyond the count can be filled too. snprintf cuts a name
// longer than the field and still ends it with a zero byte.
void SetSlot(int i, const std::string& name, float price, bool selected) {
  CatalogSlot& slot = State().catalog[i];
  std::snprintf(slot.name, sizeof slot.name, "%s", name.c_str());
  slot.price = price;
  slot.selected = selected ? 1 : 0;
}

// Binary mode keeps the CR LF pairs as they are on disk. A file that cannot be opened reads as an
// empty string, which no expected content here equals, so a missing receipt fails the comparison.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class ReceiptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The state outlives a test, so what an earlier one set, such as business_check, has to be
    // wiped first.
    VisitState& s = State();
    s = VisitState{};
    const char* names[] = {"<1>", "<2>", "<3>", "<4>",
                           "<5>", "<7>", "<9>", "<10>"};
    for (int i = 0; i < kColourSlots; ++i) s.colour[i] = names[i];
    store::SetText(s.current_order, order::kCompany, "ACME TOOLS");
    // The trailing blanks prove the trimming: the greeting must read JOHN SMITH with a single
    // space between the names.
    store::SetText(s.current_order, order::kFirstName, "JOHN  ");
    store::SetText(s.current_order, order::kLastName, "SMITH ");
    // Slots are numbered from 1 here, so a count of 5 covers slots 1 to 5.
    s.item_count = 5;
    SetSlot(1, "Sticker", 1.50f, false);
    SetSlot(2, "Membership", 25.00f, true);
    SetSlot(3, "Mug", 7.25f, false);
    SetSlot(4, "Hat", 3.00f, false);
    SetSlot(5, std::string(60, 'L'), 1234.50f, true);
    // The sum of the two selected prices, 25.00 + 1234.50, set by hand because SetSlot does not
    // maintain it.
    s.selection_total = 1259.50f;
    RemoveReceiptDirectories();
  }
  void TearDown() override { RemoveReceiptDirectories(); }

  // This process's directory and its spares (other processes' stay).
  static void RemoveReceiptDirectories() {
    for (int n = 0; n <= 9; ++n) {
      // A name that does not exist must not throw, since a test need not have made all ten; the
      // result is ignored.
      std::error_code error;
      // A planted link is removed by itself, so the directory it points to keeps its contents.
      if (fs::is_symlink(Spare(n))) {
        fs::remove(Spare(n), error);
      } else {
        fs::remove_all(Spare(n), error);
      }
    }
  }
  // ReceiptDirectory() without its '/' (n = 0) or its spare n.
  static std::string Spare(int n) {
    // The trailing slash has to go: a path that ends in one resolves a link to its target, and
    // is_symlink would then never see the link itself.
    const std::string dir = ReceiptDirectory();
    const std::string own = dir.substr(0, dir.size() - 1);
    return n == 0 ? own : own + "-" + std::to_string(n);
  }

  // The receipt of an offer by Zmodem, as the host was told to send it.
  std::string OfferAndSentPath() {
    host_.Answers("Y");
    host_.Keys("Z");
    OfferReceipt(host_.window());
    const auto sent = host_.CommandsOf(host::kCmdSendFile);
    // The request is the protocol number, a tilde and the path, so two characters are cut off. An
    // empty result means no send, several sends or another protocol than 1, and equals no path a
    // test expects.
    if (sent.size() != 1 || sent[0].request.rfind("1~", 0) != 0) return "";
    return sent[0].request.substr(2);
  }

  // The empty last line gets its CR LF as well, so the file ends in two of them.
  std::string ReceiptBytes() {
    std::string file;
    for (const auto& line : ReceiptLines()) file += line + "\r\n";
    return file;
  }

  ScriptedHost host_;
};

// An item line is two spaces, the name padded to 66 columns, then the dollar sign and price in 9:
// 2 + 10 + 56 + 9 = 77 for Membership, 2 + 60 + 6 + 9 = 77 for the sixty letters. The total line
// is one column longer, 15 + 51 + 3 + 9 = 78. The three unselected slots leave no line.
TEST_F(ReceiptTest, LinesListTheSelectedItemsAndTheTotal) {
  const std::vector<std::string> expected = {
      "Thank you,  JOHN SMITH for your purchase.",
      "",
      "Here is a list of the item(s) you purchased and the total:",
      "",
      "  Membership" + std::string(56, ' ') + "$   25.00",
      "  " + std::string(60, 'L') + std::string(6, ' ') + "$ 1234.50",
      "",
      "Your total is: " + std::string(51, ' ') + "   $ 1259.50",
      "",
      "",
      "Again thanks for your purchase!!!",
      "",
      "If you have any questions regarding this transaction, Please contact "
      "your sysop.",
      "",
  };
  EXPECT_EQ(ReceiptLines(), expected);
  EXPECT_EQ(ReceiptLines()[4].size(), 77u);
  EXPECT_EQ(ReceiptLines()[7].size(), 78u);
}

// Unlike the first and last name, the company keeps its trailing blank, which therefore shows up
// before the comma.
TEST_F(ReceiptTest, BusinessCheckNamesTheCompanyUntrimmed) {
  State().business_check = true;
  store::SetText(State().current_order, order::kCompany, "ACME TOOLS ");
  EXPECT_EQ(ReceiptLines()[0],
            "Thank you,  ACME TOOLS , JOHN SMITH for your purchase.");
}

// Slot 6 is selected but lies beyond the item count of 5. The two listed items take indexes 4 and
// 5, so index 6 must be the blank line before the total.
TEST_F(ReceiptTest, SlotsPastTheLoadedItemsAreNotListed) {
  SetSlot(6, "Left over", 9.00f, true);  // from an earlier visit
  const auto lines = ReceiptLines();
  ASSERT_EQ(lines.size(), 14u);
  EXPECT_EQ(lines[6], "");
}

TEST_F(ReceiptTest, ZmodemWritesTheReceiptAndSendsIt) {
  host_.Answers("Y");
  host_.Keys("Z");
  OfferReceipt(host_.window());

  const std::vector<std::string> menu = {
      " ",
      "Please Choose a Protocol : ",
      " ",
      "<7>(<4>Z<7>) Zmodem",
      "<7>(<4>X<7>) XModem/crc",
      "<7>(<4>K<7>) XModem/1k",
      "<7>(<4>Y<7>) YModem",
      "<7>(<4>G<7>) YModem/G",
      " ",
      "<7>(<4>A<7>) Abort<9>",
  };
  std::vector<std::string> printed;
  for (const auto& c : host_.CommandsOf(host::kCmdPrint)) {
    printed.push_back(c.request);
  }
  // The prompt is the one print request without a CR at its end. Comparing the whole list also
  // fixes the order and number of the lines.
  std::vector<std::string> expected;
  for (const auto& line : menu) expected.push_back(line + "\r");
  expected.push_back("Enter your choice : ");
  for (const char* line :
       {" ", "Press Enter when ready for the Download!!!", " ",
        "Press Control-X to abort Transfer", " ", "Receipt Sent!!!"}) {
    expected.push_back(std::string(line) + "\r");
  }
  EXPECT_EQ(printed, expected);
  EXPECT_EQ(host_.CommandsOf(host::kCmdAskYesNo)[0].request,
            "YWould you like to Download a Receipt?");
  EXPECT_EQ(host_.CommandsOf(host::kCmdGetKey)[0].request, "ZXKYGA");
  EXPECT_EQ(host_.CommandsOf(host::kCmdPause).size(), 2u);

  const auto sent = host_.CommandsOf(host::kCmdSendFile);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].request, "1~" + ReceiptPath());
  EXPECT_EQ(fs::path(ReceiptPath()).filename(), "VNDRCPT.TXT");

  std::string file;
  for (const auto& line : ReceiptLines()) file += line + "\r\n";
  EXPECT_EQ(ReadAll(ReceiptPath()), file);
}

TEST_F(ReceiptTest, ReceiptDirectoryIsThisProcesssOwnAndPrivate) {
  const std::string module_dir = store::ModuleDirectory();
  EXPECT_EQ(ReceiptDirectory(),
            module_dir + "receipts/" + std::to_string(getpid()) + "/");
  host_.Answers("Y");
  host_.Keys("Z");
  OfferReceipt(host_.window());
  struct stat st;
  ASSERT_EQ(::stat(ReceiptDirectory().c_str(), &st), 0);
  // Mask 0077 picks the bits of group and others. A directory left at 0755 would fail here, since
  // 0755 & 0077 is 0055.
  EXPECT_EQ(st.st_mode & 0077, 0u);
  ASSERT_EQ(::stat(ReceiptPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u);
}

// A name planted where the receipt goes is replaced; what it leads to is
// never written.
TEST_F(ReceiptTest, PlantedLinkIsReplacedAndItsTargetKeepsItsBytes) {
  // Lies beside the receipt directory under a suffix that is no spare number, so
  // RemoveReceiptDirectories() leaves it and each case removes it itself.
  const std::string outside = Spare(0) + "-outside";
  struct Case {
    const char* why;
    void (*plant)(const std::string& outside);
  } cases[] = {
      {"a symbolic link",
       [](const std::string& outside) {
         fs::create_symlink(outside, ReceiptPath());
       }},
      {"a hard link",
       [](const std::string& outside) {
         fs::create_hard_link(outside, ReceiptPath());
       }},
      {"an old receipt, longer than the new one",
       [](const std::string&) {
         // If the old file were overwritten without being cut, the rest of its 5000 bytes would
         // follow the new receipt and the comparison would fail.
         std::ofstream(ReceiptPath()) << std::string(5000, 'x');
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    RemoveReceiptDirectories();
    // Made here with mode 0700 so that the offer accepts the directory as its own and meets the
    // planted name inside it.
    ASSERT_EQ(mkdir(Spare(0).c_str(), 0700), 0);
    // Has to exist before the planting, because a hard link can only be made to an existing file.
    std::ofstream(outside) << "precious";
    c.plant(outside);
    host_.ClearLog();
    EXPECT_EQ(OfferAndSentPath(), ReceiptPath());
    EXPECT_FALSE(fs::is_symlink(ReceiptPath()));
    // A count of 1 shows that the receipt is a new file and no longer shares its data with the
    // outside one.
    EXPECT_EQ(fs::hard_link_count(ReceiptPath()), 1u);
    EXPECT_EQ(ReadAll(ReceiptPath()), ReceiptBytes());
    EXPECT_EQ(ReadAll(outside), "precious");
    fs::remove(outside);
  }
}

// A directory of this process's name that is not this user's own is never
// entered: the receipt still reaches the caller, from a spare directory.
TEST_F(ReceiptTest, ForeignProcessDirectoryIsLeftAloneAndASpareIsUsed) {
  const std::string outside = Spare(0) + "-outside";
  struct Case {
    const char* why;
    bool needs_root;
    void (*plant)(const std::string& outside);
  } cases[] = {
      {"a link to a directory elsewhere", false,
       [](const std::string& outside) {
         fs::create_directory_symlink(outside, Spare(0));
       }},
      {"another user's directory", true,
       [](const std::string&) {
         ASSERT_EQ(mkdir(Spare(0).c_str(), 0777), 0);
         // The umask can take bits away from the mode given to mkdir, so chmod sets the full 0777.
         // The directory is then writable for this user and only its owner speaks against it.
         chmod(Spare(0).c_str(), 0777);
         ASSERT_EQ(chown(Spare(0).c_str(), 65534, 65534), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    if (c.needs_root && geteuid() != 0) continue;  // chown needs root
    RemoveReceiptDirectories();
    fs::create_directory(outside);
    c.plant(outside);
    host_.ClearLog();
    const std::string sent = OfferAndSentPath();
    EXPECT_EQ(sent, Spare(1) + "/VNDRCPT.TXT");
    EXPECT_EQ(ReadAll(sent), ReceiptBytes());
    struct stat st;
    ASSERT_EQ(lstat(Spare(1).c_str(), &st), 0);
    // The wider mask includes the set-id and sticky bits, and lstat makes sure that the spare
    // itself is examined and not the target of a link.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_FALSE(fs::exists(ReceiptPath()));
    fs::remove_all(outside);
  }
}

// Number 4 belongs to no key, so K gives 3 and Y gives 5. The directory stays between the keys, so
// each offer after the first also has to replace the previous receipt.
TEST_F(ReceiptTest, EachKeySendsItsProtocolNumber) {
  const std::pair<char, std::string> keys[] = {
      {'Z', "1"}, {'X', "2"}, {'K', "3"}, {'Y', "5"}, {'G', "6"}};
  for (const auto& [key, number] : keys) {
    SCOPED_TRACE(key);
    ScriptedHost host;
    host.Answers("Y");
    host.Keys(std::string(1, key));
    OfferReceipt(host.window());
    const auto sent = host.CommandsOf(host::kCmdSendFile);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].request, number + "~" + ReceiptPath());
  }
}

// The command counts prove that the offer stops at once: one question when declined; otherwise the
// question, ten menu lines, the prompt and the key request, 13 in all, with no message or pause
// after them.
TEST_F(ReceiptTest, DecliningOrAbortingWritesNothing) {
  struct Case {
    const char* why;
    std::string answer, key;
    size_t commands;
  } cases[] = {
      {"no to the question", "N", "", 1},
      {"A at the menu", "Y", "A", 1 + 10 + 1 + 1},
      {"a key the menu never offered", "Y", "Q", 1 + 10 + 1 + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ScriptedHost host;
    host.Answers(c.answer);
    // Puts the reply bytes in directly, the key and a zero, so that even Q, which is not among the
    // keys requested, reaches the offer.
    if (!c.key.empty()) host.RawReply(host::kCmdGetKey, {uint8_t(c.key[0]), 0});
    OfferReceipt(host.window());
    EXPECT_EQ(host.commands().size(), c.commands);
    EXPECT_TRUE(host.CommandsOf(host::kCmdSendFile).empty());
    EXPECT_FALSE(fs::exists(ReceiptPath()));
  }
}

TEST_F(ReceiptTest, AFileThatCannotBeWrittenIsNeverSent) {
  struct Case {
    const char* why;
    void (*prepare)();
    rlim_t file_size_limit;  // RLIM_INFINITY: none
  } cases[] = {
      {"cannot be created: a directory holds its name",
       [] { fs::create_directories(ReceiptPath()); }, RLIM_INFINITY},
      {"fails after creation: the disk is full (no file may grow past 10 "
       "bytes)",
       [] {}, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Clears what the previous case left, including the directory that holds the receipt's name,
    // so the second case can create its file.
    fs::remove_all(ReceiptDirectory());
    c.prepare();
    ScriptedHost host;
    host.Answers("Y");
    host.Keys("Z");
    struct rlimit old_limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    struct rlimit limit = old_limit;
    // A soft limit may not exceed the hard one, so RLIM_INFINITY becomes the hard limit while 10
    // stays 10.
    limit.rlim_cur = std::min(c.file_size_limit, old_limit.rlim_max);
    // A write past the limit fails with EFBIG instead of a signal.
    void (*old_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    OfferReceipt(host.window());
    // The limit holds for the whole process, so it is lifted before the checks, whose output may
    // itself go to a file.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old_limit), 0);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_TRUE(host.CommandsOf(host::kCmdSendFile).empty());
    const auto printed = host.Printed();
    ASSERT_GE(printed.size(), 2u);
    EXPECT_EQ(printed[printed.size() - 2], " \r");
    EXPECT_EQ(printed.back(),
              "Unable to Send Receipt!!!  Contact Sysop for Receipt\r");
    EXPECT_EQ(host.commands().back().number, host::kCmdPause);
  }
}

}  // namespace
}  // namespace checkout
