// Runs the built ordmend on orders files in a temporary directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "ordmend/order_mend.h"
#include "store/records.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace order = store::order;
using Bytes = std::vector<uint8_t>;

std::string ProgramPath() {
  const char* dir = std::getenv("VENDORIA_BUILD_DIR");
  return std::string(dir != nullptr ? dir : ".") + "/ordmend/ordmend";
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct RunResult {
  int status = -1;  // exit status; -1 when it did not exit normally
  std::string out;
  std::string err;
};

class OrdmendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ordmend_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the program with `args`. Its standard input is a pipe that stays
  // open and empty, so a program that waits for a key never ends: it is
  // killed after 60 seconds and the run fails.
  RunResult RunProgram(const std::vector<std::string>& args) {
    RunResult run;
    const std::string out_path = (dir_ / "stdout").string();
    const std::string err_path = (dir_ / "stderr").string();
    int input[2];
    if (pipe(input) != 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_addclose(&actions, input[1]);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> argv_text = {ProgramPath()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned =
        posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(input[0]);
    EXPECT_EQ(spawned, 0) << ProgramPath();
    if (spawned == 0) {
      int wstatus = 0;
      const auto deadline =
          std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (waitpid(pid, &wstatus, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
          kill(pid, SIGKILL);
          waitpid(pid, &wstatus, 0);
          ADD_FAILURE() << "ordmend did not end by itself";
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      if (WIFEXITED(wstatus)) run.status = WEXITSTATUS(wstatus);
    }
    close(input[1]);
    run.out = ReadAll(out_path);
    run.err = ReadAll(err_path);
    return run;
  }

  fs::path Orders() const { return dir_ / "VNDRAU.DAT"; }
  void WriteOrders(const Bytes& bytes) {
    std::ofstream(Orders(), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  Bytes ReadOrders() const {
    const std::string text = ReadAll(Orders());
    return Bytes(text.begin(), text.end());
  }

  fs::path dir_;
};

struct Order {
  std::string first;
  std::string last;
  float amount = 0;
  int32_t processed_date = 0;
  std::string routing = "123456789";
};

// An order whose every other byte, the reserved ones included, holds a
// pattern of its own, so that a byte written from elsewhere shows.
store::OrderRecord MakeOrder(const Order& o, int seed) {
  store::OrderRecord r;
  for (size_t i = 0; i < r.size(); ++i) {
    r[i] = static_cast<uint8_t>(i * 7 + seed * 13 + 1);
  }
  store::SetU8(r, order::kProcessed, 1);
  store::SetI32(r, order::kProcessedDate, o.processed_date);
  store::SetText(r, order::kFirstName, o.first);
  store::SetText(r, order::kLastName, o.last);
  store::SetFloat(r, order::kAmount, o.amount);
  // The routing field as given, all ten bytes: a field may lack its zero.
  std::string field = o.routing;
  field.resize(order::kRoutingNumber.width, '\0');
  std::copy(field.begin(), field.end(),
            r.begin() + order::kRoutingNumber.offset);
  return r;
}

// `r` as ordmend leaves it: processed mark and date cleared, the routing
// field replaced by `routing` and a zero byte.
store::OrderRecord Mended(store::OrderRecord r, const std::string& routing) {
  store::SetU8(r, order::kProcessed, 0);
  store::SetI32(r, order::kProcessedDate, 0);
  std::string field = routing + '\0';
  EXPECT_EQ(field.size(), order::kRoutingNumber.width);
  std::copy(field.begin(), field.end(),
            r.begin() + order::kRoutingNumber.offset);
  return r;
}

void Append(Bytes& file, const store::OrderRecord& r) {
  file.insert(file.end(), r.begin(), r.end());
}

std::string Usage() {
  return std::string("Error\n") + ordmend::kUsageText + "\n";
}

TEST_F(OrdmendTest, UsageTextIsExact) {
  EXPECT_STREQ(ordmend::kUsageText,
               "Please Run again with the path and file name of the Vendoria "
               "User File.   Example : OrdMend.exe c:\\harbex\\vndrau.dat");
}

TEST_F(OrdmendTest, NoArgumentShowsUsageAndFails) {
  const RunResult run = RunProgram({});
  EXPECT_NE(run.status, 0);
  EXPECT_EQ(run.err, Usage());
  EXPECT_EQ(run.out, "");
}

TEST_F(OrdmendTest, MissingFileIsRefusedAndNothingIsCreated) {
  for (const fs::path& path :
       {dir_ / "VNDRAU.DAT", dir_ / "missing" / "dir" / "VNDRAU.DAT"}) {
    SCOPED_TRACE(path.string());
    const RunResult run = RunProgram({path.string()});
    EXPECT_NE(run.status, 0);
    EXPECT_EQ(run.err, Usage());
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(fs::exists(dir_ / "VNDRAU.DAT"));
    EXPECT_FALSE(fs::exists(dir_ / "missing"));
  }
  // A directory is no orders file either.
  const RunResult run = RunProgram({dir_.string()});
  EXPECT_NE(run.status, 0);
  EXPECT_EQ(run.err, Usage());
}

TEST_F(OrdmendTest, EmptyFileStaysEmpty) {
  WriteOrders({});
  const RunResult run = RunProgram({Orders().string()});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(ReadOrders().empty());
}

TEST_F(OrdmendTest, ThreeRecordsReportedAndRewrittenInPlace) {
  const store::OrderRecord r0 =
      MakeOrder({"Ann", "Lee", 12.5f, 0, "011000015"}, 0);
  const store::OrderRecord r1 =
      MakeOrder({"", "Smith", 7.0f, 95 * 1000 + 32, "123456789"}, 1);
  const store::OrderRecord r2 =
      MakeOrder({"Bob", "", 1234.56f, 24060, "999999999"}, 2);
  Bytes file;
  Append(file, r0);
  Append(file, r1);
  Append(file, r2);
  WriteOrders(file);

  // Extra arguments are ignored.
  const RunResult run = RunProgram({Orders().string(), "extra"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out,
            "Record Number : 0\n"
            "Date Processed 01/01/00\n"
            "Name Ann Lee\n"
            "Amount    12.50\n"
            "***** Fixed *****\n"
            "\n"
            "Record Number : 1\n"
            "Date Processed 02/01/95\n"
            "Name  Smith\n"
            "Amount     7.00\n"
            "***** Fixed *****\n"
            "\n"
            "Record Number : 2\n"
            "Date Processed 02/29/24\n"
            "Name Bob \n"
            "Amount  1234.56\n"
            "***** Fixed *****\n"
            "\n");

  // Each routing digit changed once by the digit map, nothing reordered.
  Bytes expected;
  Append(expected, Mended(r0, "744777742"));
  Append(expected, Mended(r1, "490628135"));
  Append(expected, Mended(r2, "555555555"));
  EXPECT_EQ(ReadOrders(), expected);
}

// The routing key is a setting shared with the door: a valid one is used,
// an invalid one stops the run before any byte changes.
TEST_F(OrdmendTest, RoutingKeySettingIsHonouredOrRefused) {
  const store::OrderRecord r0 =
      MakeOrder({"Ann", "Lee", 12.5f, 0, "011000015"}, 0);
  Bytes file;
  Append(file, r0);
  WriteOrders(file);

  ::setenv("VENDORIA_ROUTING_KEY", "not a key", 1);
  RunResult run = RunProgram({Orders().string()});
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("VENDORIA_ROUTING_KEY"), std::string::npos);
  EXPECT_EQ(ReadOrders(), file);

  ::setenv("VENDORIA_ROUTING_KEY", "1234567890:012345678", 1);
  run = RunProgram({Orders().string()});
  ::unsetenv("VENDORIA_ROUTING_KEY");
  EXPECT_EQ(run.status, 0);
  Bytes expected;
  Append(expected, Mended(r0, "122111126"));
  EXPECT_EQ(ReadOrders(), expected);
}

TEST_F(OrdmendTest, RoutingFieldOfOtherThanNineCharactersStaysInItsBytes) {
  const struct {
    std::string field;
    std::string mended;
    const char* why;
  } cases[] = {
      {"12345", "490627777", "short: missing characters read as 0"},
      {"1234567890", "490628135", "no zero byte: the first nine count"},
      {"", "777777777", "empty"},
      {"12A45678", "497628137", "a letter reads as 0"},
  };
  Bytes file;
  Bytes expected;
  int seed = 0;
  for (const auto& c : cases) {
    const store::OrderRecord r = MakeOrder({"A", "B", 1, 0, c.field}, seed++);
    Append(file, r);
    Append(expected, Mended(r, c.mended));
  }
  WriteOrders(file);
  const RunResult run = RunProgram({Orders().string()});
  EXPECT_EQ(run.status, 0);
  const Bytes after = ReadOrders();
  ASSERT_EQ(after.size(), expected.size());
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].why);
    EXPECT_TRUE(std::equal(after.begin() + i * order::kSize,
                           after.begin() + (i + 1) * order::kSize,
                           expected.begin() + i * order::kSize));
  }
}

TEST_F(OrdmendTest, PartialTailIsLeftUntouched) {
  const store::OrderRecord r0 = MakeOrder({"Ann", "Lee", 1, 0}, 0);
  const store::OrderRecord r1 = MakeOrder({"Bob", "Ray", 2, 0}, 1);
  Bytes file;
  Append(file, r0);
  Append(file, r1);
  // The first 100 bytes of a third order: its processed mark is set.
  const store::OrderRecord r2 = MakeOrder({"Cy", "Doe", 3, 95032}, 2);
  file.insert(file.end(), r2.begin(), r2.begin() + 100);
  WriteOrders(file);

  const RunResult run = RunProgram({Orders().string()});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("Record Number : 1\n"), std::string::npos);
  EXPECT_EQ(run.out.find("Record Number : 2\n"), std::string::npos);
  EXPECT_NE(run.err.find("partial record of 100 bytes"), std::string::npos)
      << run.err;
  Bytes expected;
  Append(expected, Mended(r0, "490628135"));
  Append(expected, Mended(r1, "490628135"));
  expected.insert(expected.end(), r2.begin(), r2.begin() + 100);
  EXPECT_EQ(ReadOrders(), expected);
}

TEST_F(OrdmendTest, RecordsPast32767AreWrittenAtTheirOwnPlace) {
  constexpr int kCount = 33000;
  Bytes file;
  file.reserve(kCount * order::kSize);
  for (int i = 0; i < kCount; ++i) {
    store::OrderRecord r = MakeOrder({"N", std::to_string(i), 1, 95032}, i);
    store::SetText(r, order::kCompany, "Order " + std::to_string(i));
    Append(file, r);
  }
  WriteOrders(file);

  const RunResult run = RunProgram({Orders().string()});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("Record Number : 32768\nDate Processed 02/01/95\n"
                         "Name N 32768\n"),
            std::string::npos);
  EXPECT_NE(run.out.find("Record Number : 32999\n"), std::string::npos);
  const Bytes after = ReadOrders();
  ASSERT_EQ(after.size(), file.size());
  int wrong = 0;
  for (int i = 0; i < kCount; ++i) {
    store::OrderRecord r;
    std::copy(file.begin() + i * order::kSize,
              file.begin() + (i + 1) * order::kSize, r.begin());
    const store::OrderRecord want = Mended(r, "490628135");
    if (!std::equal(want.begin(), want.end(),
                    after.begin() + i * order::kSize)) {
      if (++wrong <= 5) ADD_FAILURE() << "record " << i;
    }
  }
  EXPECT_EQ(wrong, 0);
}

}  // namespace
