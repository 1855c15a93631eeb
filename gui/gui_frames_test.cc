#include "gui/gui_frames.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bank/routing_scramble.h"
#include "checkout/visit_state.h"
#include "gui/gui_start.h"
#include "host/host_commands.h"
#include "platform/platform.h"
#include "store/records.h"
#include "store/text.h"
#include "tests/support/scripted_host.h"

namespace gui {
namespace {

using store::OrderRecord;
namespace order = store::order;

// A writable copy of a frame's data: the door overwrites its separators.
std::vector<char> Data(const std::string& text) {
  std::vector<char> data(text.begin(), text.end());
  data.push_back('\0');
  return data;
}

TEST(NextField, SplitsInPlaceAndClearsThePositionAtTheEnd) {
  std::vector<char> data = Data("ab;;c");
  char* position = nullptr;
  EXPECT_EQ(NextField(position, data.data(), ';'), "ab");
  EXPECT_EQ(position, data.data() + 3);
  EXPECT_EQ(NextField(position, nullptr, ';'), "");
  EXPECT_EQ(NextField(position, nullptr, ';'), "c");
  EXPECT_EQ(position, nullptr);
  // Past the end every field is empty.
  EXPECT_EQ(NextField(position, nullptr, ';'), "");
  EXPECT_EQ(position, nullptr);
  // Both separators became zero bytes; nothing else changed.
  EXPECT_EQ(std::string(data.begin(), data.end()), std::string("ab\0\0c\0", 6));
}

TEST(NextField, GivenTextRestartsAndLongFieldsAreCut) {
  std::vector<char> data = Data(std::string(300, 'x') + ";y");
  char* position = nullptr;
  EXPECT_EQ(NextField(position, data.data(), ';'), std::string(255, 'x'));
  EXPECT_EQ(NextField(position, nullptr, ';'), "y");
  // A text given again starts over at its beginning.
  EXPECT_EQ(NextField(position, data.data(), ';').size(), 255u);
}

TEST(DigitsValue, KeepsOnlyDigits) {
  struct Case {
    const char* text;
    int32_t expected;
  } cases[] = {
      {"12", 12},
      {"#3", 3},
      {"1;2", 12},
      {"", 0},
      {"abc", 0},
      {"00012", 12},
      {"2147483647", 2147483647},
      {"2147483648", 0},  // does not fit: no wild item number
      {"99999999999999999999", 0},
      {"-5", 5},  // the sign is not a digit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(DigitsValue(c.text), c.expected);
  }
}

TEST(ReadDecimal, WholeFieldMustBeANumber) {
  struct Case {
    const char* text;
    std::optional<float> expected;
  } cases[] = {
      {"12.50", 12.5f},
      {"   7", 7.0f},
      {"\t7", std::nullopt},  // only blanks are skipped
      {".5", 0.5f},
      {"5.", 5.0f},
      {"-3.25", -3.25f},
      {"+3", 3.0f},
      {"1e2", 100.0f},
      {"25E-1", 2.5f},
      {"2e+1", 20.0f},
      {"0012.5", 12.5f},
      {"$12.50", std::nullopt},
      {"12.50 ", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {".", std::nullopt},
      {"-", std::nullopt},
      {"1e", std::nullopt},
      {"e5", std::nullopt},
      {"1.2.3", std::nullopt},
      {"--1", std::nullopt},
      {"12,50", std::nullopt},
      {"0x10", std::nullopt},
      {"1e39", std::nullopt},  // beyond a 32-bit float
      {"1e99999999999999", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ReadDecimal(c.text), c.expected);
  }
}

// Frames handled in this process against a scripted host. Only frames that
// touch no data file are driven here; the file-based ones run against a
// fresh door copy in tests/gui_checkout_test.cc.
class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    checkout::State() = {};
    platform::SetTodayForTesting(platform::Date{1996, 2, 3});
  }
  void TearDown() override { platform::SetTodayForTesting(std::nullopt); }

  void Frame(int32_t id, const std::string& text, uint16_t close = 0) {
    std::vector<char> data = Data(text);
    HandleFrame(host_.window(), id, data.data(), close);
  }
  OrderRecord& Order() { return checkout::State().gui_order; }

  testsupport::ScriptedHost host_;
};

TEST_F(FrameTest, OrderNamesStartsAFreshOrderWithTodaysDate) {
  Frame(kFrameOrderNames, "Acme;Pat;Doe;Lee;Roe");
  Frame(kFrameAddress, "1 Main St;Springfield;IL;62701");
  Frame(kFrameBank, "1234;011000015;99887766");
  Frame(kFrameIdentity, "D123;123456789;5551234567");
  Frame(kFrameItems, "1;1;1");
  store::SetFloat(Order(), order::kAmount, 30.0f);
  store::SetU8(Order(), order::kProcessed, 1);

  platform::SetTodayForTesting(platform::Date{1997, 3, 1});
  Frame(kFrameOrderNames, ";Kim;Lo");

  OrderRecord expected{};
  store::SetI32(expected, order::kOrderDate, store::PackDate(3, 1, 1997));
  store::SetText(expected, order::kFirstName, "Kim");
  store::SetText(expected, order::kLastName, "Lo");
  EXPECT_EQ(Order(), expected);
  EXPECT_EQ(store::GetI32(Order(), order::kOrderDate), 97060);
}

TEST_F(FrameTest, FieldsAreStoredAsSentAndCutToTheirWidths) {
  Frame(kFrameOrderNames,
        std::string(60, 'c') + ";pat;" + std::string(30, 'L') + ";;");
  Frame(kFrameAddress, "1 Main St;springfield;ill;627019");
  Frame(kFrameIdentity, std::string(40, 'D') + ";1234567890;55512345678901");
  EXPECT_EQ(store::GetText(Order(), order::kCompany), std::string(40, 'c'));
  EXPECT_EQ(store::GetText(Order(), order::kFirstName), "pat");  // no capitals
  EXPECT_EQ(store::GetText(Order(), order::kLastName), std::string(20, 'L'));
  EXPECT_EQ(store::GetText(Order(), order::kCity), "springfield");
  EXPECT_EQ(store::GetText(Order(), order::kState), "il");
  EXPECT_EQ(store::GetText(Order(), order::kZip), "62701");
  EXPECT_EQ(store::GetText(Order(), order::kLicenceNumber),
            std::string(28, 'D'));
  EXPECT_EQ(store::GetText(Order(), order::kSocialSecurityNumber), "123456789");
  // The phone field could hold 11 characters; the frame keeps 10.
  EXPECT_EQ(store::GetText(Order(), order::kPhone), "5551234567");
}

TEST_F(FrameTest, BankFrameScramblesTheFirstNineRoutingCharacters) {
  Frame(kFrameBank, "1234567;123456789012;" + std::string(25, '9'));
  EXPECT_EQ(store::GetText(Order(), order::kCheckNumber), "123456");
  EXPECT_EQ(store::GetText(Order(), order::kRoutingNumber),
            bank::EncryptRouting("123456789"));
  EXPECT_EQ(Order()[order::kRoutingNumber.offset + 9], 0);
  EXPECT_EQ(store::GetText(Order(), order::kAccountNumber),
            std::string(18, '9'));

  // A short routing text still fills the field with nine characters.
  Frame(kFrameBank, "1;12");
  EXPECT_EQ(store::GetText(Order(), order::kRoutingNumber).size(), 9u);
  EXPECT_EQ(store::GetText(Order(), order::kAccountNumber), "");
}

TEST_F(FrameTest, ItemFlagsFollowTheFieldsTheDataReaches) {
  struct Case {
    uint8_t before;  // every flag 1 to 18 before the frame
    const char* data;
    std::string after;  // flags 1 to 18
  } cases[] = {
      {1, "1;0;1", "101111111111111111"},
      {0, "1;0;1", "101000000000000000"},
      {0, "1", "100000000000000000"},
      {1, "1", "111111111111111111"},
      {0, "yes;1", "010000000000000000"},
      {1, "", "011111111111111111"},  // the first field is always read
      {0, "10;1x;y1;;", "110000000000000000"},
      // Only 16 flags: items 17 and 18 are never set by the client.
      {0, "1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1", "111111111111111100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    for (int j = 1; j <= order::kMaxItems; ++j) {
      store::SetItemBought(Order(), j, c.before);
    }
    Frame(kFrameItems, c.data);
    std::string after;
    for (int j = 1; j <= order::kMaxItems; ++j) {
      after += static_cast<char>('0' + store::GetItemBought(Order(), j));
    }
    EXPECT_EQ(after, c.after);
  }
}

TEST_F(FrameTest, BankCheckAnswersTheCodeAndLeavesTheOrderAlone) {
  Frame(kFrameOrderNames, "Acme;Pat;Doe");
  const OrderRecord before = Order();
  const std::string long_check(40, '1');
  struct Case {
    std::string data;
    const char* answer;
  } cases[] = {
      {"123;011000015;55550001", "635006;0"},
      {"123;123456789;55550123", "635006;4"},  // bad routing wins
      {"123;011000015;55550123", "635006;7"},  // check ends the account
      {"123;011000015", "635006;0"},           // missing account: empty
      {long_check, "635006;4"},                // no routing field at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    host_.ClearLog();
    Frame(kFrameBankCheck, c.data);
    ASSERT_EQ(host_.commands().size(), 1u);
    EXPECT_EQ(host_.commands()[0].number, host::kCmdGuiData);
    EXPECT_EQ(host_.commands()[0].request, c.answer);
  }
  EXPECT_EQ(Order(), before);
}

TEST_F(FrameTest, CloseFramePostsTheCloseValue) {
  Frame(kFrameOrderNames, "Acme;Pat;Doe");
  const OrderRecord before = Order();
  Frame(kFrameClose, "ignored;data", 4242);
  EXPECT_TRUE(host_.commands().empty());  // posted, not sent
  host_.TakePosted();
  ASSERT_EQ(host_.commands().size(), 1u);
  EXPECT_EQ(host_.commands()[0].number, host::kCmdGuiClose);
  EXPECT_TRUE(host_.commands()[0].posted);
  EXPECT_EQ(host_.commands()[0].value, 4242);
  EXPECT_EQ(Order(), before);
}

TEST_F(FrameTest, IdsOutsideTheTableDoNothing) {
  Frame(kFrameOrderNames, "Acme;Pat;Doe");
  const OrderRecord before = Order();
  for (int32_t id :
       {635010, 635019, 635000, 635021, 634999, 0, -635011, 635011 + 65536}) {
    SCOPED_TRACE(id);
    std::vector<char> data = Data("1;2;3");
    HandleFrame(host_.window(), id, data.data(), 9);
    EXPECT_EQ(std::string(data.data(), data.size()), std::string("1;2;3\0", 6))
        << "the data was split";
  }
  host_.TakePosted();
  EXPECT_TRUE(host_.commands().empty());
  EXPECT_EQ(Order(), before);
}

TEST_F(FrameTest, HostileDataStaysInsideEveryField) {
  // Very long fields, missing fields and no data at all: every field is cut
  // to its target and nothing is read past the data's zero byte.
  const std::string longest(5000, '7');
  const std::string many_fields = [] {
    std::string s;
    for (int i = 0; i < 400; ++i) s += "1111111111111111111111111;";
    return s;
  }();
  for (int32_t id : {kFrameOrderNames, kFrameAddress, kFrameBank,
                     kFrameIdentity, kFrameItems, kFrameBankCheck}) {
    SCOPED_TRACE(id);
    Frame(id, longest);
    Frame(id, many_fields);
    Frame(id, ";;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;");
    HandleFrame(host_.window(), id, nullptr, 0);
  }
  EXPECT_EQ(store::GetText(Order(), order::kPhone), "");
  EXPECT_EQ(store::GetText(Order(), order::kRoutingNumber).size(), 9u);
}

}  // namespace
}  // namespace gui
