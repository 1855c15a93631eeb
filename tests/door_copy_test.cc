// The test harness itself: fresh door copies and the data file builders
// that every scenario relies on.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/scripted_host.h"

namespace testsupport {
namespace {

TEST(DoorCopyTest, EachCopyIsAModuleOfItsOwnInAnOwnDirectory) {
  std::string first_dir;
  {
    DoorCopy a;
    DoorCopy b;
    ASSERT_TRUE(a.loaded());
    ASSERT_TRUE(b.loaded());
    EXPECT_NE(a.dir(), b.dir());
    EXPECT_EQ(a.dir().back(), '/');
    EXPECT_TRUE(std::filesystem::is_regular_file(a.Path("libvndra.so")));
    EXPECT_FALSE(std::filesystem::is_symlink(a.Path("libvndra.so")));
    // Different load addresses: the copies share no state.
    EXPECT_NE(a.Symbol("HARBEX_MAIN"), b.Symbol("HARBEX_MAIN"));
    for (const char* name : {"HARBEX_MAIN", "HARBEX_DLLGUI", "HARBEX_END",
                             "HARBEX_FRAME", "ERRORCHECK", "ENCRYPTROUTING"}) {
      SCOPED_TRACE(name);
      EXPECT_NE(a.Symbol(name), nullptr);
    }

    const std::vector<uint8_t> bytes = {0, 1, 2, 0xFF, '\r', '\n', 0};
    a.WriteFile("VNDRAD.DAT", bytes);
    EXPECT_EQ(a.ReadFile("VNDRAD.DAT"), bytes);
    EXPECT_TRUE(b.ReadFile("VNDRAD.DAT").empty());
    first_dir = a.dir();
  }
  EXPECT_FALSE(std::filesystem::exists(first_dir));
}

// The builders put each value at the record's offsets, little-endian.
TEST(DoorCopyTest, BuildersWriteTheRecordLayouts) {
  std::vector<uint8_t> item = MakeItem("Gold", 5.5f, 20, -3);
  ASSERT_EQ(item.size(), 269u);
  EXPECT_EQ(std::string(item.begin(), item.begin() + 5),
            std::string("Gold\0", 5));
  // 5.5 as an IEEE single is 0x40B00000.
  EXPECT_EQ(std::vector<uint8_t>(item.begin() + 61, item.begin() + 65),
            (std::vector<uint8_t>{0x00, 0x00, 0xB0, 0x40}));
  EXPECT_EQ(item[66], 20);
  EXPECT_EQ(item[67], 0);
  EXPECT_EQ(item[68], 0xFD);
  EXPECT_EQ(item[69], 0xFF);

  std::vector<uint8_t> config = MakeConfig("OPEN", "CLOSE", "Payee Inc");
  ASSERT_EQ(config.size(), 912u);
  EXPECT_EQ(std::string(config.begin() + 702, config.begin() + 707),
            std::string("OPEN\0", 5));
  EXPECT_EQ(std::string(config.begin() + 782, config.begin() + 788),
            std::string("CLOSE\0", 6));
  EXPECT_EQ(std::string(config.begin() + 548, config.begin() + 557),
            "Payee Inc");
}

}  // namespace
}  // namespace testsupport
