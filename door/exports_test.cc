// The built libvndra.so as a host sees it: its dynamic symbol table, and
// the bank exports called in a loaded copy.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <string>

#include "tests/support/scripted_host.h"

namespace {

// Names of the symbols the file defines in its dynamic symbol table.
std::set<std::string> DefinedDynamicSymbols(const std::string& path) {
  std::set<std::string> names;
  const std::string command = "nm -D --defined-only '" + path + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return names;
  char line[1024];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    // "<address> <type> <name>"
    std::istringstream fields(line);
    std::string address, type, name;
    if (fields >> address >> type >> name) names.insert(name);
  }
  EXPECT_EQ(pclose(pipe), 0) << command;
  return names;
}

TEST(DoorExportsTest, OnlyTheSixDoorFunctionsAreExported) {
  const std::set<std::string> expected = {"HARBEX_MAIN", "HARBEX_DLLGUI",
                                          "HARBEX_END",  "HARBEX_FRAME",
                                          "ERRORCHECK",  "ENCRYPTROUTING"};
  EXPECT_EQ(DefinedDynamicSymbols(testsupport::BuiltDoorPath()), expected);
}

class BankExportsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(door_.loaded()); }

  int16_t Check(const char* check, const char* routing, const char* account) {
    return door_.ErrorCheck(check, routing, account);
  }
  // The length-prefixed result as a string; checks the bytes after it were
  // left alone.
  std::string Encrypt(const char* routing) {
    unsigned char result[256];
    std::memset(result, 0xAA, sizeof result);
    door_.EncryptRouting(result, routing);
    for (size_t i = 1u + result[0]; i < sizeof result; ++i) {
      EXPECT_EQ(result[i], 0xAA) << "byte " << i << " changed";
    }
    return std::string(reinterpret_cast<const char*>(result + 1), result[0]);
  }

  testsupport::DoorCopy door_;
};

TEST_F(BankExportsTest, ErrorCheckTakesCheckRoutingAccountInThatOrder) {
  EXPECT_EQ(Check("12", "011000015", "345678"), 0);
  EXPECT_EQ(Check("12", "011000015", "123456"), 7);
  EXPECT_EQ(Check("12", "011000016", "345678"), 4);
  EXPECT_EQ(Check("12", "011000016", "123456"), 4);
  // The routing number in another place fails the routing test.
  EXPECT_EQ(Check("011000015", "12", "345678"), 4);
}

TEST_F(BankExportsTest, NullPointersAreEmptyTexts) {
  EXPECT_EQ(Check(nullptr, nullptr, nullptr), 4);
  EXPECT_EQ(Check(nullptr, "011000015", "345678"), 7);
  EXPECT_EQ(Check("12", "011000015", nullptr), 0);
  EXPECT_EQ(Encrypt(nullptr), Encrypt(""));
  door_.EncryptRouting(nullptr, "011000015");  // nothing to write into
}

TEST_F(BankExportsTest, EncryptRoutingGivesNineScrambledDigits) {
  const std::string scrambled = Encrypt("011000015");
  EXPECT_EQ(scrambled.size(), 9u);
  EXPECT_EQ(scrambled.find_first_not_of("0123456789"), std::string::npos);
  // The scrambled form that stored orders hold.
  EXPECT_EQ(scrambled, "772477447");
  EXPECT_NE(Encrypt("011000016"), scrambled);
  EXPECT_EQ(Encrypt("0110").size(), 9u);
}

}  // namespace
