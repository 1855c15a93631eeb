#include "harbex/orders/order_book.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "store/records.h"

namespace harbex {
namespace {

namespace order = store::order;
using bank::kDefaultRoutingKey;

store::OrderRecord Order(const std::string& first, const std::string& routing,
                         float amount) {
  store::OrderRecord r{};
  store::SetI32(r, order::kOrderDate, 26356);  // 12/22/26
  store::SetText(r, order::kFirstName, first);
  store::SetText(r, order::kLastName, "SMITH");
  store::SetText(r, order::kAccountNumber, "987654321");
  store::SetText(r, order::kCheckNumber, "1001");
  store::SetText(r, order::kRoutingNumber,
                 bank::EncryptRouting(routing, kDefaultRoutingKey));
  store::SetFloat(r, order::kAmount, amount);
  store::SetItemBought(r, 1, 1);
  return r;
}

std::string Bytes(const std::vector<store::OrderRecord>& records) {
  std::string bytes;
  for (const auto& r : records) bytes.append(r.begin(), r.end());
  return bytes;
}

std::vector<StoredOrder> ReadOrders(const std::string& bytes,
                                    const bank::RoutingKey& key, int mends) {
  std::vector<StoredOrder> orders;
  for (size_t at = 0; at + order::kSize <= bytes.size(); at += order::kSize) {
    orders.push_back(
        DecodeOrder(reinterpret_cast<const uint8_t*>(bytes.data()) + at,
                    static_cast<int64_t>(at / order::kSize), key, mends));
  }
  return orders;
}

StoredOrder Stored(const store::OrderRecord& record) {
  return ReadOrders(Bytes({record}), kDefaultRoutingKey, 0)[0];
}

std::string FormatListing(const std::vector<StoredOrder>& orders,
                          const std::vector<std::string>& item_names,
                          bool show_bank) {
  StringSink out;
  ListingWriter listing(item_names, show_bank, out);
  for (const StoredOrder& o : orders) listing.Add(o);
  listing.Finish();
  return out.text;
}

std::string FormatCsv(const std::vector<StoredOrder>& orders,
                      const std::vector<std::string>& item_names) {
  StringSink out;
  CsvWriter csv(item_names, out);
  for (const StoredOrder& o : orders) csv.Add(o);
  return out.text;
}

TEST(OrderBook, RoutingNumbersReadBackOnlyWhenTheyPassTheRoutingTest) {
  store::OrderRecord mended_twice = Order("A", "121000248", 1);
  for (int run = 0; run < 2; ++run) {
    store::SetText(mended_twice, order::kRoutingNumber,
                   bank::SubstituteRoutingDigits(
                       store::GetText(mended_twice, order::kRoutingNumber),
                       kDefaultRoutingKey));
  }
  struct Case {
    std::string field;  // the stored routing field
    int mends;
    std::optional<std::string> routing;
    const char* why;
  };
  const Case cases[] = {
      {bank::EncryptRouting("011000015", kDefaultRoutingKey), 0, "011000015",
       "as the door stored it"},
      {store::GetText(mended_twice, order::kRoutingNumber), 2, "121000248",
       "after two ordmend runs"},
      {store::GetText(mended_twice, order::kRoutingNumber), 0, std::nullopt,
       "the same read as if never mended"},
      {bank::EncryptRouting("011000016", kDefaultRoutingKey), 0, std::nullopt,
       "a bad check digit"},
      {"77247744X", 0, std::nullopt, "a letter"},
      {"7724774", 0, std::nullopt, "too short"},
      {"", 0, std::nullopt, "empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    store::OrderRecord r = Order("A", "011000015", 1);
    store::SetText(r, order::kRoutingNumber, c.field);
    const std::vector<StoredOrder> read =
        ReadOrders(Bytes({r}), kDefaultRoutingKey, c.mends);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].routing, c.routing);
  }
  // A field filled to its end with digits has no zero byte: no number.
  store::OrderRecord full = Order("A", "011000015", 1);
  for (size_t i = 0; i < order::kRoutingNumber.width; ++i) {
    full[order::kRoutingNumber.offset + i] = '7';
  }
  EXPECT_EQ(Stored(full).routing, std::nullopt);

  // Any key and any count of mends reads back what the scrambler's own
  // inverse gives.
  bank::RoutingKey other{};
  ASSERT_TRUE(bank::ParseRoutingKey("7490628135:638150724", &other));
  for (const bank::RoutingKey& key : {kDefaultRoutingKey, other}) {
    for (int mends : {0, 1, 5, 2520, 2523}) {
      SCOPED_TRACE(mends);
      std::string field = bank::EncryptRouting("121000248", key);
      for (int run = 0; run < mends % 2520; ++run) {
        field = bank::SubstituteRoutingDigits(field, key);
      }
      store::OrderRecord r = Order("A", "011000015", 1);
      store::SetText(r, order::kRoutingNumber, field);
      EXPECT_EQ(ReadOrders(Bytes({r}), key, mends)[0].routing,
                bank::DecryptRouting(field, key, mends));
      EXPECT_EQ(ReadOrders(Bytes({r}), key, mends)[0].routing, "121000248");
    }
  }
}

// The file is read in blocks: enough orders for several, and a partial
// record at the end.
TEST(OrderBook, ReaderGivesWholeRecordsInOrderAndLeavesThePartialTailOut) {
  char dir[] = "/tmp/order_book_test.XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/VNDRAU.DAT";
  constexpr int kOrders = 5000;
  std::vector<store::OrderRecord> records;
  for (int i = 0; i < kOrders; ++i) {
    records.push_back(Order("N" + std::to_string(i),
                            i % 2 == 0 ? "011000015" : "121000248", 1));
  }
  { std::ofstream(path, std::ios::binary) << Bytes(records) << std::string(100, '\x01'); }

  OrdersFileReader reader(kDefaultRoutingKey, 0);
  ASSERT_TRUE(reader.Open(path));
  EXPECT_EQ(reader.tail(), 100u);
  StoredOrder o;
  int read = 0;
  while (reader.Next(&o)) {
    ASSERT_EQ(o.index, read);
    ASSERT_EQ(store::GetText(o.record, order::kFirstName),
              "N" + std::to_string(read));
    ASSERT_EQ(o.routing, read % 2 == 0 ? "011000015" : "121000248");
    ++read;
  }
  EXPECT_EQ(read, kOrders);
  EXPECT_FALSE(reader.failed());

  // A missing file has no orders; a file cut shorter while it is read is a
  // read fault, not a short list.
  OrdersFileReader missing(kDefaultRoutingKey, 0);
  ASSERT_TRUE(missing.Open(std::string(dir) + "/none"));
  EXPECT_FALSE(missing.Next(&o));
  EXPECT_FALSE(missing.failed());
  OrdersFileReader cut(kDefaultRoutingKey, 0);
  ASSERT_TRUE(cut.Open(path));
  std::filesystem::resize_file(path, 10 * order::kSize);
  read = 0;
  while (cut.Next(&o)) ++read;
  EXPECT_TRUE(cut.failed());
  std::filesystem::remove_all(dir);
}

TEST(OrderBook, ListingMasksBankNumbersAndDefusesControlCharacters) {
  store::OrderRecord first = Order("JOHN\x1b[2J", "011000015", 30);
  store::SetText(first, order::kCompany, "ACME \x82");  // CP437 e-acute
  store::SetItemBought(first, 3, 1);
  store::SetItemBought(first, 9, 1);  // not in the catalogue
  store::OrderRecord second = Order("JANE", "121000248", 5.5f);
  store::SetText(second, order::kJointFirstName, "JIM");
  store::SetText(second, order::kJointLastName, "ROE");
  MarkProcessed(second, 26357);
  store::OrderRecord third = Order("BAD", "011000015", 2);
  store::SetText(third, order::kRoutingNumber, "77247744X");
  const std::vector<StoredOrder> orders =
      ReadOrders(Bytes({first, second, third}), kDefaultRoutingKey, 0);
  const std::vector<std::string> items = {"Gold", "Silver\x07", "Hat"};

  const std::string masked = FormatListing(orders, items, false);
  EXPECT_EQ(masked,
            "Order 0  12/22/26  $30.00  not processed\n"
            "  Name     JOHN?[2J SMITH\n"
            "  Company  ACME \xc3\xa9\n"
            "  Bank     routing *****0015  account *****4321  check 1001\n"
            "  Items    Gold, Hat, item 9 (not in the catalogue)\n"
            "Order 1  12/22/26  $5.50  processed 12/23/26\n"
            "  Name     JANE SMITH and JIM ROE\n"
            "  Bank     routing *****0248  account *****4321  check 1001\n"
            "  Items    Gold\n"
            "Order 2  12/22/26  $2.00  not processed\n"
            "  Name     BAD SMITH\n"
            "  Bank     routing unreadable (never exported)  account "
            "*****4321  check 1001\n"
            "  Items    Gold\n"
            "3 orders, 1 to process ($30.00), 1 with an unreadable routing "
            "number\n");
  const std::string shown = FormatListing(orders, items, true);
  EXPECT_NE(shown.find("routing 011000015  account 987654321"),
            std::string::npos);
  EXPECT_EQ(shown.find('\x1b'), std::string::npos);
  EXPECT_EQ(FormatListing({}, items, false),
            "0 orders, 0 to process ($0.00)\n");

  for (const auto& [number, shown_as] :
       std::vector<std::pair<std::string, std::string>>{
           {"987654321", "*****4321"},
           {"12345", "*2345"},
           {"1234", "****"},
           {"", ""}}) {
    EXPECT_EQ(MaskedNumber(number), shown_as);
  }
}

TEST(OrderBook, CsvHoldsEveryFieldQuotedWhereNeeded) {
  store::OrderRecord r = Order("JOHN", "011000015", 19.95f);
  store::SetText(r, order::kCompany, "SMITH, \"JONES\" & CO");
  store::SetText(r, order::kStreet, "12 MAIN ST\r\nAPT 3");
  store::SetText(r, order::kCity, "M\x81NCHEN");  // CP437 u-umlaut
  store::SetText(r, order::kState, "IL");
  store::SetText(r, order::kZip, "62701");
  store::SetText(r, order::kPhone, "2175550100");
  store::SetText(r, order::kSocialSecurityNumber, "123456789");
  store::SetText(r, order::kLicenceNumber, "IL1234567");
  store::SetItemBought(r, 2, 1);
  const std::string csv = FormatCsv({Stored(r)}, {"Gold", "Silver, large"});
  EXPECT_EQ(csv,
            "index,order_date,processed,processed_date,company,first_name,"
            "last_name,joint_first_name,joint_last_name,street,city,state,zip,"
            "account_number,routing_number,check_number,phone,"
            "social_security_number,licence_number,amount,items\r\n"
            "0,12/22/26,no,,\"SMITH, \"\"JONES\"\" & CO\",JOHN,SMITH,,,"
            "\"12 MAIN ST\r\nAPT 3\",M\xc3\xbcNCHEN,IL,62701,987654321,"
            "011000015,1001,2175550100,123456789,IL1234567,19.95,"
            "\"Gold; Silver, large\"\r\n");
}

TEST(OrderBook, MarkingChangesOnlyTheMarkAndItsDate) {
  store::OrderRecord r = Order("JOHN", "011000015", 1);
  for (size_t i = 0; i < r.size(); ++i) {
    if (i < 5 || i > 9) r[i] ^= 0x5a;  // every other byte something
  }
  store::OrderRecord marked = r;
  MarkProcessed(marked, 26357);  // 0x66f5
  for (size_t i = 0; i < r.size(); ++i) {
    if (i < 5 || i > 9) {
      EXPECT_EQ(marked[i], r[i]) << i;
    }
  }
  EXPECT_EQ(marked[5], 1);
  EXPECT_EQ(marked[6], 0xf5);
  EXPECT_EQ(marked[7], 0x66);
  EXPECT_EQ(marked[8], 0);
  EXPECT_EQ(marked[9], 0);
}

TEST(OrderBook, DraftTakesCentsAndTheAccountHoldersName) {
  struct Case {
    float amount;
    int64_t cents;
  } cases[] = {
      {19.95f, 1995},
      {0.01f, 1},
      {30.0f, 3000},
      {0.0f, 0},
      {-4.0f, 0},
      {std::numeric_limits<float>::quiet_NaN(), 0},
      {std::numeric_limits<float>::infinity(), 0},
      {3e38f, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.amount);
    EXPECT_EQ(DraftOf(Stored(Order("JOHN", "011000015", c.amount))).cents,
              c.cents);
  }
  store::OrderRecord business = Order("JOHN", "011000015", 1);
  EXPECT_EQ(DraftOf(Stored(business)).name, "JOHN SMITH");
  store::SetText(business, order::kCompany, "ACME CORP");
  const AchDraft draft = DraftOf(Stored(business));
  EXPECT_EQ(draft.name, "ACME CORP");
  EXPECT_EQ(draft.routing, "011000015");
  EXPECT_EQ(draft.account, "987654321");
  EXPECT_EQ(draft.order_index, 0);
}

}  // namespace
}  // namespace harbex
