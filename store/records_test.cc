#include "store/records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/platform.h"

namespace store {
namespace {

// Writes `text` and its zero byte at `offset`, by hand.
void Put(OrderRecord& r, size_t offset, const char* text) {
  std::memcpy(r.data() + offset, text, std::strlen(text) + 1);
}

// One order filled through the accessors must give exactly these bytes,
// built from the file layout's offsets written out as numbers.
TEST(OrderRecordTest, EveryFieldLandsAtItsByteOffset) {
  OrderRecord expected{};
  const uint8_t order_date[4] = {0x6e, 0x78, 0x01, 0x00};  // 96366
  std::memcpy(expected.data() + 1, order_date, 4);
  expected[5] = 0x01;
  const uint8_t processed_date[4] = {0x15, 0xcd, 0x5b, 0x07};  // 123456789
  std::memcpy(expected.data() + 6, processed_date, 4);
  Put(expected, 10, "ACME WIDGETS OF THE GREAT PLAINS LIMITED");  // 40
  Put(expected, 51, "JONATHAN");
  Put(expected, 72, "QUINCY-ADAMSWORTHING");  // 20
  Put(expected, 93, "MARY");
  Put(expected, 114, "QUINCY");
  Put(expected, 135, "1234 NORTHWEST BOULEVARD");
  Put(expected, 176, "SPRINGFIELD");
  Put(expected, 207, "IL");
  Put(expected, 210, "62704");
  Put(expected, 216, "123456789012345678");  // 18
  Put(expected, 235, "987654321");
  Put(expected, 245, "001234");
  Put(expected, 252, "2175551234");
  Put(expected, 264, "123456789");
  Put(expected, 274, "ILD12345678901234567890123");
  const uint8_t amount[4] = {0x33, 0x33, 0xa0, 0x41};  // 20.025f
  std::memcpy(expected.data() + 303, amount, 4);
  expected[307] = 1;  // item 1
  expected[324] = 1;  // item 18

  OrderRecord r{};
  SetI32(r, order::kOrderDate, 96366);
  SetU8(r, order::kProcessed, 1);
  SetI32(r, order::kProcessedDate, 123456789);
  SetText(r, order::kCompany, "ACME WIDGETS OF THE GREAT PLAINS LIMITED");
  SetText(r, order::kFirstName, "JONATHAN");
  SetText(r, order::kLastName, "QUINCY-ADAMSWORTHING");
  SetText(r, order::kJointFirstName, "MARY");
  SetText(r, order::kJointLastName, "QUINCY");
  SetText(r, order::kStreet, "1234 NORTHWEST BOULEVARD");
  SetText(r, order::kCity, "SPRINGFIELD");
  SetText(r, order::kState, "IL");
  SetText(r, order::kZip, "62704");
  SetText(r, order::kAccountNumber, "123456789012345678");
  SetText(r, order::kRoutingNumber, "987654321");
  SetText(r, order::kCheckNumber, "001234");
  SetText(r, order::kPhone, "2175551234");
  SetText(r, order::kSocialSecurityNumber, "123456789");
  SetText(r, order::kLicenceNumber, "ILD12345678901234567890123");
  SetFloat(r, order::kAmount, 20.025f);
  SetItemBought(r, 1, 1);
  SetItemBought(r, 18, 1);

  for (size_t i = 0; i < order::kSize; ++i) {
    EXPECT_EQ(r[i], expected[i]) << "byte " << i;
  }
  EXPECT_EQ(GetI32(expected, order::kOrderDate), 96366);
  EXPECT_EQ(GetI32(expected, order::kProcessedDate), 123456789);
  EXPECT_EQ(GetFloat(expected, order::kAmount), 20.025f);
  EXPECT_EQ(GetText(expected, order::kLastName), "QUINCY-ADAMSWORTHING");
  EXPECT_EQ(GetItemBought(expected, 18), 1);
  EXPECT_EQ(GetItemBought(expected, 2), 0);
}

TEST(RecordLayoutTest, ConfigAndItemFieldsReadFromTheirOffsets) {
  StoreConfig config{};
  config[101] = 200;
  std::memcpy(config.data() + 548, "PAYEE", 6);
  std::memcpy(config.data() + 782, "BYE", 4);
  EXPECT_EQ(GetU8(config, config::kStartNumber), 200);
  EXPECT_EQ(GetText(config, config::kPayeeName), "PAYEE");
  EXPECT_EQ(GetText(config, config::kClosingScreen), "BYE");

  ItemRecord item{};
  const uint8_t price[4] = {0x00, 0x00, 0xb0, 0x40};  // 5.5f
  std::memcpy(item.data() + 61, price, 4);
  item[66] = 0x2c;  // level 300 = 0x012c
  item[67] = 0x01;
  item[68] = 0xff;  // expiry days -1
  item[69] = 0xff;
  EXPECT_EQ(GetFloat(item, item::kPrice), 5.5f);
  EXPECT_EQ(GetI16(item, item::kLevel), 300);
  EXPECT_EQ(GetI16(item, item::kExpiryDays), -1);
}

TEST(TextFieldTest, ReadStopsAtTheZeroByteOrTheFieldEnd) {
  OrderRecord r;
  r.fill('X');
  // State has no zero byte: the read stops at the field's end and does not
  // run on into Zip.
  EXPECT_EQ(GetText(r, order::kState), "XXX");
  r[order::kZip.offset + 2] = 0;
  EXPECT_EQ(GetText(r, order::kZip), "XX");
  // The last field of the record, with no zero byte, ends at the record.
  StoreConfig config;
  config.fill('Y');
  EXPECT_EQ(GetText(config, config::kClosingScreen), std::string(130, 'Y'));
}

TEST(TextFieldTest, WriteKeepsTheZeroByteInsideTheFieldAndTouchesNoNeighbour) {
  struct Case {
    std::string_view text;
    std::string stored;
  } cases[] = {
      {"IL", "IL"},
      {"ILX", "IL"},             // cut to width - 1
      {"", ""},
      {std::string_view("A\0B", 3), "A"},  // up to the first zero byte
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    OrderRecord r;
    r.fill(0xee);
    SetText(r, order::kState, c.text);
    EXPECT_EQ(GetText(r, order::kState), c.stored);
    for (size_t i = c.stored.size(); i < 3; ++i) EXPECT_EQ(r[207 + i], 0);
    EXPECT_EQ(r[206], 0xee);
    EXPECT_EQ(r[210], 0xee);
  }
}

TEST(FieldBoundsTest, AFieldOutsideTheRecordReadsEmptyAndWritesNothing) {
  uint8_t bytes[8];
  std::memset(bytes, 0x55, sizeof(bytes));
  const Field past{6, 4};
  const Field huge{4, SIZE_MAX};
  EXPECT_EQ(GetText(bytes, sizeof(bytes), past), "");
  EXPECT_EQ(GetText(bytes, sizeof(bytes), huge), "");
  EXPECT_EQ(GetI32(bytes, sizeof(bytes), past), 0);
  EXPECT_EQ(GetI16(bytes, sizeof(bytes), Field{0, 1}), 0);  // too narrow
  SetText(bytes, sizeof(bytes), past, "abc");
  SetI32(bytes, sizeof(bytes), past, -1);
  SetFloat(bytes, sizeof(bytes), huge, 1.0f);
  SetText(bytes, sizeof(bytes), Field{2, 0}, "abc");
  for (uint8_t b : bytes) EXPECT_EQ(b, 0x55);

  OrderRecord r{};
  SetItemBought(r, 0, 1);
  SetItemBought(r, 19, 1);
  EXPECT_EQ(r, OrderRecord{});
  r[order::kItemBought.end()] = 9;  // first reserved byte after the flags
  EXPECT_EQ(GetItemBought(r, 19), 0);
}

TEST(ModuleDirectoryTest, IsTheModuleFilesDirectoryWithItsSlash) {
  std::string module = platform::ModuleFilePath();
  ASSERT_FALSE(module.empty());
  std::string dir = ModuleDirectory();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), '/');
  EXPECT_EQ(module.rfind(dir, 0), 0u);
  EXPECT_EQ(module.find('/', dir.size()), std::string::npos);
  EXPECT_EQ(DataFilePath(kOrdersFileName), dir + "VNDRAU.DAT");
}

}  // namespace
}  // namespace store
