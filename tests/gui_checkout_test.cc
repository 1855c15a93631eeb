// Graphical-client visits against fresh copies of the built door: the
// start-up exports, the catalogue feed and whole frame orders stored in
// the door's own orders file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "store/records.h"
#include "store/text.h"
#include "tests/support/scripted_host.h"

namespace {

using testsupport::DoorCopy;
using testsupport::ScriptedHost;
namespace order = store::order;

constexpr uint16_t kGuiTitle = 10053;
constexpr uint16_t kSetActivity = 10019;
constexpr uint16_t kGuiData = 10080;
constexpr uint16_t kGuiClose = 10082;
constexpr uint16_t kUserRecord = 10030;
constexpr uint16_t kMessageBegin = 10050;
constexpr uint16_t kMessageLine = 10051;

std::vector<uint8_t> Bytes(const store::StoreConfig& config) {
  return std::vector<uint8_t>(config.begin(), config.end());
}

class GuiCheckout : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(door_.loaded()); }

  // Frame data lives in a writable buffer, as the host's does.
  void Frame(int32_t id, const std::string& text, uint16_t close = 0) {
    std::vector<char> data(text.begin(), text.end());
    data.push_back('\0');
    door_.Frame(host_.window(), id, data.data(), close);
  }

  std::vector<std::string> Requests(uint16_t number) const {
    std::vector<std::string> out;
    for (const auto& c : host_.CommandsOf(number)) out.push_back(c.request);
    return out;
  }

  std::vector<store::OrderRecord> Orders() const {
    const std::vector<uint8_t> bytes = door_.ReadFile(store::kOrdersFileName);
    std::vector<store::OrderRecord> orders(bytes.size() / order::kSize);
    for (size_t i = 0; i < orders.size(); ++i) {
      std::copy_n(bytes.begin() + i * order::kSize, order::kSize,
                  orders[i].begin());
    }
    return orders;
  }

  void WriteCatalog(const std::vector<std::vector<uint8_t>>& items) {
    std::vector<uint8_t> bytes;
    for (const auto& item : items)
      bytes.insert(bytes.end(), item.begin(), item.end());
    door_.WriteFile(store::kCatalogFileName, bytes);
  }

  DoorCopy door_;
  ScriptedHost host_;
};

TEST_F(GuiCheckout, StartSendsTitleActivityAndStartUpData) {
  store::StoreConfig config{};
  store::SetText(config, store::config::kStartText1, "main street shop");
  store::SetText(config, store::config::kStartText2, "Pat Doe");
  store::SetU8(config, store::config::kStartNumber, 2);
  store::SetText(config, store::config::kPayeeName, "Pat Doe Goods");
  door_.WriteFile(store::kConfigFileName, Bytes(config));
  WriteCatalog({testsupport::MakeItem("A", 1), testsupport::MakeItem("B", 2),
                testsupport::MakeItem("C", 3)});

  int32_t start = 0, close = 0;
  door_.DllGui(host_.window(), &start, &close, 77);
  EXPECT_EQ(start, 635000);
  EXPECT_EQ(close, 635020);
  ASSERT_EQ(host_.commands().size(), 3u);
  EXPECT_EQ(host_.commands()[0].number, kGuiTitle);
  EXPECT_EQ(host_.commands()[0].request, "Vendoria for Windows");
  EXPECT_EQ(host_.commands()[1].number, kSetActivity);
  EXPECT_EQ(host_.commands()[1].request, "Vendoria for Windows");
  EXPECT_EQ(host_.commands()[2].number, kGuiData);
  EXPECT_EQ(host_.commands()[2].request,
            "635000;MAIN STREET SHOP;PAT DOE;3;2;Pat Doe Goods");

  host_.ClearLog();
  door_.End(1, 2);
  host_.TakePosted();
  EXPECT_TRUE(host_.commands().empty());
}

TEST_F(GuiCheckout, StartWithoutDataFilesSendsEmptyDataAndLeavesAnEmptyConfig) {
  int32_t start = 0, close = 0;
  door_.DllGui(host_.window(), &start, &close, 0);
  EXPECT_EQ(start, 635000);
  EXPECT_EQ(close, 635020);
  EXPECT_EQ(Requests(kGuiData), std::vector<std::string>{"635000;;;0;0;"});
  EXPECT_TRUE(platform::FileExists(door_.Path(store::kConfigFileName)));
  EXPECT_TRUE(door_.ReadFile(store::kConfigFileName).empty());
  EXPECT_FALSE(platform::FileExists(door_.Path(store::kCatalogFileName)));
}

TEST_F(GuiCheckout, ItemDetailNamesTheItemByTheDigitsOfTheWholeData) {
  std::vector<std::vector<uint8_t>> items;
  for (int i = 1; i <= 12; ++i) {
    items.push_back(
        testsupport::MakeItem("Item " + std::to_string(i), i + 0.5f));
  }
  WriteCatalog(items);
  struct Case {
    const char* data;
    const char* answer;
  } cases[] = {
      {"12", "635005;Item 12;   12.50"},
      {"#3", "635005;Item 3;    3.50"},
      {"1;2", "635005;Item 12;   12.50"},  // the data is not split
      {"1", "635005;Item 1;    1.50"},
      {"13", "635005;;    0.00"},  // past the last record
      {"0", "635005;;    0.00"},
      {"", "635005;;    0.00"},
      {"40000", "635005;;    0.00"},        // low 16 bits are negative
      {"65537", "635005;Item 1;    1.50"},  // low 16 bits name item 1
      {"99999999999", "635005;;    0.00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    host_.ClearLog();
    Frame(635005, c.data);
    EXPECT_EQ(Requests(kGuiData), std::vector<std::string>{c.answer});
  }
}

TEST_F(GuiCheckout, InfoTextIsSentWholeAndCreatesNoConfig) {
  Frame(635007, "ignored");
  EXPECT_EQ(Requests(kGuiData), std::vector<std::string>{"635007;"});
  EXPECT_FALSE(platform::FileExists(door_.Path(store::kConfigFileName)));

  store::StoreConfig config{};
  store::SetText(config, store::config::kInfoText, "Open 9-5; closed Sundays;");
  door_.WriteFile(store::kConfigFileName, Bytes(config));
  host_.ClearLog();
  Frame(635007, "");
  EXPECT_EQ(Requests(kGuiData),
            std::vector<std::string>{"635007;Open 9-5; closed Sundays;"});
}

TEST_F(GuiCheckout, WholeFrameOrdersAreAppendedInTurn) {
  WriteCatalog(
      {testsupport::MakeItem("Tee", 10), testsupport::MakeItem("Mug", 5)});
  const platform::Date today = platform::Today();

  Frame(635011, "Acme Corp;Pat;Doe;Lee;Roe");
  Frame(635012, "1 Main St;Springfield;IL;62701");
  Frame(635013, "123;011000015;55550001");
  Frame(635016, "D1234;123456789;5551234567");
  Frame(635014, "1;1");
  Frame(635005, "2");                   // may come at any time
  Frame(635006, "123;011000015;5555");  // changes no field
  Frame(635015, "15.00");

  std::vector<store::OrderRecord> orders = Orders();
  ASSERT_EQ(orders.size(), 1u);
  const store::OrderRecord first = orders[0];
  EXPECT_EQ(store::GetI32(first, order::kOrderDate),
            store::PackDate(today.month, today.day, today.year));
  EXPECT_EQ(store::GetText(first, order::kCompany), "Acme Corp");
  EXPECT_EQ(store::GetText(first, order::kJointLastName), "Roe");
  EXPECT_EQ(store::GetText(first, order::kZip), "62701");
  EXPECT_EQ(store::GetText(first, order::kCheckNumber), "123");
  EXPECT_EQ(store::GetText(first, order::kRoutingNumber).size(), 9u);
  EXPECT_NE(store::GetText(first, order::kRoutingNumber), "011000015");
  EXPECT_EQ(store::GetText(first, order::kAccountNumber), "55550001");
  EXPECT_EQ(store::GetText(first, order::kPhone), "5551234567");
  EXPECT_EQ(store::GetItemBought(first, 1), 1);
  EXPECT_EQ(store::GetItemBought(first, 2), 1);
  EXPECT_EQ(store::GetItemBought(first, 3), 0);
  EXPECT_EQ(store::GetFloat(first, order::kAmount), 15.0f);
  EXPECT_EQ(store::GetU8(first, order::kProcessed), 0);
  EXPECT_EQ(store::GetI32(first, order::kProcessedDate), 0);

  // The purchase was completed from record 0: its message names the buyer.
  std::vector<std::string> lines = Requests(kMessageLine);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Pat Doe"), lines.end());

  // A new order goes to index 1 and its completion reads that record.
  host_.ClearLog();
  Frame(635011, ";Kim;Lo");
  Frame(635014, "0;1");
  Frame(635015, "5");
  orders = Orders();
  ASSERT_EQ(orders.size(), 2u);
  EXPECT_EQ(orders[0], first);
  EXPECT_EQ(store::GetText(orders[1], order::kFirstName), "Kim");
  EXPECT_EQ(store::GetText(orders[1], order::kStreet), "");
  EXPECT_EQ(store::GetFloat(orders[1], order::kAmount), 5.0f);
  lines = Requests(kMessageLine);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Kim Lo"), lines.end());
  EXPECT_EQ(std::find(lines.begin(), lines.end(), "Pat Doe"), lines.end());
  EXPECT_EQ(Requests(kSetActivity),
            std::vector<std::string>{"Purchase of $    5.00 was made!"});
}

TEST_F(GuiCheckout, AmountIsTheWholeFieldReadAsANumber) {
  struct Case {
    std::string data;
    float amount;
  } cases[] = {
      {"12.50", 12.5f},
      {"$12.50", 0},
      {"   7", 7.0f},
      {"12.50 ", 0},
      {"", 0},
      {"12.5;99", 12.5f},
      // Read as its first 21 characters: the trailing letter is cut off.
      {"12.5" + std::string(30, '0') + "x", 12.5f},
  };
  // Each amount frame stores the same order again with its new amount, as
  // a further record, and completes the purchase from that record.
  Frame(635011, "Acme;Pat;Doe");
  std::vector<std::string> activity;
  for (const Case& c : cases) {
    Frame(635015, c.data);
    activity.push_back("Purchase of $" + store::AmountText(c.amount) +
                       " was made!");
  }
  const std::vector<store::OrderRecord> orders = Orders();
  ASSERT_EQ(orders.size(), std::size(cases));
  for (size_t i = 0; i < orders.size(); ++i) {
    SCOPED_TRACE(cases[i].data);
    EXPECT_EQ(store::GetFloat(orders[i], order::kAmount), cases[i].amount);
    EXPECT_EQ(store::GetText(orders[i], order::kFirstName), "Pat");
  }
  EXPECT_EQ(Requests(kSetActivity), activity);
}

TEST_F(GuiCheckout, UnderpaidOrderIsStoredButGrantsNoUpgrade) {
  WriteCatalog({testsupport::MakeItem("Gold level", 10.0f, 50, 30)});
  host_.SetUser("12-20-95", 10);

  Frame(635011, "Acme;Pat;Doe");
  Frame(635014, "1");
  Frame(635015, "0.01");
  ASSERT_EQ(Orders().size(), 1u);
  EXPECT_EQ(store::GetItemBought(Orders()[0], 1), 1);
  EXPECT_EQ(store::GetFloat(Orders()[0], order::kAmount), 0.01f);
  EXPECT_EQ(host_.UserLevel(), 10);
  EXPECT_EQ(host_.UserExpiry(), "12-20-95");
  EXPECT_EQ(host_.CommandsOf(kMessageBegin).size(), 1u);  // sysop still told

  // The same order paying the catalogue price does upgrade.
  Frame(635015, "10");
  ASSERT_EQ(Orders().size(), 2u);
  EXPECT_EQ(host_.UserLevel(), 50);
  EXPECT_NE(host_.UserExpiry(), "12-20-95");
}

// The completion reads each bought item from the catalogue as it is at
// that moment: a short last record gives what it holds, zero bytes for the
// rest, and an item past the end an empty line at no price. Records
// between the bought ones do not show.
TEST_F(GuiCheckout, MessageListsEachBoughtItemFromTheCatalogueAsItIsNow) {
  std::vector<uint8_t> cap = testsupport::MakeItem("Cap", 2.50f, 40, 30);
  cap.resize(store::item::kLevel.offset);  // no level, nor anything after it
  WriteCatalog({testsupport::MakeItem("Tee", 10), testsupport::MakeItem("Mug", 5),
                cap});
  host_.SetUser("12-20-95", 10);
  Frame(635011, ";Pat;Doe");
  Frame(635014, "0;1;1;0;1");
  Frame(635015, "7.50");
  const std::vector<std::string> lines = Requests(kMessageLine);
  ASSERT_EQ(lines.size(), 17u);
  EXPECT_EQ(lines[8], store::PadRight("Mug", 66) + "$    5.00");
  EXPECT_EQ(lines[9], store::PadRight("Cap", 66) + "$    2.50");
  EXPECT_EQ(lines[10], std::string(66, ' ') + "$    0.00");
  EXPECT_EQ(lines[14], " ");  // no level came with the short record
  EXPECT_EQ(host_.UserLevel(), 10);
}

TEST_F(GuiCheckout, OrderThatCannotBeStoredIsNotCompleted) {
  // An orders "file" that is a directory cannot be opened for writing.
  ASSERT_EQ(mkdir(door_.Path(store::kOrdersFileName).c_str(), 0700), 0);
  WriteCatalog({testsupport::MakeItem("Gold level", 10.0f, 50, 30)});
  host_.SetUser("12-20-95", 10);
  Frame(635011, "Acme;Pat;Doe");
  Frame(635014, "1");
  Frame(635015, "10");
  EXPECT_TRUE(host_.CommandsOf(kUserRecord).empty());
  EXPECT_TRUE(host_.CommandsOf(kMessageBegin).empty());
  EXPECT_TRUE(host_.CommandsOf(kSetActivity).empty());
  EXPECT_EQ(host_.UserLevel(), 10);
}

TEST_F(GuiCheckout, CloseFramePostsItsValueAndTouchesNothing) {
  Frame(635011, "Acme;Pat;Doe");
  Frame(635020, "635015;12.50", 7);
  EXPECT_TRUE(host_.commands().empty());
  host_.TakePosted();
  ASSERT_EQ(host_.commands().size(), 1u);
  EXPECT_EQ(host_.commands()[0].number, kGuiClose);
  EXPECT_TRUE(host_.commands()[0].posted);
  EXPECT_EQ(host_.commands()[0].value, 7);
  EXPECT_FALSE(platform::FileExists(door_.Path(store::kOrdersFileName)));
  // The order in progress survives the close frame.
  Frame(635015, "1");
  ASSERT_EQ(Orders().size(), 1u);
  EXPECT_EQ(store::GetText(Orders()[0], order::kFirstName), "Pat");
}

TEST_F(GuiCheckout, UnlistedFrameIdsDoNothing) {
  for (int32_t id : {635010, 635019, 635000, 635021, 1}) {
    SCOPED_TRACE(id);
    Frame(id, "Acme;Pat;Doe");
  }
  host_.TakePosted();
  EXPECT_TRUE(host_.commands().empty());
  EXPECT_FALSE(platform::FileExists(door_.Path(store::kOrdersFileName)));
  Frame(635015, "1");  // stores whatever GuiOrder held: zero bytes
  ASSERT_EQ(Orders().size(), 1u);
  EXPECT_EQ(store::GetText(Orders()[0], order::kFirstName), "");
  EXPECT_EQ(store::GetI32(Orders()[0], order::kOrderDate), 0);
}

}  // namespace
