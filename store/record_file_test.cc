#include "store/record_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace store {
namespace {

constexpr uint32_t kSize = 375;  // an orders-file record
using Record = std::array<uint8_t, kSize>;

Record Filled(uint8_t value) {
  Record r;
  r.fill(value);
  return r;
}

std::string CurrentDirectory() {
  char buffer[PATH_MAX];
  return getcwd(buffer, sizeof(buffer)) ? buffer : "";
}

class RecordFileTest : public testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/record_file_test.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    dir_ += '/';
  }
  void TearDown() override {
    std::filesystem::remove_all(dir_);
  }

  void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }

  std::string dir_;  // with its trailing '/'
};

TEST_F(RecordFileTest, AppendReturnsTheIndexThatReadsTheRecordBack) {
  std::string path = dir_ + "orders.dat";
  RecordFile file;
  Open(file, path, OpenMode::kReadWrite);
  ASSERT_TRUE(file.IsOpen());
  EXPECT_TRUE(file.created);
  for (int n = 0; n < 3; ++n) {
    Record r = Filled(static_cast<uint8_t>('a' + n));
    AppendResult result = Append(file, r.data(), kSize);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.index, n);
  }
  for (int n = 2; n >= 0; --n) {
    Record back{};
    ASSERT_EQ(ReadAt(file, back.data(), n, kSize), kSize);
    EXPECT_EQ(back, Filled(static_cast<uint8_t>('a' + n)));
  }
  Close(file);

  // A new open reads them from the start in the order they were stored.
  Open(file, path, OpenMode::kReadOnly);
  EXPECT_FALSE(file.created);
  Record back{};
  for (int n = 0; n < 3; ++n) {
    ASSERT_EQ(ReadNext(file, back.data(), kSize), kSize);
    EXPECT_EQ(back[0], 'a' + n);
  }
  EXPECT_EQ(ReadNext(file, back.data(), kSize), 0u);
  Close(file);
}

// The tail of a write cut short is never made part of a record: its bytes
// go to a file of their own, and the new record starts at the boundary.
TEST_F(RecordFileTest, ATornTailIsKeptAsideAndTheNewRecordStartsAtTheBoundary) {
  std::string path = dir_ + "orders.dat";
  std::vector<uint8_t> old(2 * kSize, 0x11);
  old.resize(2 * kSize + 100, 0x22);
  WriteBytes(path, old);
  RecordFile file;
  Open(file, path, OpenMode::kReadWrite);
  Record r = Filled(0x77);
  AppendResult result = Append(file, r.data(), kSize);
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.index, 2);
  Record back{};
  EXPECT_EQ(ReadAt(file, back.data(), result.index, kSize), kSize);
  EXPECT_EQ(back, r);
  EXPECT_EQ(Append(file, r.data(), kSize).index, 3);
  Close(file);

  std::vector<uint8_t> bytes = ReadBytes(path);
  ASSERT_EQ(bytes.size(), 4 * kSize);
  EXPECT_TRUE(std::equal(old.begin(), old.begin() + 2 * kSize, bytes.begin()));
  const std::string kept = path + ".torn-750";
  const std::vector<KeptTail> tails = KeptTornTails(path);
  ASSERT_EQ(tails.size(), 1u);
  EXPECT_EQ(tails[0].path, kept);
  EXPECT_EQ(tails[0].length, 100);
  EXPECT_EQ(ReadBytes(kept), std::vector<uint8_t>(100, 0x22));
  struct stat st;
  ASSERT_EQ(stat(kept.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A crash can leave a kept file whole, or made and written in part, with
// the orders file not yet cut back: the next append takes that file again.
// A file of the name that holds other bytes is never written over.
TEST_F(RecordFileTest, AKeptTailIsCompletedOrTakenAgainButNeverOverwritten) {
  const std::vector<uint8_t> tail(100, 0x22);
  const struct {
    const char* what;
    std::vector<uint8_t> held;  // in orders.dat.torn-375 before the append
    bool other_copy;            // the tail goes to torn-375-2
  } cases[] = {
      {"made, nothing written", {}, false},
      {"written in part", std::vector<uint8_t>(40, 0x22), false},
      {"whole", tail, false},
      {"other bytes", std::vector<uint8_t>(40, 0x33), true},
      {"longer", std::vector<uint8_t>(101, 0x22), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directory(dir_);
    const std::string path = dir_ + "orders.dat";
    std::vector<uint8_t> old(kSize, 0x11);
    old.resize(kSize + tail.size(), 0x22);  // and the tail
    WriteBytes(path, old);
    WriteBytes(path + ".torn-375", c.held);
    RecordFile file;
    Open(file, path, OpenMode::kReadWrite);
    Record r = Filled(0x77);
    EXPECT_EQ(Append(file, r.data(), kSize).index, 1);
    Close(file);
    EXPECT_EQ(ReadBytes(path).size(), 2 * kSize);
    if (c.other_copy) {
      EXPECT_EQ(ReadBytes(path + ".torn-375"), c.held);
      EXPECT_EQ(ReadBytes(path + ".torn-375-2"), tail);
      EXPECT_EQ(KeptTornTails(path).size(), 2u);
    } else {
      EXPECT_EQ(ReadBytes(path + ".torn-375"), tail);
      EXPECT_EQ(KeptTornTails(path).size(), 1u);
    }
  }
}

TEST_F(RecordFileTest, KeptTailsAreListedInTheOrderOfTheirOffsets) {
  const std::string path = dir_ + "VNDRAU.DAT";
  for (const char* name :
       {"VNDRAU.DAT.torn-3750", "VNDRAU.DAT.torn-750-2", "VNDRAU.DAT.torn-750",
        "VNDRAU.DAT.torn-", "VNDRAU.DAT.torn-75x", "VNDRAU.DAT.torn-750-",
        "OTHER.DAT.torn-0", "VNDRAU.DAT"}) {
    WriteBytes(dir_ + name, {1});
  }
  std::vector<std::string> paths;
  for (const KeptTail& tail : KeptTornTails(path)) paths.push_back(tail.path);
  EXPECT_EQ(paths, (std::vector<std::string>{path + ".torn-750",
                                             path + ".torn-750-2",
                                             path + ".torn-3750"}));
  EXPECT_TRUE(KeptTornTails(dir_ + "missing/VNDRAU.DAT").empty());
}

// A record is stored only once it is on the disk: a file that cannot be
// synced (a device without it) takes the bytes, yet the append fails.
TEST_F(RecordFileTest, AnAppendThatCannotBeSyncedIsNotStored) {
  RecordFile file;
  Open(file, "/dev/null", OpenMode::kReadWrite);
  ASSERT_TRUE(file.IsOpen());
  Record r = Filled(1);
  EXPECT_FALSE(Append(file, r.data(), kSize).ok);
  Close(file);
}

TEST_F(RecordFileTest, ReadsPastTheEndOrBeforeTheStartGiveNothing) {
  std::string path = dir_ + "items.dat";
  std::vector<uint8_t> bytes(kSize + 10, 0x42);
  WriteBytes(path, bytes);
  RecordFile file;
  Open(file, path, OpenMode::kReadOnly);
  ASSERT_TRUE(file.IsOpen());
  Record buffer = Filled(0xee);
  EXPECT_EQ(ReadAt(file, buffer.data(), 2, kSize), 0u);
  EXPECT_EQ(ReadAt(file, buffer.data(), -1, kSize), 0u);
  EXPECT_EQ(ReadAt(file, buffer.data(), INT64_MAX, kSize), 0u);
  EXPECT_EQ(buffer, Filled(0xee));
  // A final partial record gives its shorter count and leaves the rest of
  // the buffer as it was.
  EXPECT_EQ(ReadAt(file, buffer.data(), 1, kSize), 10u);
  EXPECT_EQ(buffer[9], 0x42);
  EXPECT_EQ(buffer[10], 0xee);
  EXPECT_EQ(FileSize(file), kSize + 10);
  EXPECT_EQ(ReadNext(file, buffer.data(), kSize), 0u);
  Close(file);
}

TEST_F(RecordFileTest, AReadErrorIsNeverTakenForData) {
  std::string path = dir_ + "items.dat";
  WriteBytes(path, std::vector<uint8_t>(kSize, 1));
  RecordFile file;
  file.handle = open(path.c_str(), O_WRONLY);  // reads on it fail
  ASSERT_GE(file.handle, 0);
  Record buffer{};
  EXPECT_EQ(ReadNext(file, buffer.data(), kSize), 0u);
  EXPECT_EQ(ReadAt(file, buffer.data(), 0, kSize), 0u);
  Close(file);
}

TEST_F(RecordFileTest, FailedWritesAreReported) {
  Record r = Filled(1);
  RecordFile closed;
  EXPECT_FALSE(WriteAt(closed, r.data(), 0, kSize));
  EXPECT_FALSE(Append(closed, r.data(), kSize).ok);
  EXPECT_EQ(FileSize(closed), 0);
  EXPECT_EQ(ReadNext(closed, r.data(), kSize), 0u);

  RecordFile full;  // every write to this device fails with "no space"
  Open(full, "/dev/full", OpenMode::kReadWrite);
  ASSERT_TRUE(full.IsOpen());
  EXPECT_FALSE(WriteAt(full, r.data(), 0, kSize));
  EXPECT_FALSE(Append(full, r.data(), kSize).ok);
  Close(full);
  Close(full);  // a second close is harmless
  EXPECT_FALSE(full.IsOpen());
}

// A file-size limit lets the first records through and cuts the next one
// short; Append must say so and leave no partial record behind.
TEST_F(RecordFileTest, ShortAppendIsReportedAndLeavesTheFileWhole) {
  std::string path = dir_ + "orders.dat";
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{2 * kSize + 100, 2 * kSize + 100};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(10);
    RecordFile file;
    Open(file, path, OpenMode::kReadWrite);
    Record r = Filled(3);
    if (!Append(file, r.data(), kSize).ok) _exit(11);
    if (!Append(file, r.data(), kSize).ok) _exit(12);
    if (Append(file, r.data(), kSize).ok) _exit(13);
    Close(file);
    Open(file, path + ".2", OpenMode::kReadWrite);
    if (!WriteAt(file, r.data(), 1, kSize)) _exit(14);
    if (WriteAt(file, r.data(), 2, kSize)) _exit(15);
    Close(file);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadBytes(path).size() % kSize, 0u);
  EXPECT_EQ(ReadBytes(path).size() / kSize, 2u);
}

TEST_F(RecordFileTest, ReadOnlyOpenOfAMissingFileCreatesNothing) {
  RecordFile file;
  Open(file, dir_ + "missing/orders.dat", OpenMode::kReadOnly);
  EXPECT_FALSE(file.IsOpen());
  EXPECT_TRUE(file.failed);
  EXPECT_FALSE(file.created);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "missing"));
  Open(file, dir_ + "orders.dat", OpenMode::kReadOnly);
  EXPECT_TRUE(file.failed);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "orders.dat"));
  Record r{};
  EXPECT_EQ(ReadNext(file, r.data(), kSize), 0u);
  EXPECT_EQ(ReadAt(file, r.data(), 0, kSize), 0u);
}

TEST_F(RecordFileTest, ReadWriteOpenMakesTheMissingLevelsAndAPrivateFile) {
  std::filesystem::create_directory(dir_ + "A");
  std::string path = dir_ + "A/B/C/F.DAT";
  std::string cwd = CurrentDirectory();
  mode_t old_umask = umask(0);  // the file's mode must not rely on the umask
  RecordFile file;
  Open(file, path, OpenMode::kReadWrite);
  umask(old_umask);
  EXPECT_TRUE(file.IsOpen());
  EXPECT_TRUE(file.created);
  EXPECT_FALSE(file.failed);
  EXPECT_EQ(CurrentDirectory(), cwd);
  EXPECT_TRUE(std::filesystem::is_directory(dir_ + "A/B/C"));
  EXPECT_EQ(FileSize(file), 0);
  Close(file);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(RecordFileTest, ReadWriteOpenThatCannotCreateLeavesTheFileClosed) {
  // A plain file where a directory level should be.
  WriteBytes(dir_ + "block", {1});
  RecordFile file;
  Open(file, dir_ + "block/sub/F.DAT", OpenMode::kReadWrite);
  EXPECT_FALSE(file.IsOpen());
  EXPECT_TRUE(file.created);
  Record r{};
  EXPECT_FALSE(Append(file, r.data(), kSize).ok);
  EXPECT_NE(CreateMissingDirectories(dir_ + "block/sub/F.DAT"),
            platform::PlatformError::kNone);
}

TEST_F(RecordFileTest, DirectoriesOfAnyDepthAndLengthAreMade) {
  std::string deep = dir_;
  for (int level = 0; level < 14; ++level) {
    deep += "level_" + std::string(20, static_cast<char>('a' + level)) + "/";
  }
  ASSERT_GT(deep.size(), 300u);
  std::string cwd = CurrentDirectory();
  EXPECT_EQ(CreateMissingDirectories(deep + "F.DAT"),
            platform::PlatformError::kNone);
  EXPECT_TRUE(std::filesystem::is_directory(deep));
  EXPECT_EQ(CurrentDirectory(), cwd);
  RecordFile file;
  Open(file, deep + "G.DAT", OpenMode::kReadWrite);
  EXPECT_TRUE(file.IsOpen());
  Close(file);
}

TEST_F(RecordFileTest, BareFileNameNeedsNoDirectory) {
  std::string cwd = CurrentDirectory();
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  EXPECT_EQ(CreateMissingDirectories("F.DAT"), platform::PlatformError::kNone);
  EXPECT_EQ(CreateMissingDirectories("sub//F.DAT"),
            platform::PlatformError::kNone);
  bool made = std::filesystem::is_directory(dir_ + "sub");
  ASSERT_EQ(chdir(cwd.c_str()), 0);
  EXPECT_TRUE(made);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "F.DAT"));
}

// A record that carries its writer, its number and a checksum, so that a
// torn or overwritten record shows.
Record Tagged(uint32_t pid, uint32_t seq) {
  Record r{};
  std::memcpy(r.data(), &pid, 4);
  std::memcpy(r.data() + 4, &seq, 4);
  uint32_t sum = 0;
  for (size_t i = 12; i < kSize; ++i) {
    r[i] = static_cast<uint8_t>(pid * 31 + seq * 7 + i);
    sum = sum * 131 + r[i];
  }
  std::memcpy(r.data() + 8, &sum, 4);
  return r;
}

bool IsWhole(const uint8_t* r, uint32_t* pid, uint32_t* seq) {
  std::memcpy(pid, r, 4);
  std::memcpy(seq, r + 4, 4);
  Record expected = Tagged(*pid, *seq);
  return std::memcmp(expected.data(), r, kSize) == 0;
}

TEST_F(RecordFileTest, ConcurrentAppendsFromManyProcessesKeepEveryRecord) {
  constexpr int kProcesses = 8;
  constexpr int kAppends = 200;
  // The file and its directories are missing: the processes also race to
  // create them.
  std::string path = dir_ + "data/orders/VNDRAU.DAT";
  int start[2];
  ASSERT_EQ(pipe(start), 0);
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(start[1]);
      char go;
      if (read(start[0], &go, 1) != 0) _exit(2);  // released by EOF
      uint32_t pid = static_cast<uint32_t>(getpid());
      for (uint32_t seq = 0; seq < kAppends; ++seq) {
        // One open per order, as a visit does.
        RecordFile file;
        Open(file, path, OpenMode::kReadWrite);
        Record r = Tagged(pid, seq);
        AppendResult result = Append(file, r.data(), kSize);
        if (!result.ok) _exit(3);
        Record back{};
        if (ReadAt(file, back.data(), result.index, kSize) != kSize ||
            back != r) {
          _exit(4);
        }
        Close(file);
      }
      _exit(0);
    }
    children.push_back(child);
  }
  close(start[0]);
  close(start[1]);  // every child starts at once
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "child " << child;
  }

  std::vector<uint8_t> bytes = ReadBytes(path);
  ASSERT_EQ(bytes.size(), size_t{kProcesses} * kAppends * kSize);
  std::map<uint32_t, uint32_t> next_seq;  // per writer, in file order
  for (size_t at = 0; at < bytes.size(); at += kSize) {
    uint32_t pid, seq;
    ASSERT_TRUE(IsWhole(bytes.data() + at, &pid, &seq)) << "record " << at / kSize;
    ASSERT_EQ(seq, next_seq[pid]) << "writer " << pid;
    ++next_seq[pid];
  }
  EXPECT_EQ(next_seq.size(), size_t{kProcesses});
}

}  // namespace
}  // namespace store
