#include "platform/host_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

namespace platform {
namespace {

namespace fs = std::filesystem;

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/host_files_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string dir_;
};

unsigned ModeOf(const std::string& path) {
  struct stat st = {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST_F(TempDir, ReplaceFileKeepsModeAndLeavesNoTemporaryFile) {
  const std::string path = dir_ + "/DOOR.SYS";
  ASSERT_TRUE(WriteWholeFile(path, "old contents\r\n", 0644));
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  ASSERT_TRUE(ReplaceFile(path, "new\r\n", 0600));
  std::string read;
  ASSERT_TRUE(ReadWholeFile(path, &read, nullptr));
  EXPECT_EQ(read, "new\r\n");
  EXPECT_EQ(ModeOf(path), 0640u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), {}), 1);

  // A new file takes the mode given, less the umask.
  const mode_t mask = ::umask(022);
  ASSERT_TRUE(ReplaceFile(dir_ + "/MODUSER.DAT", "x", 0666));
  ::umask(mask);
  EXPECT_EQ(ModeOf(dir_ + "/MODUSER.DAT"), 0644u);

  // Nowhere to write: false, and nothing is made.
  EXPECT_FALSE(ReplaceFile(dir_ + "/missing/DOOR.SYS", "x", 0644));
  EXPECT_FALSE(fs::exists(dir_ + "/missing"));
}

TEST_F(TempDir, ReadRegularFileNeverGoesThroughALink) {
  const std::string secret = dir_ + "/secret";
  ASSERT_TRUE(WriteWholeFile(secret, "root:x:0:0\n", 0600));
  std::string read = "old";
  bool not_regular = true;
  ASSERT_TRUE(ReadRegularFile(secret, &read, &not_regular));
  EXPECT_EQ(read, "root:x:0:0\n");
  EXPECT_FALSE(not_regular);

  // A link to it, a directory and a pipe: nothing read, nothing blocks.
  ASSERT_EQ(::symlink(secret.c_str(), (dir_ + "/link").c_str()), 0);
  ASSERT_EQ(::mkdir((dir_ + "/dir").c_str(), 0700), 0);
  ASSERT_EQ(::mkfifo((dir_ + "/pipe").c_str(), 0600), 0);
  for (const char* name : {"link", "dir", "pipe"}) {
    SCOPED_TRACE(name);
    read = "old";
    not_regular = false;
    EXPECT_TRUE(ReadRegularFile(dir_ + "/" + name, &read, &not_regular));
    EXPECT_EQ(read, "");
    EXPECT_TRUE(not_regular);
  }
  EXPECT_FALSE(ReadRegularFile(dir_ + "/missing", &read, &not_regular));
  EXPECT_FALSE(not_regular);
}

// AccessBarrier(`path`) as another user would see it: as root, in a child
// that runs as nobody (root passes every permission); else as this user.
std::string BarrierSeenByAnother(const std::string& path) {
  if (::geteuid() != 0) return AccessBarrier(path);
  int out[2];
  EXPECT_EQ(::pipe(out), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(out[0]);
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
    const std::string barrier = AccessBarrier(path);
    const ssize_t n = ::write(out[1], barrier.data(), barrier.size());
    ::_exit(n == static_cast<ssize_t>(barrier.size()) ? 0 : 1);
  }
  ::close(out[1]);
  std::string barrier;
  char chunk[256];
  ssize_t n;
  while ((n = ::read(out[0], chunk, sizeof chunk)) > 0) barrier.append(chunk, n);
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return barrier;
}

TEST_F(TempDir, AccessBarrierNamesTheFolderItsOwnerAndMode) {
  // A store folder that is its owner's only, as `store install` makes it.
  const std::string store = dir_ + "/store";
  ASSERT_TRUE(fs::create_directory(store));
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  ASSERT_TRUE(WriteWholeFile(store + "/libvndra.so", "x", 0644));
  ASSERT_EQ(::chmod(store.c_str(), ::geteuid() == 0 ? 0700 : 0600), 0);
  const std::string barrier = BarrierSeenByAnother(store + "/libvndra.so");
  EXPECT_EQ(barrier.rfind("the folder " + store + " (owner ", 0), 0u)
      << barrier;
  EXPECT_NE(barrier.find(::geteuid() == 0 ? ", mode 0700) cannot be searched "
                                            "by user "
                                          : ", mode 0600) cannot be searched "
                                            "by user "),
            std::string::npos)
      << barrier;
  ASSERT_EQ(::chmod(store.c_str(), 0700), 0);
  // Nothing in the way: a missing file is no barrier.
  EXPECT_EQ(AccessBarrier(store + "/libvndra.so"), "");
  EXPECT_EQ(AccessBarrier(store + "/missing.so"), "");
}

TEST(LocalMidnightTest, IsTheStartOfThatDay) {
  const int dates[][3] = {{2027, 1, 31}, {2024, 2, 29}, {2026, 7, 1}};
  for (const auto& date : dates) {
    const std::time_t t =
        static_cast<std::time_t>(LocalMidnight(date[0], date[1], date[2]));
    struct tm local = {};
    ASSERT_NE(localtime_r(&t, &local), nullptr);
    EXPECT_EQ(local.tm_year + 1900, date[0]);
    EXPECT_EQ(local.tm_mon + 1, date[1]);
    EXPECT_EQ(local.tm_mday, date[2]);
    EXPECT_EQ(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec, 0);
  }
}

}  // namespace
}  // namespace platform
