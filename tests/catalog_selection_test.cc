// The catalogue selection within whole visits: what an earlier visit leaves
// behind, and where the visit goes once the selection is over.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/scripted_host.h"
#include "tests/support/transcript.h"

namespace {

using testsupport::DoorCopy;
using testsupport::MakeConfig;
using testsupport::MakeItem;
using testsupport::ScriptedHost;
using testsupport::Transcript;

constexpr char kSelectionKey[] = "key CNPE123456";
constexpr char kPaymentKey[] = "key Q1";

std::vector<uint8_t> Catalogue(int count, float first_price) {
  std::vector<uint8_t> out;
  for (int k = 1; k <= count; ++k) {
    const std::vector<uint8_t> item =
        MakeItem("Item " + std::to_string(k), first_price + k - 1);
    out.insert(out.end(), item.begin(), item.end());
  }
  return out;
}

// The entries after the first one equal to `entry`.
std::vector<std::string> After(const std::vector<std::string>& t,
                               const std::string& entry) {
  auto at = std::find(t.begin(), t.end(), entry);
  return at == t.end() ? std::vector<std::string>{}
                       : std::vector<std::string>(at + 1, t.end());
}

TEST(CatalogSelectionTest, SlotsOfAnEarlierVisitAreNeitherShownNorCharged) {
  DoorCopy door;
  ASSERT_TRUE(door.loaded());
  door.WriteFile("VNDRAC.DAT", MakeConfig("WELCOME", "GOODBYE"));

  // First caller (ANSI): 18 items; selects item 15 on the last page and
  // leaves.
  door.WriteFile("VNDRAD.DAT", Catalogue(18, 100));
  {
    ScriptedHost host;
    host.Answers("Y");
    host.Keys("P3E");
    door.Main(host.window());
    const std::vector<std::string> t = Transcript(host);
    EXPECT_NE(std::find(t.begin(), t.end(), "line    Total Amount : $114.00"),
              t.end());
  }

  // Second caller (plain) on a catalogue of two items: nothing of the
  // first visit counts, and "P" stays on the only page.
  door.WriteFile("VNDRAD.DAT", Catalogue(2, 1));
  ScriptedHost host;
  host.UseVisibleMacros();
  host.SetTerminalMode('M');
  host.Answers("YN");
  host.Keys("P1CE");
  door.Main(host.window());

  const std::vector<std::string> t = Transcript(host);
  ASSERT_GE(t.size(), 8u);
  EXPECT_EQ(std::vector<std::string>(t.begin(), t.begin() + 8),
            (std::vector<std::string>{"macro @1@", "macro @7@", "macro @9@",
                                      "macro @2@", "macro @4@", "macro @5@",
                                      "macro @10@", "macro @3@"}));
  std::vector<std::string> totals;
  for (const std::string& e : t) {
    if (e.rfind("line    Total Amount : ", 0) == 0) totals.push_back(e);
  }
  EXPECT_EQ(totals, (std::vector<std::string>{
                        "line    Total Amount : <2>$0.00<9>",
                        "line    Total Amount : <2>$0.00<9>",
                        "line    Total Amount : <2>$1.00<9>",
                        "line    Total Amount : <2>$1.00<9>",
                    }));
  EXPECT_NE(std::find(t.begin(), t.end(),
                      "line You have selected <2>$1.00<9> worth of services "
                      "and/or products!"),
            t.end());
  // Only the two items are ever shown.
  for (const std::string& e : t) {
    EXPECT_EQ(e.find("Item 3"), std::string::npos) << e;
  }
}

TEST(CatalogSelectionTest, ConfirmedTotalGoesOnToThePaymentMenu) {
  DoorCopy door;
  ASSERT_TRUE(door.loaded());
  door.WriteFile("VNDRAC.DAT", MakeConfig("WELCOME", "GOODBYE"));
  door.WriteFile("VNDRAD.DAT", Catalogue(3, 10));
  ScriptedHost host;
  host.Answers("YY");
  host.Keys("13CQ");

  door.Main(host.window());

  const std::vector<std::string> t = Transcript(host);
  const std::vector<std::string> after = After(t, "ask NIs that correct?");
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after[0], "gone?");
  // The selection loop is over: the next key asked is the payment menu's.
  const auto next_key = std::find_if(after.begin(), after.end(), [](auto& e) {
    return e.rfind("key ", 0) == 0;
  });
  ASSERT_NE(next_key, after.end());
  EXPECT_EQ(*next_key, kPaymentKey);
  EXPECT_EQ(std::count(t.begin(), t.end(), kSelectionKey), 3);
}

TEST(CatalogSelectionTest, CallerWhoDropsStillReachesTheCheckoutSequence) {
  DoorCopy door;
  ASSERT_TRUE(door.loaded());
  door.WriteFile("VNDRAD.DAT", Catalogue(3, 10));
  ScriptedHost host;
  host.Answers("Y");
  host.GoneAfter(1);
  host.Keys("12");

  door.Main(host.window());

  const std::vector<std::string> t = Transcript(host);
  EXPECT_EQ(std::count(t.begin(), t.end(), kSelectionKey), 2);
  // After the second key the host says the caller is gone; the checkout
  // sequence runs next.
  auto second_key = std::find(t.begin(), t.end(), kSelectionKey);
  second_key = std::find(second_key + 1, t.end(), kSelectionKey);
  ASSERT_NE(second_key, t.end());
  ASSERT_NE(second_key + 1, t.end());
  EXPECT_EQ(*(second_key + 1), "gone?");
  EXPECT_NE(std::find(second_key + 2, t.end(), kPaymentKey), t.end());
}

}  // namespace
