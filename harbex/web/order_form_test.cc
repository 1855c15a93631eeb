#include "harbex/web/order_form.h"

#include <gtest/gtest.h>

#include "harbex/web/web_door.h"

namespace harbex::web {
namespace {

OrderForm GoodForm() {
  OrderForm f;
  f.first_name = "Pat";
  f.last_name = "Doe";
  f.street = "1 Main St";
  f.city = "Springfield";
  f.state = "il";
  f.zip = "62701";
  f.phone = "5551234567";
  f.check_number = "123";
  f.routing_number = "011000015";
  f.account_number = "55550001";
  f.licence_number = "IL12345";
  return f;
}

TEST(JudgeForm, AGoodFormPassesInCodePage437WithTheUnaskedFieldsEmptied) {
  OrderForm form = GoodForm();
  form.company = "Acme";              // not asked of a personal check
  form.joint_first_name = "Kim";      // not asked without a joint account
  form.social_security_number = "1";  // not asked: the licence was chosen
  form.street =
      "1 Stra\xc3\x9f"
      "e";  // U+00DF, code page 437 byte 0xE1
  OrderForm checked;
  EXPECT_TRUE(JudgeForm(form, &checked).empty());
  EXPECT_EQ(checked.company, "");
  EXPECT_EQ(checked.joint_first_name, "");
  EXPECT_EQ(checked.social_security_number, "");
  EXPECT_EQ(checked.street,
            "1 Stra\xe1"
            "e");
  EXPECT_EQ(checked.state, "il");  // kept as given
}

TEST(JudgeForm, RefusesEachFaultAtItsFieldWithTheRulesMessage) {
  struct Case {
    const char* why;
    std::string OrderForm::*member;
    const char* value;
    const char* key;
    const char* message;
  } cases[] = {
      {"the frames' separator", &OrderForm::first_name, "Pat;Doe", "firstName",
       "This field may not hold a \";\""},
      {"a control character", &OrderForm::street, "1 Main\tSt", "street",
       "This field holds a character the store cannot keep"},
      {"not in code page 437", &OrderForm::city, "Spring\xe2\x82\xac", "city",
       "This field holds a character the store cannot keep"},
      {"longer than the record keeps", &OrderForm::last_name,
       "Abcdefghijklmnopqrstu", "lastName", "At most 20 characters"},
      {"one character, which rule 0 passes", &OrderForm::street, "1", "street",
       "Please enter at least 2 characters"},
      {"a guard word", &OrderForm::first_name, "my first name", "firstName",
       "Invalid Name, Please Re-enter"},
      {"a city named city", &OrderForm::city, "Kansas City", "city",
       "Invalid City, Please Re-enter"},
      {"no such state", &OrderForm::state, "XX", "state",
       "Invalid State Code, Please Re-enter"},
      {"a letter in the zip", &OrderForm::zip, "3210A", "zip",
       "Zip Code must contain numeric values"},
      {"dashes in the phone", &OrderForm::phone, "123-456-78", "phone",
       "The phone number must contain all numeric values"},
      {"a one-digit check number", &OrderForm::check_number, "9", "checkNumber",
       "Check Number must at least 2 digits"},
      {"a routing number failing its test", &OrderForm::routing_number,
       "123456789", "routingNumber", "Invalid Routing Number"},
      {"the check number begins the account", &OrderForm::account_number,
       "12355555", "accountNumber",
       "The check number should not be part of your Account Number"},
      {"no state before the licence", &OrderForm::licence_number, "12345",
       "licenceNumber", "Invalid State Code in DL Number, Please Re-enter"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    OrderForm form = GoodForm();
    form.*c.member = c.value;
    OrderForm checked;
    FieldErrors errors = JudgeForm(form, &checked);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors.begin()->first, c.key);
    EXPECT_EQ(errors.begin()->second, c.message);
    // The other fields are still there for the bank check.
    EXPECT_EQ(checked.routing_number,
              c.member == &OrderForm::routing_number ? "" : "011000015");
  }
}

TEST(JudgeForm, AsksTheCompanyJointNamesAndNumberByTheCallersChoices) {
  OrderForm form = GoodForm();
  form.business = true;
  form.joint = true;  // a business check has no joint names
  OrderForm checked;
  FieldErrors errors = JudgeForm(form, &checked);
  ASSERT_EQ(errors.count("company"), 1u);
  EXPECT_EQ(errors["company"], "Invalid Company Name, Please Re-enter");
  EXPECT_EQ(errors.count("jointFirstName"), 0u);

  form = GoodForm();
  form.joint = true;
  form.use_licence = false;
  errors = JudgeForm(form, &checked);
  EXPECT_EQ(errors["jointFirstName"], "Invalid Name, Please Re-enter");
  EXPECT_EQ(errors["jointLastName"], "Invalid Name, Please Re-enter");
  EXPECT_EQ(errors["socialSecurityNumber"],
            "Social Security Number is to Short, Please Re-Enter");
  EXPECT_EQ(errors.count("licenceNumber"), 0u);
}

TEST(OrderFrames, CarryEveryFieldInItsPlaceAndNoSeparatorFromAField) {
  OrderForm f = GoodForm();
  f.company = "Acme; Evil";  // never judged: taken out all the same
  f.joint_first_name = "Kim";
  f.social_security_number = "123456789";
  const std::vector<Frame> frames = OrderFrames(f, {1, 4, 16, 17, 18}, 4050);
  ASSERT_EQ(frames.size(), 6u);
  EXPECT_EQ(frames[0].id, 635011);
  EXPECT_EQ(frames[0].data, "Acme Evil;Pat;Doe;Kim;");
  EXPECT_EQ(frames[1].id, 635012);
  EXPECT_EQ(frames[1].data, "1 Main St;Springfield;il;62701");
  EXPECT_EQ(frames[2].id, 635013);
  EXPECT_EQ(frames[2].data, "123;011000015;55550001");
  EXPECT_EQ(frames[3].id, 635016);
  EXPECT_EQ(frames[3].data, "IL12345;123456789;5551234567");
  // Sixteen flags: items 17 and 18 cannot be flagged.
  EXPECT_EQ(frames[4].id, 635014);
  EXPECT_EQ(frames[4].data, "1;0;0;1;0;0;0;0;0;0;0;0;0;0;0;1");
  EXPECT_EQ(frames[5].id, 635015);  // the amount comes last
  EXPECT_EQ(frames[5].data, "40.50");
}

TEST(DoorFrames, StartDataAndItemDetailsAreSplitWhereTheDoorPutsThem) {
  StoreFront front = ParseStartData("SHOP;PAT;18;2;Pat; Sons");
  EXPECT_EQ(front.start_text_1, "SHOP");
  EXPECT_EQ(front.start_text_2, "PAT");
  EXPECT_EQ(front.item_count, 18);
  EXPECT_EQ(front.start_number, 2);
  EXPECT_EQ(front.payee, "Pat; Sons");  // the payee runs to the end
  front = ParseStartData(";;0;0;");
  EXPECT_EQ(front.item_count, 0);
  EXPECT_EQ(front.payee, "");

  StoreItem item = ParseItemDetail(3, "Tea; Cakes;   12.50");
  EXPECT_EQ(item.number, 3);
  EXPECT_EQ(item.name, "Tea; Cakes");  // the price follows the last ";"
  EXPECT_EQ(item.price, "12.50");
  EXPECT_EQ(item.cents, 1250);
  item = ParseItemDetail(4, ";    0.10");
  EXPECT_EQ(item.cents, 10);
  EXPECT_EQ(CentsText(1005), "10.05");
}

}  // namespace
}  // namespace harbex::web
