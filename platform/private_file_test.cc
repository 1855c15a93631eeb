#include "platform/private_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace platform {
namespace {

namespace fs = std::filesystem;

class PrivateFileTest : public testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/private_file_test.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = std::string(dir) + "/";
    old_umask_ = ::umask(0);  // the file must be private even so
  }
  void TearDown() override {
    ::umask(old_umask_);
    fs::remove_all(dir_);
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static unsigned Mode(const std::string& path) {
    struct stat st = {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
  }
  std::string dir_;
  mode_t old_umask_ = 0;
};

TEST_F(PrivateFileTest, NewFileIsOwnerOnlyAndNeverWrittenOver) {
  const std::string path = dir_ + "export.csv";
  EXPECT_EQ(WritePrivateFile(path, "first\n", false), PlatformError::kNone);
  EXPECT_EQ(Read(path), "first\n");
  EXPECT_EQ(Mode(path), 0600u);
  EXPECT_EQ(WritePrivateFile(path, "second\n", false), PlatformError::kExists);
  EXPECT_EQ(Read(path), "first\n");

  // A link, even one that points nowhere, is not followed.
  const std::string target = dir_ + "target";
  fs::create_symlink(target, dir_ + "link");
  EXPECT_EQ(WritePrivateFile(dir_ + "link", "x", false),
            PlatformError::kExists);
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(WritePrivateFile(dir_ + "no/such/dir", "x", false),
            PlatformError::kPathNotFound);
}

TEST_F(PrivateFileTest, ReplaceSwapsInAWholePrivateFile) {
  const std::string path = dir_ + "export.ach";
  { std::ofstream(path) << "old"; }
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  EXPECT_EQ(WritePrivateFile(path, "new data", true), PlatformError::kNone);
  EXPECT_EQ(Read(path), "new data");
  EXPECT_EQ(Mode(path), 0600u);
  // Nothing is left beside it.
  int files = 0;
  for (const auto& entry : fs::directory_iterator(dir_)) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 1);
  // A link is replaced itself; what it pointed at stays as it was.
  const std::string target = dir_ + "target";
  { std::ofstream(target) << "keep"; }
  fs::create_symlink(target, dir_ + "link");
  EXPECT_EQ(WritePrivateFile(dir_ + "link", "fresh", true),
            PlatformError::kNone);
  EXPECT_EQ(Read(target), "keep");
  EXPECT_FALSE(fs::is_symlink(dir_ + "link"));
  EXPECT_EQ(Read(dir_ + "link"), "fresh");
}

}  // namespace
}  // namespace platform
