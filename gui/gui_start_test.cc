#include "gui/gui_start.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "store/records.h"

namespace gui {
namespace {

store::StoreConfig Config(const std::string& text1, const std::string& text2,
                          uint8_t start_number, const std::string& payee) {
  store::StoreConfig config{};
  store::SetText(config, store::config::kStartText1, text1);
  store::SetText(config, store::config::kStartText2, text2);
  store::SetU8(config, store::config::kStartNumber, start_number);
  store::SetText(config, store::config::kPayeeName, payee);
  return config;
}

TEST(StartDataText, CapitalisesStartTextsButNotThePayee) {
  EXPECT_EQ(
      StartDataText(Config("main street shop", "Pat Doe", 2, "Pat Doe Goods"),
                    3 * store::item::kSize),
      "MAIN STREET SHOP;PAT DOE;3;2;Pat Doe Goods");
  // Only a to z change: digits, signs and code page 437 letters stay.
  EXPECT_EQ(StartDataText(Config("caf\x82 no.9", "", 255, ""), 0),
            "CAF\x82 NO.9;;0;255;");
}

TEST(StartDataText, CountsWholeCatalogueRecordsOnly) {
  const store::StoreConfig config{};
  struct Case {
    int64_t bytes;
    const char* expected;
  } cases[] = {
      {0, ";;0;0;"},
      {268, ";;0;0;"},
      {700, ";;2;0;"},                       // a partial tail is dropped
      {20 * store::item::kSize, ";;20;0;"},  // not limited to 18
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(StartDataText(config, c.bytes), c.expected);
  }
}

TEST(StartDataText, LongTextsAreCutAt255) {
  const std::string payee(153, 'p');
  const std::string text(50, 't');
  const std::string start = StartDataText(Config(text, text, 1, payee), 0);
  EXPECT_EQ(start.size(), 255u);
  EXPECT_EQ(start.substr(0, 51), std::string(50, 'T') + ";");
}

TEST(ItemDetailText, PriceIsRightJustifiedAndUntrimmed) {
  store::ItemRecord item{};
  store::SetText(item, store::item::kName, "Widget");
  store::SetFloat(item, store::item::kPrice, 12.5f);
  EXPECT_EQ(ItemDetailText(item), "Widget;   12.50");
  EXPECT_EQ(ItemDetailText(store::ItemRecord{}), ";    0.00");
}

}  // namespace
}  // namespace gui
