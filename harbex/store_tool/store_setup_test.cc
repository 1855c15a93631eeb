#include "harbex/store_tool/store_setup.h"

#include <fstream>
#include <sstream>
#include <string>

#include "gtest/gtest.h"
#include "store/records.h"

namespace harbex {
namespace {

std::string DemoText() {
  std::ifstream in(std::string(VENDORIA_SOURCE_DIR) + "/demo/store.txt");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

StoreSetup Parse(const std::string& text) {
  StoreSetup setup;
  std::string error;
  EXPECT_TRUE(ParseStoreText(text, &setup, &error)) << error;
  return setup;
}

TEST(StoreSetup, DemoStoreRoundTripsThroughTheFiles) {
  const StoreSetup demo = Parse(DemoText());
  ASSERT_EQ(demo.items.size(), 7u);
  const store::StoreConfig config = BuildConfig(demo);
  const std::string catalog = BuildCatalog(demo);
  ASSERT_EQ(catalog.size(), 7 * store::item::kSize);

  const std::string config_bytes(config.begin(), config.end());
  const StoreSetup back = ReadStoreFiles(config_bytes, catalog);
  const std::string printed = FormatStoreText(back);
  // The printed form builds the same bytes again.
  const StoreSetup again = Parse(printed);
  EXPECT_EQ(BuildConfig(again), config);
  EXPECT_EQ(BuildCatalog(again), catalog);
  EXPECT_EQ(FormatStoreText(again), printed);
  EXPECT_NE(printed.find("name = Gold Membership (90 days)\nprice = 25.00\n"
                         "level = 50\nexpiry_days = 90\n"),
            std::string::npos)
      << printed;
  EXPECT_NE(printed.find("opening_screen = VNDOPEN\n"), std::string::npos);
}

TEST(StoreSetup, RecordsHoldTheFieldsAtTheirOffsets) {
  const StoreSetup s = Parse(
      "[store]\nstart_number = 7\npayee = ACME\nopening_screen = OPEN\n"
      "closing_screen = SHUT\n"
      "[item]\nname = Membership\nprice = 12.50\nlevel = 20\n"
      "expiry_days = 30\n");
  const store::StoreConfig c = BuildConfig(s);
  EXPECT_EQ(c[101], 7);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&c[548]), 5),
            std::string("ACME\0", 5));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&c[702]), 5),
            std::string("OPEN\0", 5));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&c[782]), 5),
            std::string("SHUT\0", 5));
  const std::string item = BuildCatalog(s);
  ASSERT_EQ(item.size(), 269u);
  EXPECT_EQ(item.substr(0, 11), std::string("Membership\0", 11));
  // 12.5 as a little-endian IEEE single is 00 00 48 41.
  EXPECT_EQ(item.substr(61, 4), std::string("\x00\x00\x48\x41", 4));
  EXPECT_EQ(item.substr(66, 4), std::string("\x14\x00\x1e\x00", 4));
  EXPECT_EQ(item.substr(70), std::string(199, '\0'));
}

TEST(StoreSetup, TextsAreCodePage437InTheFiles) {
  const StoreSetup s =
      Parse("[item]\nname = \"  Caf\xc3\xa9 \xe2\x96\x88 \"\nprice = 1\n");
  ASSERT_EQ(s.items.size(), 1u);
  EXPECT_EQ(s.items[0].name, "  Caf\x82 \xdb ");  // blanks kept by the quotes
  EXPECT_NE(FormatStoreText(s).find("name = \"  Caf\xc3\xa9 \xe2\x96\x88 \"\n"),
            std::string::npos);
}

TEST(StoreSetup, RefusesBadInputWithItsLine) {
  std::string nineteen;
  for (int i = 0; i < 19; ++i) nineteen += "[item]\nname = Item\nprice = 1\n";
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"[item]\nname = " + std::string(61, 'N') + "\nprice = 1\n",
       "line 2: name is over 60 characters (61)"},
      {nineteen, "line 55: more than 18 items: the catalogue holds at most 18"},
      {"[item]\nname = A\nprice = 1\nlevel = 0\n",
       "line 4: level '0' is outside 1 to 255"},
      {"[item]\nname = A\nprice = 1\nlevel = 256\n",
       "line 4: level '256' is outside 1 to 255"},
      {"[item]\nname = A\nprice = 1\nlevel = ten\n",
       "line 4: level 'ten' is outside 1 to 255"},
      {"[item]\nname = A\nprice = abc\n",
       "line 3: price 'abc' is not a number"},
      {"[item]\nname = A\nprice = 1.5x\n",
       "line 3: price '1.5x' is not a number"},
      {"[item]\nname = A\nprice = \n", "line 3: price '' is not a number"},
      {"[item]\nname = A\nprice = -1\n", "line 3: price -1 is below zero"},
      {"[item]\nname = A\nprice = 1.999\n",
       "line 3: price 1.999 has more than two decimals"},
      {"[item]\nname = A\n", "line 1: item 1 has no price"},
      {"[item]\nprice = 1\n", "line 1: item 1 has no name"},
      {"[store]\nopening_screen = ../etc/x\n",
       "line 2: opening_screen '../etc/x' may hold only letters, digits, '_' "
       "and '-'"},
      {"[store]\npayee = \xe2\x82\xac\n",
       "line 2: payee holds a character that code page 437 does not have"},
      {"[store]\ncolour = red\n", "line 2: unknown key 'colour' in [store]"},
      {"[store]\npayee = A\npayee = B\n",
       "line 3: 'payee' is given twice in this section"},
      {"[shop]\n",
       "line 1: unknown section [shop] (expected [store], [item] or [ach])"},
      {"name = A\n", "line 1: 'name' comes before any section"},
      {"[store]\njust words\n",
       "line 2: expected 'key = value' or a [section]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    StoreSetup setup;
    std::string error;
    EXPECT_FALSE(ParseStoreText(c.text, &setup, &error));
    EXPECT_EQ(error, c.error);
  }
}

TEST(StoreSetup, AchSectionNamesTheOriginatorAndPrintsBack) {
  const StoreSetup s = Parse(
      "[store]\npayee = Shop\n"
      "[ach]\ncompany_name = VENDORIA DEMO\ncompany_id = 1234567890\n"
      "immediate_origin = 123456789\nimmediate_destination = 011000015\n"
      "origin_name = \"  SPACED \"\n"
      "[item]\nname = Hat\nprice = 1\n");
  EXPECT_EQ(s.ach.company_name, "VENDORIA DEMO");
  EXPECT_EQ(s.ach.company_id, "1234567890");
  EXPECT_EQ(s.ach.immediate_origin, "123456789");
  EXPECT_EQ(s.ach.immediate_destination, "011000015");
  EXPECT_EQ(s.ach.destination_name, "");
  EXPECT_EQ(s.ach.origin_name, "  SPACED ");
  ASSERT_EQ(s.items.size(), 1u);
  // The section prints back (and only when it is there); it changes
  // nothing in the door's files.
  const std::string printed = FormatStoreText(s);
  const StoreSetup again = Parse(printed);
  EXPECT_EQ(FormatStoreText(again), printed);
  EXPECT_EQ(again.ach.origin_name, "  SPACED ");
  EXPECT_EQ(BuildConfig(again), BuildConfig(Parse("[store]\npayee = Shop\n")));
  EXPECT_EQ(FormatStoreText(Parse("[store]\n")).find("[ach]"),
            std::string::npos);
  // The section alone, as the store keeps it, reads back as a text of its
  // own.
  const StoreSetup kept = Parse(FormatAchSection(s.ach));
  EXPECT_EQ(kept.ach.company_id, "1234567890");
  EXPECT_EQ(kept.ach.origin_name, "  SPACED ");
  EXPECT_EQ(FormatAchSection(kept.ach), FormatAchSection(s.ach));

  struct Case {
    std::string line;
    std::string error;
  };
  const Case cases[] = {
      {"company_name = " + std::string(17, 'N'),
       "company_name is over 16 characters (17)"},
      {"company_id = 12345678901", "company_id is over 10 characters (11)"},
      {"company_name = CAF\xc3\xa9",
       "company_name may hold only printable ASCII characters"},
      {"immediate_destination = 011000016",
       "immediate_destination '011000016' is not a routing number (nine "
       "digits, check digit last)"},
      {"immediate_destination = 01100001",
       "immediate_destination '01100001' is not a routing number (nine "
       "digits, check digit last)"},
      {"immediate_origin = 12345678A",
       "immediate_origin '12345678A' is neither nine digits nor ten letters "
       "and digits"},
      {"immediate_origin = 12345 7890",
       "immediate_origin '12345 7890' is neither nine digits nor ten letters "
       "and digits"},
      {"bank = X", "unknown key 'bank' in [ach]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    StoreSetup setup;
    std::string error;
    EXPECT_FALSE(ParseStoreText("[ach]\n" + c.line + "\n", &setup, &error));
    EXPECT_EQ(error, "line 2: " + c.error);
  }
  StoreSetup setup;
  std::string error;
  EXPECT_FALSE(ParseStoreText("[ach]\n[ach]\n", &setup, &error));
  EXPECT_EQ(error, "line 2: [ach] is given twice");
  // Ten letters and digits are an origin too.
  EXPECT_EQ(
      Parse("[ach]\nimmediate_origin = 1A2B3C4D5E\n").ach.immediate_origin,
      "1A2B3C4D5E");
}

// Display names take the whole width of their fields.
TEST(StoreSetup, DisplayNamesFillTheirFields) {
  const std::string opening(79, 'O');
  const std::string closing(129, 'S');
  const StoreSetup s = Parse("[store]\nopening_screen = " + opening +
                             "\nclosing_screen = " + closing + "\n");
  EXPECT_EQ(s.opening_screen, opening);
  EXPECT_EQ(s.closing_screen, closing);
}

TEST(StoreSetup, EighteenItemsFillTheCatalogue) {
  std::string text;
  for (int i = 0; i < 18; ++i) text += "[item]\nname = Item\nprice = 1\n";
  EXPECT_EQ(Parse(text).items.size(), 18u);
}

TEST(StoreSetup, ExistingFilesReadAsTheyAre) {
  // A configuration shorter than its record and a catalogue with a
  // partial last record.
  std::string config(600, '\0');
  config.replace(548, 4, "Shop");
  std::string catalog(269 + 100, '\0');
  catalog.replace(0, 3, "Hat");
  const StoreSetup s = ReadStoreFiles(config, catalog);
  EXPECT_EQ(s.payee, "Shop");
  EXPECT_EQ(s.opening_screen, "");
  ASSERT_EQ(s.items.size(), 1u);
  EXPECT_EQ(s.items[0].name, "Hat");
}

TEST(StoreCheck, EveryFaultIsReportedWithItsLine) {
  const std::string text =
      "[store]\n"
      "payee = Shop\n"
      "start_number = 300\n"     // line 3
      "[item]\n"
      "name = Hat\n"
      "price = cheap\n"          // line 6
      "[gadgets]\n"              // line 7: its keys are not judged
      "colour = red\n"
      "[item]\n"                 // line 9: no price
      "name = Cap\n";
  StoreSetup setup;
  StoreCheck check;
  EXPECT_FALSE(CheckStoreText(text, &setup, &check));
  EXPECT_EQ(check.errors,
            (std::vector<std::string>{
                "line 3: start_number '300' is not a number from 0 to 255",
                "line 6: price 'cheap' is not a number",
                "line 7: unknown section [gadgets] (expected [store], [item] or "
                "[ach])",
                "line 9: item 2 has no price"}));
  // The first fault is the one ParseStoreText gives.
  std::string error;
  EXPECT_FALSE(ParseStoreText(text, &setup, &error));
  EXPECT_EQ(error, check.errors.front());
}

TEST(StoreCheck, WarnsOfWhatKeepsAStoreFromSelling) {
  const std::string good_store =
      "[store]\npayee = Shop\nopening_screen = OPEN\n";
  const std::string item = "[item]\nname = Hat\nprice = 5\n";
  const std::vector<std::string> display = {"OPEN.ASC", "OPENC.ANS"};
  std::string many;
  for (int i = 0; i < 18; ++i) many += "[item]\nname = Big\nprice = 99999.99\n";
  const struct {
    std::string text;
    std::vector<std::string> display;
    std::string warning;  // empty: none at all
  } cases[] = {
      {good_store + item, display, ""},
      {item, display, "no [store] section"},
      {"[store]\n" + item, display, "no payee"},
      {good_store, display, "the catalogue has no items"},
      {good_store + "[item]\nname = Free\nprice = 0\n", display,
       "line 4: item 1 is priced 0.00: it cannot be bought alone"},
      {good_store + item + "expiry_days = 30\n", display,
       "line 4: item 1 has expiry_days but no level"},
      {"[store]\npayee = " + std::string(41, 'P') + "\n" + item, display,
       "the payee is over 40 characters"},
      {good_store + item, {"OPEN.ASC"}, "no display file OPENC.ANS"},
      {good_store + item, {}, "no display file OPEN.ASC"},
      {good_store + many, display, "the prices add up to 1799999.82"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    StoreSetup setup;
    StoreCheck check;
    ASSERT_TRUE(CheckStoreText(c.text, &setup, &check)) << check.errors[0];
    const std::vector<std::string> warnings =
        StoreWarnings(setup, check, c.display);
    if (c.warning.empty()) {
      EXPECT_TRUE(warnings.empty()) << warnings[0];
      continue;
    }
    bool found = false;
    for (const std::string& w : warnings) found = found || w.find(c.warning) != std::string::npos;
    EXPECT_TRUE(found) << (warnings.empty() ? "no warnings" : warnings[0]);
  }
  // Display files go unjudged when the store's folder is not known.
  StoreSetup setup;
  StoreCheck check;
  ASSERT_TRUE(CheckStoreText(good_store + item, &setup, &check));
  EXPECT_TRUE(StoreWarnings(setup, check, std::nullopt).empty());
}

}  // namespace
}  // namespace harbex
