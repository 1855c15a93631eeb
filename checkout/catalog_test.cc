#include "checkout/catalog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "checkout/visit_state.h"
#include "store/record_file.h"
#include "store/records.h"
#include "tests/support/scripted_host.h"
#include "tests/support/transcript.h"

namespace checkout {
namespace {

using testsupport::MakeItem;
using testsupport::ScriptedHost;
using testsupport::Transcript;

constexpr char kCredit[] =
    "line <5>Vendoria for Harbex - an on-line store for your BBS<9>";

class CatalogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    State() = {};
    const char* names[kColourSlots] = {"<1>", "<2>", "<3>", "<4>",
                                       "<5>", "<7>", "<9>", "<10>"};
    for (int i = 0; i < kColourSlots; ++i) State().colour[i] = names[i];
    State().page_start = 1;
  }

  // Loads a catalogue file made of `bytes`.
  void LoadFrom(const std::vector<uint8_t>& bytes) {
    // One file per process: CTest runs the tests of this program at once.
    const std::string path = ::testing::TempDir() + "catalog_test_" +
                             std::to_string(getpid()) + "_VNDRAD.DAT";
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    store::RecordFile file;
    store::Open(file, path, store::OpenMode::kReadOnly);
    ASSERT_TRUE(file.IsOpen());
    LoadCatalog(file);
    store::Close(file);
    std::remove(path.c_str());
  }

  // Slots 1 to `count` hold "Item k" at k dollars.
  static void Fill(int count) {
    State().item_count = static_cast<int16_t>(count);
    for (int k = 1; k <= count; ++k) {
      CatalogSlot& slot = State().catalog[k];
      snprintf(slot.name, sizeof slot.name, "Item %d", k);
      slot.price = static_cast<float>(k);
    }
  }

  // The total shown by every page display, in order.
  static std::vector<std::string> TotalsShown(const ScriptedHost& from) {
    std::vector<std::string> totals;
    const std::string prefix = "line    Total Amount : <2>";
    for (const std::string& entry : Transcript(from)) {
      if (entry.rfind(prefix, 0) == 0) {
        totals.push_back(
            entry.substr(prefix.size(), entry.size() - prefix.size() - 3));
      }
    }
    return totals;
  }

  ScriptedHost host;
};

std::vector<uint8_t> Concat(const std::vector<std::vector<uint8_t>>& parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// --- Loading ---

TEST_F(CatalogTest, SlotsLeftByAnEarlierVisitAreCleared) {
  for (int k = 1; k <= kCatalogSlots; ++k) {
    snprintf(State().catalog[k].name, 61, "Old %d", k);
    State().catalog[k].price = 99;
    State().catalog[k].selected = 1;
  }
  LoadFrom(Concat({MakeItem("Alpha", 1.5f), MakeItem("Beta", 2.25f)}));

  EXPECT_EQ(State().item_count, 2);
  EXPECT_STREQ(State().catalog[1].name, "Alpha");
  EXPECT_EQ(State().catalog[1].price, 1.5f);
  EXPECT_STREQ(State().catalog[2].name, "Beta");
  EXPECT_EQ(State().catalog[2].price, 2.25f);
  for (int k = 1; k <= kCatalogSlots; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(State().catalog[k].selected, 0);
    if (k > 2) {
      EXPECT_STREQ(State().catalog[k].name, "");
      EXPECT_EQ(State().catalog[k].price, 0);
    }
  }
}

TEST_F(CatalogTest, MissingCatalogueIsEmptyAndClearsEverySlot) {
  Fill(kCatalogSlots);
  State().catalog[4].selected = 1;
  store::RecordFile missing;  // never opened
  LoadCatalog(missing);
  EXPECT_EQ(State().item_count, 0);
  for (int k = 1; k <= kCatalogSlots; ++k) {
    EXPECT_STREQ(State().catalog[k].name, "");
    EXPECT_EQ(State().catalog[k].selected, 0);
  }
}

TEST_F(CatalogTest, OnlyTheFirstEighteenRecordsAreLoaded) {
  std::vector<std::vector<uint8_t>> items;
  for (int k = 1; k <= 20; ++k) {
    items.push_back(MakeItem("Item " + std::to_string(k), float(k)));
  }
  LoadFrom(Concat(items));
  EXPECT_EQ(State().item_count, 18);
  EXPECT_STREQ(State().catalog[18].name, "Item 18");
  EXPECT_EQ(State().catalog[18].price, 18.0f);
}

TEST_F(CatalogTest, PartialLastRecordShowsNoBytesOfThePreviousOne) {
  // A first record whose name fills its whole field with no zero byte,
  // then ten bytes of a second record.
  std::vector<uint8_t> first = MakeItem("", 7.5f);
  std::fill(first.begin(), first.begin() + 61, 'A');
  std::vector<uint8_t> tail(10, 'B');
  LoadFrom(Concat({first, tail}));

  EXPECT_EQ(State().item_count, 2);
  EXPECT_EQ(std::string(State().catalog[1].name), std::string(60, 'A'));
  EXPECT_EQ(State().catalog[1].price, 7.5f);
  EXPECT_EQ(std::string(State().catalog[2].name), std::string(10, 'B'));
  EXPECT_EQ(State().catalog[2].price, 0);
}

// --- The page ---

TEST_F(CatalogTest, PageShowsSixRowsAndTheTotalOfAllSelectedSlots) {
  CatalogSlot* c = State().catalog;
  c[1] = {"Alpha", 12.5f, 1};
  c[2] = {"Beta", 0.5f, 0};
  c[4] = {"Delta", 1234567.0f, 0};  // wider than the price column
  c[8] = {"Hotel", 3.25f, 1};       // selected on another page
  State().item_count = 8;

  ShowCatalogPage(host.window(), 1);

  const std::vector<std::string> expected = {
      "clear",  kCredit,
      "line  ", "line   <4>\xFB<9> 1<2>    $12.50<9>    Alpha",
      "line  ", "line     2<2>     $0.50<9>    Beta",
      "line  ",
      "line  ",  // slot 3 is empty
      "line  ", "line     4<2>$1234567.00<9>    Delta",
      "line  ", "line  ",
      "line  ", "line  ",
      "line  ", "line    Total Amount : <2>$15.75<9>",
      "line  ",
  };
  EXPECT_EQ(Transcript(host), expected);
  EXPECT_EQ(State().selection_total, 15.75f);
}

// --- The selection loop ---

TEST_F(CatalogTest, PagingWrapsAroundInBothDirections) {
  struct Case {
    int items;
    std::string keys;
    std::vector<std::string> first_rows;  // row 1 of each page shown
  };
  const Case cases[] = {
      {0, "NP", {"-", "-", "-"}},
      {6, "NNPP", {"Item 1", "Item 1", "Item 1", "Item 1", "Item 1"}},
      {7, "NN", {"Item 1", "Item 7", "Item 1"}},
      {7, "PP", {"Item 1", "Item 7", "Item 1"}},
      {12, "NN", {"Item 1", "Item 7", "Item 1"}},
      {12, "PP", {"Item 1", "Item 7", "Item 1"}},
      {13, "NNN", {"Item 1", "Item 7", "Item 13", "Item 1"}},
      {13, "PPP", {"Item 1", "Item 13", "Item 7", "Item 1"}},
      {18, "NNN", {"Item 1", "Item 7", "Item 13", "Item 1"}},
      {18, "PPP", {"Item 1", "Item 13", "Item 7", "Item 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.items) + " items, keys " + c.keys);
    SetUp();
    ScriptedHost paging_host;
    Fill(c.items);
    paging_host.Keys(c.keys + "E");
    EXPECT_EQ(RunSelectionLoop(paging_host.window()), SelectionEnd::kExit);

    std::vector<std::string> first_rows;
    const std::vector<std::string> t = Transcript(paging_host);
    for (size_t i = 0; i + 2 < t.size(); ++i) {
      if (t[i] != kCredit) continue;
      const std::string& row = t[i + 2];
      const size_t name = row.find("<9>    ");
      first_rows.push_back(name == std::string::npos ? "-"
                                                     : row.substr(name + 7));
    }
    EXPECT_EQ(first_rows, c.first_rows);
  }
}

TEST_F(CatalogTest, DigitsFlipTheirRowAndSelectionsSurvivePaging) {
  Fill(8);  // page 7 holds items 7 and 8, rows 3 to 6 are empty
  // 1 twice, 2, next page, an empty row, item 8, then keys the host should
  // never send: a letter and a digit outside the allowed set.
  host.Keys("112N32X7E");
  EXPECT_EQ(RunSelectionLoop(host.window()), SelectionEnd::kExit);

  EXPECT_EQ(TotalsShown(host), (std::vector<std::string>{
                                   "$0.00", "$1.00", "$0.00", "$2.00", "$2.00",
                                   "$2.00", "$10.00", "$10.00", "$10.00"}));
  EXPECT_EQ(State().catalog[1].selected, 0);
  EXPECT_EQ(State().catalog[2].selected, 1);
  EXPECT_EQ(State().catalog[8].selected, 1);
  EXPECT_EQ(State().catalog[9].selected, 0);  // the empty row's slot
  EXPECT_EQ(State().page_start, 7);
}

TEST_F(CatalogTest, EachTurnAsksForOneKeyThenWhetherTheCallerIsGone) {
  host.Keys("NE");
  EXPECT_EQ(RunSelectionLoop(host.window()), SelectionEnd::kExit);

  const std::vector<std::string> t = Transcript(host);
  const std::vector<std::string> turn = {
      "line    Total Amount : <2>$0.00<9>",
      "line  ",
      "line <9>Select the number(s) of the item(s) you wish to purchase",
      "print <7>C<9>)<3>ontinue <7>N<9>)<3>ext <7>P<9>)<3>rev <7>E<9>)<3>xit "
      "<9>",
      "key CNPE123456",
  };
  const std::vector<std::string> first(t.begin() + 15, t.begin() + 21);
  std::vector<std::string> expected_first = turn;
  expected_first.push_back("gone?");
  EXPECT_EQ(first, expected_first);

  // E: the abort notice, and no question whether the caller is gone.
  std::vector<std::string> expected_tail = turn;
  expected_tail.insert(expected_tail.end(),
                       {"line  ", "line  ",
                        "line Your transaction has been aborted, information "
                        "will not be saved.",
                        "pause"});
  const std::vector<std::string> tail(t.end() - expected_tail.size(), t.end());
  EXPECT_EQ(tail, expected_tail);
  EXPECT_EQ(t.size(), 21u + 20u + 4u);
}

TEST_F(CatalogTest, ConfirmingTheTotalStoresItOnlyOnYes) {
  for (const char answer : {'Y', 'N'}) {
    SCOPED_TRACE(answer);
    SetUp();
    ScriptedHost confirm_host;
    State().catalog[1] = {"Alpha", 12.5f, 0};
    State().catalog[2] = {"Beta", 0.5f, 0};
    State().item_count = 2;
    confirm_host.Keys(answer == 'Y' ? "12C" : "12CE");
    confirm_host.Answers(std::string(1, answer));

    const SelectionEnd end = RunSelectionLoop(confirm_host.window());

    const std::vector<std::string> t = Transcript(confirm_host);
    const std::vector<std::string> question = {
        "key CNPE123456",
        "clear",
        kCredit,
        "line  ",
        "line You have selected <2>$13.00<9> worth of services and/or "
        "products!",
        "line  ",
        "ask NIs that correct?",
        "gone?",
    };
    const auto at =
        std::search(t.begin(), t.end(), question.begin(), question.end());
    ASSERT_NE(at, t.end());
    const float amount =
        store::GetFloat(State().current_order, store::order::kAmount);
    if (answer == 'Y') {
      EXPECT_EQ(end, SelectionEnd::kConfirmed);
      EXPECT_TRUE(State().confirmed);
      EXPECT_EQ(amount, 13.0f);
      EXPECT_EQ(at + question.size(), t.end());  // the loop ends there
    } else {
      EXPECT_EQ(end, SelectionEnd::kExit);
      EXPECT_FALSE(State().confirmed);
      EXPECT_EQ(amount, 0);
      // The selection stays and the loop goes on with a fresh page.
      EXPECT_EQ(TotalsShown(confirm_host).back(), "$13.00");
      EXPECT_EQ(State().catalog[1].selected + State().catalog[2].selected, 2);
    }
  }
}

TEST_F(CatalogTest, ContinueAsksNothingWhenTheTotalIsNotAboveZero) {
  struct Case {
    const char* why;
    float price;
    std::string keys;
  };
  const Case cases[] = {
      {"nothing selected", 5.0f, "CE"},
      {"only a free item selected", 0.0f, "1CE"},
      {"a negative price", -3.0f, "1CE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    SetUp();
    ScriptedHost zero_host;
    State().catalog[1] = {"Thing", c.price, 0};
    State().item_count = 1;
    zero_host.Keys(c.keys);
    EXPECT_EQ(RunSelectionLoop(zero_host.window()), SelectionEnd::kExit);
    for (const std::string& entry : Transcript(zero_host)) {
      EXPECT_NE(entry.rfind("ask ", 0), 0u) << entry;
    }
    EXPECT_FALSE(State().confirmed);
  }
}

TEST_F(CatalogTest, CallerWhoDropsEndsTheLoopAfterTheCurrentKey) {
  Fill(3);
  host.GoneAfter(1);
  host.Keys("12");
  EXPECT_EQ(RunSelectionLoop(host.window()), SelectionEnd::kCallerGone);
  const std::vector<std::string> t = Transcript(host);
  EXPECT_EQ(std::count(t.begin(), t.end(), "key CNPE123456"), 2);
  EXPECT_EQ(t.back(), "gone?");
  EXPECT_FALSE(State().confirmed);
}

}  // namespace
}  // namespace checkout
