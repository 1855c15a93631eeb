// The shared scripts of tests/data against the built door: a whole text
// purchase and graphical orders, whose orders files and receipt must be
// those of the reference files. The Windows test host
// (tests/win32/door_host.c) runs the same scripts against vndra.dll under
// Wine and checks the same references, so the two builds leave the same
// bytes. The references hold orders dated 5 March 2026; here every order
// carries today's date instead.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "store/records.h"
#include "tests/support/data_files.h"
#include "tests/support/scripted_host.h"

namespace {

using testsupport::DoorCopy;
using testsupport::ScriptedHost;
using testsupport::TableRow;
using testsupport::TestDataPath;
using Bytes = std::vector<uint8_t>;
namespace order = store::order;

constexpr uint16_t kSendFile = 10026;
constexpr uint16_t kMessageBegin = 10050;
constexpr uint16_t kGuiClose = 10082;

// The date of the reference files' orders: 5 March 2026.
constexpr int32_t kReferenceDate = 26 * 1000 + 64;

int32_t PackedToday() {
  std::time_t now = std::time(nullptr);
  std::tm t = *std::localtime(&now);
  return (t.tm_year + 1900) % 100 * 1000 + t.tm_yday + 1;
}

bool IsRow(const TableRow& row, const char* kind, size_t fields) {
  return row.size() == fields && row[0] == kind;
}

// The reference orders file with every order dated `date`.
Bytes ReferenceOrders(const std::string& name, int32_t date) {
  Bytes bytes = testsupport::ReadHexFile(TestDataPath(name));
  EXPECT_EQ(bytes.size() % order::kSize, 0u) << name;
  for (size_t at = 0; at + order::kSize <= bytes.size(); at += order::kSize) {
    store::OrderRecord r;
    std::copy_n(bytes.begin() + at, order::kSize, r.begin());
    EXPECT_EQ(store::GetI32(r, order::kOrderDate), kReferenceDate) << name;
    store::SetI32(r, order::kOrderDate, date);
    std::copy(r.begin(), r.end(), bytes.begin() + at);
  }
  return bytes;
}

// `got` must be the reference with its orders dated on the day the run
// started or the day it ended.
void ExpectReferenceOrders(const Bytes& got, const std::string& name,
                           int32_t day_before, int32_t day_after) {
  if (got == ReferenceOrders(name, day_before)) return;
  EXPECT_EQ(got, ReferenceOrders(name, day_after))
      << "the orders file in the form of " << name
      << " (dated today, not 5 March 2026):\n"
      << testsupport::HexText(got, order::kSize);
}

class ScriptedStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(door_.loaded()); }

  // Writes the script's store files and gives the host its answers;
  // returns the rows.
  std::vector<TableRow> LoadScript(const std::string& name) {
    const std::vector<TableRow> rows =
        testsupport::ReadTable(TestDataPath(name));
    Bytes catalog;
    for (const TableRow& row : rows) {
      if (IsRow(row, "config", 4)) {
        door_.WriteFile(store::kConfigFileName,
                        testsupport::MakeConfig(row[1], row[2], row[3]));
      } else if (IsRow(row, "item", 5)) {
        const Bytes item = testsupport::MakeItem(
            row[1], std::stof(row[2]), static_cast<int16_t>(std::stoi(row[3])),
            static_cast<int16_t>(std::stoi(row[4])));
        catalog.insert(catalog.end(), item.begin(), item.end());
      } else if (IsRow(row, "user", 3)) {
        host_.SetUser(row[1], static_cast<uint8_t>(std::stoi(row[2])));
      } else if (IsRow(row, "answers", 2)) {
        host_.Answers(row[1]);
      } else if (IsRow(row, "keys", 2)) {
        host_.Keys(row[1]);
      } else if (IsRow(row, "line", 2)) {
        host_.Line(row[1]);
      } else if (!IsRow(row, "frame", 3) && !IsRow(row, "close", 4)) {
        ADD_FAILURE() << name << ": a line of an unknown form: " << row[0];
      }
    }
    door_.WriteFile(store::kCatalogFileName, catalog);
    return rows;
  }

  DoorCopy door_;
  ScriptedHost host_;
};

TEST_F(ScriptedStoreTest, TextPurchaseLeavesTheReferenceOrderAndReceipt) {
  LoadScript("text_purchase.script");
  const int32_t day_before = PackedToday();
  door_.Main(host_.window());
  const int32_t day_after = PackedToday();
  EXPECT_FALSE(host_.ran_dry());
  EXPECT_EQ(host_.CommandsOf(kMessageBegin).size(), 1u);

  ExpectReferenceOrders(door_.ReadFile(store::kOrdersFileName),
                        "text_purchase.orders", day_before, day_after);

  // The receipt the door sent: "1~" and its path.
  const auto sent = host_.CommandsOf(kSendFile);
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].request.rfind("1~", 0), 0u) << sent[0].request;
  std::ifstream in(sent[0].request.substr(2), std::ios::binary);
  const std::string receipt(std::istreambuf_iterator<char>(in), {});
  std::ifstream ref_in(TestDataPath("text_purchase.receipt"), std::ios::binary);
  std::string reference;
  for (char c : std::string(std::istreambuf_iterator<char>(ref_in), {})) {
    if (c == '\n') reference += '\r';  // the door ends lines with CR LF
    reference += c;
  }
  EXPECT_FALSE(reference.empty());
  EXPECT_EQ(receipt, reference);
}

TEST_F(ScriptedStoreTest, GraphicalOrdersLeaveTheReferenceOrdersAndPostClose) {
  const std::vector<TableRow> rows = LoadScript("gui_order.script");
  int32_t start = 0, close = 0;
  const int32_t day_before = PackedToday();
  door_.DllGui(host_.window(), &start, &close, 0);
  EXPECT_EQ(start, 635000);
  EXPECT_EQ(close, 635020);
  int closes = 0;
  for (const TableRow& row : rows) {
    const bool is_close = IsRow(row, "close", 4);
    if (!IsRow(row, "frame", 3) && !is_close) continue;
    std::vector<char> data(row[2].begin(), row[2].end());
    data.push_back('\0');
    const uint16_t value =
        is_close ? static_cast<uint16_t>(std::stoi(row[3])) : 0;
    door_.Frame(host_.window(), std::stoi(row[1]), data.data(), value);
    if (!is_close) continue;
    ++closes;
    // Posted, not sent: nothing reached the window during the call.
    EXPECT_TRUE(host_.CommandsOf(kGuiClose).empty());
    host_.TakePosted();
    const auto posted = host_.CommandsOf(kGuiClose);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_TRUE(posted[0].posted);
    EXPECT_EQ(posted[0].value, value);
    host_.ClearLog();
  }
  door_.End(0, 0);
  const int32_t day_after = PackedToday();
  EXPECT_EQ(closes, 1);
  ExpectReferenceOrders(door_.ReadFile(store::kOrdersFileName),
                        "gui_order.orders", day_before, day_after);
}

}  // namespace
