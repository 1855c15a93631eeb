#include "ordmend/order_mend.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "store/records.h"

namespace ordmend {
namespace {

TEST(MendRecordsTest, WriteErrorNamesTheRecordAndStops) {
  char tmpl[] = "/tmp/order_mend_test.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::filesystem::path dir = tmpl;
  const std::string path = (dir / "VNDRAU.DAT").string();
  std::string bytes(2 * store::order::kSize, '\x11');
  std::ofstream(path, std::ios::binary) << bytes;

  // Open for reading only, so that every write fails.
  store::RecordFile file;
  store::Open(file, path, store::OpenMode::kReadOnly);
  ASSERT_TRUE(file.IsOpen());
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_FALSE(MendRecords(file, out, err));
  store::Close(file);

  EXPECT_EQ(err.str(), "Cannot write record 0\n");
  EXPECT_EQ(out.str().find("Fixed"), std::string::npos) << out.str();
  EXPECT_EQ(out.str().find("Record Number : 1"), std::string::npos);
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace ordmend
