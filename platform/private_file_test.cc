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

int FilesIn(const std::string& dir) {
  int files = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    (void)entry;
    ++files;
  }
  return files;
}

TEST_F(PrivateFileTest, WriterPutsTheWholeFileInPlaceOnlyAtCommit) {
  const std::string path = dir_ + "big.ach";
  // Pieces smaller and larger than the writer's buffer, in order.
  std::string expected;
  {
    PrivateFileWriter writer;
    ASSERT_EQ(writer.Open(path, false), PlatformError::kNone);
    // Several megabytes, so that full buffers go to the file while the
    // next ones fill; and one piece larger than a buffer.
    for (int i = 0; i < 3000; ++i) {
      const size_t big = i == 1500 ? 3000000 : 100000;
      const std::string piece =
          i % 100 == 99 || i == 1500
              ? std::string(big, static_cast<char>('a' + i % 26))
              : std::to_string(i) + "\n";
      ASSERT_TRUE(writer.Write(piece));
      expected += piece;
    }
    EXPECT_FALSE(fs::exists(path));  // nothing under its name until Commit
    EXPECT_EQ(writer.Commit(), PlatformError::kNone);
  }
  EXPECT_EQ(Read(path), expected);
  EXPECT_EQ(Mode(path), 0600u);
  EXPECT_EQ(FilesIn(dir_), 1);

  // A writer abandoned or dropped before Commit leaves nothing.
  {
    PrivateFileWriter dropped;
    ASSERT_EQ(dropped.Open(dir_ + "dropped", false), PlatformError::kNone);
    dropped.Write("half");
    PrivateFileWriter abandoned;
    ASSERT_EQ(abandoned.Open(dir_ + "abandoned", true), PlatformError::kNone);
    abandoned.Write("half");
    abandoned.Abandon();
    EXPECT_NE(abandoned.Commit(), PlatformError::kNone);
  }
  EXPECT_EQ(FilesIn(dir_), 1);

  // A file that appears under the name meanwhile is kept.
  const std::string raced = dir_ + "raced";
  PrivateFileWriter late;
  ASSERT_EQ(late.Open(raced, false), PlatformError::kNone);
  late.Write("ours");
  { std::ofstream(raced) << "theirs"; }
  EXPECT_EQ(late.Commit(), PlatformError::kExists);
  EXPECT_EQ(Read(raced), "theirs");
  EXPECT_EQ(FilesIn(dir_), 2);
  // Open refuses an existing name at once.
  EXPECT_EQ(late.Open(raced, false), PlatformError::kExists);
}

}  // namespace
}  // namespace platform
