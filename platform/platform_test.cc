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
  EXPECT_TRUE(SyncFileData(file));
  CloseFile(file);
  CloseFile(kNoFile);
  EXPECT_FALSE(SyncFileData(kNoFile));
  EXPECT_TRUE(SyncDirectory(dir_));
  EXPECT_FALSE(SyncDirectory(dir_ + "missing"));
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

mode_t ModeOf(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Every directory made is its owner's alone, whatever the umask: one that
// strips nothing, the usual one, and one that strips the owner's bits too.
TEST_F(PlatformFileTest, DirectoriesAreOwnerOnlyWhateverTheUmask) {
  for (mode_t mask : {0000, 0022, 0777}) {
    SCOPED_TRACE(mask);
    const std::string base = dir_ + "mask" + std::to_string(mask) + "/";
    const mode_t old_mask = umask(mask);
    const PlatformError deep = MakeDirectories(base + "a/b");
    const PlatformError own = MakeOwnDirectory(base + "own");
    umask(old_mask);
    EXPECT_EQ(deep, PlatformError::kNone);
    EXPECT_EQ(own, PlatformError::kNone);
    for (const char* level : {"", "a", "a/b", "own"}) {
      EXPECT_EQ(ModeOf(base + level), 0700u) << level;
    }
  }
}

TEST_F(PlatformFileTest, OwnDirectoryIsTakenOnlyWhenItIsThisUsersReal) {
  std::filesystem::create_directory(dir_ + "loose");
  chmod((dir_ + "loose").c_str(), 0777);
  std::filesystem::create_directory(dir_ + "elsewhere");
  chmod((dir_ + "elsewhere").c_str(), 0755);
  std::filesystem::create_directory_symlink(dir_ + "elsewhere", dir_ + "link");
  { std::FILE* f = std::fopen((dir_ + "file").c_str(), "w"); std::fclose(f); }
  const bool root = geteuid() == 0;
  if (root) {
    std::filesystem::create_directory(dir_ + "foreign");
    chmod((dir_ + "foreign").c_str(), 0777);
    ASSERT_EQ(chown((dir_ + "foreign").c_str(), 65534, 65534), 0);
  }
  struct Case {
    const char* name;
    PlatformError expected;  // kNone: taken, and then owner-only
  } cases[] = {
      {"loose", PlatformError::kNone},  // ours: others lose their access
      {"link", PlatformError::kAccessDenied},
      {"file", PlatformError::kAccessDenied},
      {"foreign", PlatformError::kAccessDenied},
  };
  for (const Case& c : cases) {
    if (std::string(c.name) == "foreign" && !root) continue;  // needs chown
    SCOPED_TRACE(c.name);
    const mode_t before = ModeOf(dir_ + c.name);
    EXPECT_EQ(MakeOwnDirectory(dir_ + c.name), c.expected);
    EXPECT_EQ(ModeOf(dir_ + c.name),
              c.expected == PlatformError::kNone ? 0700 : before);
  }
  EXPECT_EQ(ModeOf(dir_ + "elsewhere"), 0755u);  // the link's target
  EXPECT_EQ(MakeOwnDirectory(dir_ + "nodir/x"), PlatformError::kPathNotFound);
}

std::string Contents(const std::string& path) {
  std::string text;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    char buffer[256];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
      text.append(buffer, n);
    }
    std::fclose(f);
  }
  return text;
}

void Put(const std::string& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

// What holds the name decides: our own single file is written in place;
// a link or a second name of another file is replaced, and what it leads
// to keeps its bytes.
TEST_F(PlatformFileTest, OwnFileForWritingNeverWritesThroughALink) {
  Put(dir_ + "outside", "precious");
  std::filesystem::create_directory(dir_ + "w");
  struct Case {
    const char* why;
    void (*plant)(const std::string& dir, const std::string& name);
    bool same_file;  // the file that was there is written over in place
  } cases[] = {
      {"nothing there", [](const std::string&, const std::string&) {}, false},
      {"our own file",
       [](const std::string&, const std::string& name) { Put(name, "old!"); },
       true},
      {"a symbolic link",
       [](const std::string& dir, const std::string& name) {
         std::filesystem::create_symlink(dir + "outside", name);
       },
       false},
      {"a dangling link",
       [](const std::string& dir, const std::string& name) {
         std::filesystem::create_symlink(dir + "missing", name);
       },
       false},
      {"a hard link",
       [](const std::string& dir, const std::string& name) {
         std::filesystem::create_hard_link(dir + "outside", name);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string name = dir_ + "w/file";
    std::filesystem::remove(name);
    c.plant(dir_, name);
    PlatformError error = PlatformError::kOther;
    int64_t length = -1;
    const FileHandle file = OpenOwnFileForWriting(name, &error, &length);
    ASSERT_NE(file, kNoFile);
    EXPECT_EQ(error, PlatformError::kNone);
    // The length of what was opened: never that of a link's target.
    EXPECT_EQ(length, c.same_file ? 4 : 0);
    EXPECT_EQ(WriteFile(file, "new", 3), 3);
    CloseFile(file);
    struct stat after;
    ASSERT_EQ(lstat(name.c_str(), &after), 0);
    EXPECT_TRUE(S_ISREG(after.st_mode));
    EXPECT_EQ(after.st_nlink, 1u);
    EXPECT_EQ(Contents(name), c.same_file ? "new!" : "new");
    EXPECT_EQ(Contents(dir_ + "outside"), "precious");
    EXPECT_FALSE(std::filesystem::exists(dir_ + "missing"));
  }
  PlatformError error = PlatformError::kNone;
  EXPECT_EQ(OpenOwnFileForWriting(dir_ + "w", &error), kNoFile);
  EXPECT_EQ(error, PlatformError::kAccessDenied);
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

// Found once per load: a store directory renamed while the door is loaded
// keeps the path the door was loaded through.
TEST_F(PlatformFileTest, ModuleFilePathIsKeptWhenTheModuleMoves) {
  std::filesystem::create_directories(dir_ + "store");
  std::filesystem::copy_file(MODULE_PROBE_PATH, dir_ + "store/libprobe.so");
  void* module =
      dlopen((dir_ + "store/libprobe.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  auto probe = reinterpret_cast<void (*)(char*, size_t)>(
      dlsym(module, "ProbeModuleFilePath"));
  ASSERT_NE(probe, nullptr);
  char before[4096] = {};
  probe(before, sizeof(before));
  std::filesystem::rename(dir_ + "store", dir_ + "moved");
  char after[4096] = {};
  probe(after, sizeof(after));
  dlclose(module);
  EXPECT_EQ(std::string(before),
            std::filesystem::canonical(dir_).string() + "/store/libprobe.so");
  EXPECT_EQ(std::string(after), std::string(before));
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
