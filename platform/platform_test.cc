#include "platform/platform.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

namespace platform {
namespace {

class PlatformFileTest : public testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/platform_test.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = std::string(dir) + "/";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
};

TEST_F(PlatformFileTest, OpenTellsAMissingFileFromAMissingDirectory) {
  std::filesystem::create_directory(dir_ + "sub");
  { std::FILE* f = std::fopen((dir_ + "plain").c_str(), "w"); std::fclose(f); }
  struct Case {
    std::string path;
    PlatformError expected;
  } cases[] = {
      {dir_ + "sub/missing.dat", PlatformError::kFileNotFound},
      {dir_ + "nodir/missing.dat", PlatformError::kPathNotFound},
      {dir_ + "nodir/deeper/missing.dat", PlatformError::kPathNotFound},
      {dir_ + "plain/missing.dat", PlatformError::kPathNotFound},  // a file
      {dir_ + "sub", PlatformError::kAccessDenied},  // a directory
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    for (OpenAccess access : {OpenAccess::kReadOnly, OpenAccess::kReadWrite}) {
      PlatformError error = PlatformError::kNone;
      EXPECT_EQ(OpenFile(c.path, access, &error), kNoFile);
      EXPECT_EQ(error, c.expected);
    }
  }
}

TEST_F(PlatformFileTest, CreateLeavesAnExistingFileUntouched) {
  std::string path = dir_ + "f.dat";
  PlatformError error = PlatformError::kOther;
  ASSERT_TRUE(CreateFileIfMissing(path, &error));
  EXPECT_EQ(error, PlatformError::kNone);
  FileHandle file = OpenFile(path, OpenAccess::kReadWrite, &error);
  ASSERT_NE(file, kNoFile);
  EXPECT_EQ(WriteFile(file, "abc", 3), 3);
  CloseFile(file);
  EXPECT_TRUE(CreateFileIfMissing(path, &error));
  EXPECT_TRUE(FileExists(path));
  EXPECT_EQ(std::filesystem::file_size(path), 3u);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  EXPECT_FALSE(CreateFileIfMissing(dir_ + "nodir/f.dat", &error));
  EXPECT_EQ(error, PlatformError::kPathNotFound);
}

TEST_F(PlatformFileTest, ReadWriteSeekAndLength) {
  std::string path = dir_ + "f.dat";
  ASSERT_TRUE(CreateFileIfMissing(path, nullptr));
  FileHandle file = OpenFile(path, OpenAccess::kReadWrite, nullptr);
  ASSERT_NE(file, kNoFile);
  EXPECT_EQ(WriteFile(file, "hello world", 11), 11);
  EXPECT_EQ(FileLength(file), 11);
  EXPECT_EQ(SeekFile(file, 6, SeekOrigin::kStart), 6);
  char buffer[16] = {};
  EXPECT_EQ(ReadFile(file, buffer, sizeof(buffer)), 5);  // stops at the end
  EXPECT_STREQ(buffer, "world");
  EXPECT_EQ(ReadFile(file, buffer, sizeof(buffer)), 0);
  EXPECT_EQ(SeekFile(file, -5, SeekOrigin::kEnd), 6);
  EXPECT_EQ(SeekFile(file, 2, SeekOrigin::kCurrent), 8);
  EXPECT_TRUE(TruncateFile(file, 20));
  EXPECT_EQ(FileLength(file), 20);
  EXPECT_TRUE(LockFile(file));
  UnlockFile(file);
  CloseFile(file);
  CloseFile(kNoFile);
  EXPECT_EQ(ReadFile(kNoFile, buffer, 1), -1);
  EXPECT_EQ(WriteFile(kNoFile, buffer, 1), -1);
}

TEST_F(PlatformFileTest, DirectoriesAreMadeOneLevelAtATime) {
  EXPECT_EQ(MakeDirectory(dir_ + "a"), PlatformError::kNone);
  EXPECT_TRUE(DirectoryExists(dir_ + "a"));
  EXPECT_FALSE(FileExists(dir_ + "a"));
  EXPECT_EQ(MakeDirectory(dir_ + "a"), PlatformError::kExists);
  EXPECT_EQ(MakeDirectory(dir_ + "x/y"), PlatformError::kPathNotFound);
  EXPECT_FALSE(DirectoryExists(dir_ + "x"));
}

TEST(ModuleFilePathTest, NamesThisProgramsExistingFile) {
  std::string path = ModuleFilePath();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path[0], '/');
  EXPECT_TRUE(FileExists(path));
  EXPECT_EQ(std::filesystem::path(path).filename(), "platform_test");
  // Found again after the current directory changed.
  std::string cwd = std::filesystem::current_path();
  ASSERT_EQ(chdir("/"), 0);
  EXPECT_EQ(ModuleFilePath(), path);
  ASSERT_EQ(chdir(cwd.c_str()), 0);
}

// The door is a shared library that a host may load by a relative name and
// then change its current directory.
TEST_F(PlatformFileTest, ModuleFilePathNamesTheLoadedLibrary) {
  std::string copy = dir_ + "libprobe.so";
  std::filesystem::copy_file(MODULE_PROBE_PATH, copy);
  std::string cwd = std::filesystem::current_path();
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  void* module = dlopen("./libprobe.so", RTLD_NOW | RTLD_LOCAL);
  ASSERT_EQ(chdir("/"), 0);
  ASSERT_NE(module, nullptr) << dlerror();
  auto probe = reinterpret_cast<void (*)(char*, size_t)>(
      dlsym(module, "ProbeModuleFilePath"));
  ASSERT_NE(probe, nullptr);
  char path[4096] = {};
  probe(path, sizeof(path));
  dlclose(module);
  ASSERT_EQ(chdir(cwd.c_str()), 0);
  EXPECT_EQ(std::string(path),
            std::filesystem::canonical(copy).string());
}

// A store directory may hold a link to the door instead of a copy: the
// module's path is the link's, so that its data files are those beside it.
TEST_F(PlatformFileTest, ModuleFilePathOfALinkedLibraryIsTheLinks) {
  std::filesystem::create_directories(dir_ + "build");
  std::filesystem::create_directories(dir_ + "store");
  std::filesystem::copy_file(MODULE_PROBE_PATH, dir_ + "build/libprobe.so");
  std::filesystem::create_symlink(dir_ + "build/libprobe.so",
                                  dir_ + "store/libprobe.so");
  // Reached through a path with a "." level, which is made canonical.
  void* module =
      dlopen((dir_ + "store/./libprobe.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  auto probe = reinterpret_cast<void (*)(char*, size_t)>(
      dlsym(module, "ProbeModuleFilePath"));
  ASSERT_NE(probe, nullptr);
  char path[4096] = {};
  probe(path, sizeof(path));
  dlclose(module);
  EXPECT_EQ(std::string(path),
            std::filesystem::canonical(dir_ + "store").string() +
                "/libprobe.so");
}

TEST(TodayTest, TheSeamFixesTheDateAndRestoresTheClock) {
  SetTodayForTesting(Date{1996, 2, 29});
  Date fixed = Today();
  EXPECT_EQ(fixed.year, 1996);
  EXPECT_EQ(fixed.month, 2);
  EXPECT_EQ(fixed.day, 29);
  SetTodayForTesting(std::nullopt);
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  Date today = Today();
  EXPECT_EQ(today.year, local.tm_year + 1900);
  EXPECT_EQ(today.month, local.tm_mon + 1);
  EXPECT_EQ(today.day, local.tm_mday);
}

TEST(ProcessIdTest, IsThisProcess) { EXPECT_EQ(ProcessId(), getpid()); }

}  // namespace
}  // namespace platform
