// The built libvndra.so as a host sees it: its dynamic symbol table, and
// the bank exports called in a loaded copy.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/data_files.h"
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

// The table that the Windows test host runs against vndra.dll too.
TEST_F(BankExportsTest, TableOfErrorCheckAndEncryptRouting) {
  const std::vector<testsupport::TableRow> rows =
      testsupport::ReadTable(testsupport::TestDataPath("bank_exports.table"));
  // "-" stands for a null pointer.
  auto text = [](const std::string& field) {
    return field == "-" ? nullptr : field.c_str();
  };
  int cases = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row));
    if (row.size() == 5 && row[0] == "errorcheck") {
      EXPECT_EQ(Check(text(row[1]), text(row[2]), text(row[3])),
                std::stoi(row[4]));
    } else if (row.size() == 3 && row[0] == "encrypt") {
      EXPECT_EQ(Encrypt(text(row[1])), row[2]);
    } else {
      ADD_FAILURE() << "a line of an unknown form";
      continue;
    }
    ++cases;
  }
  EXPECT_GT(cases, 0);
}

TEST_F(BankExportsTest, EncryptRoutingWithoutAResultBufferWritesNothing) {
  door_.EncryptRouting(nullptr, "011000015");
}

}  // namespace
