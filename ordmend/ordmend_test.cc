// Runs the built ordmend on orders files in a temporary directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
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
  // killed after 60 seconds and the run fails. Standard output goes to a
  // file, or to `out_fd` when one is given (run.out is then empty).
  // `on_start` runs once the program is started.
  RunResult RunProgram(const std::vector<std::string>& args, int out_fd = -1,
                       const std::function<void(pid_t)>& on_start = {}) {
    RunResult run;
    const std::string out_path = (dir_ / "stdout").string();
    const std::string err_path = (dir_ / "stderr").string();
    int input[2];
    if (pipe(input) != 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_addclose(&actions, input[1]);
    if (out_fd >= 0) {
      posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    } else {
      posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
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
      if (on_start) on_start(pid);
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

// Every text field of an order.
constexpr store::Field kTextFields[] = {
    order::kCompany,       order::kFirstName,
    order::kLastName,      order::kJointFirstName,
    order::kJointLastName, order::kStreet,
    order::kCity,          order::kState,
    order::kZip,           order::kAccountNumber,
    order::kRoutingNumber, order::kCheckNumber,
    order::kPhone,         order::kSocialSecurityNumber,
    order::kLicenceNumber};

// An order whose every other byte, the reserved ones included, holds a
// pattern of its own, so that a byte written from elsewhere shows. Each
// text field ends with a zero byte in its last place, its other bytes the
// pattern.
store::OrderRecord MakeOrder(const Order& o, int seed) {
  store::OrderRecord r;
  for (size_t i = 0; i < r.size(); ++i) {
    r[i] = static_cast<uint8_t>(i * 7 + seed * 13 + 1);
  }
  for (const store::Field& f : kTextFields) r[f.end() - 1] = 0;
  store::SetU8(r, order::kProcessed, 1);
  store::SetI32(r, order::kProcessedDate, o.processed_date);
  store::SetText(r, order::kFirstName, o.first);
  store::SetText(r, order::kLastName, o.last);
  store::SetFloat(r, order::kAmount, o.amount);
  // The routing field as given, all ten bytes.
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

TEST_F(OrdmendTest, HelpSaysHowToRunItAndSucceeds) {
  for (const char* option : {"--help", "-h"}) {
    SCOPED_TRACE(option);
    const RunResult run = RunProgram({option});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, ordmend::kHelpText);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out.rfind("Usage: ordmend [--list] ORDERS-FILE\n", 0), 0u);
  }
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

TEST_F(OrdmendTest, RoutingFieldOfOtherThanNineDigitsStaysInItsBytes) {
  const struct {
    std::string field;
    std::string mended;
    const char* why;
  } cases[] = {
      {"12345", "490627777", "short: missing characters read as 0"},
      {"", "777777777", "empty"},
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

// The partial records the door kept aside beside the orders file are named
// after the walk, by a mend and a listing alike, and left as they are.
TEST_F(OrdmendTest, KeptPartialRecordsAreNamed) {
  Bytes file;
  Append(file, MakeOrder({"Ann", "Lee", 1, 0}, 0));
  WriteOrders(file);
  const fs::path kept = dir_ / "VNDRAU.DAT.torn-375";
  std::ofstream(kept, std::ios::binary) << std::string(200, 'x');
  std::ofstream(dir_ / "OTHER.DAT.torn-0", std::ios::binary) << "y";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--list", Orders().string()},
        std::vector<std::string>{Orders().string()}}) {
    SCOPED_TRACE(args.front());
    const RunResult run = RunProgram(args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "A partial record that ended the file (200 bytes) is "
                       "kept in " +
                           kept.string() +
                           "; it is no order and was not changed\n");
    EXPECT_EQ(ReadAll(kept), std::string(200, 'x'));
  }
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

Bytes BytesOf(const uint8_t* data, size_t size) {
  return Bytes(data, data + size);
}

// Files that are not orders files, each with the record the refusal names.
// Each is refused by the mend and by the listing, and stays byte for byte.
TEST_F(OrdmendTest, NotAnOrdersFileIsRefusedUntouched) {
  struct Case {
    const char* why;
    const char* name;
    Bytes bytes;
    int64_t bad_record;
  };
  std::vector<Case> cases;

  // A configuration with a full first start text: its bytes fill the
  // place of an order's joint last name, which then has no end.
  store::StoreConfig config{};
  store::SetU8(config, store::config::kStartNumber, 3);
  store::SetText(config, store::config::kStartText1, std::string(50, 'W'));
  store::SetText(config, store::config::kStartText2, "Fine goods");
  store::SetText(config, store::config::kInfoText, "Open all night");
  store::SetText(config, store::config::kPayeeName, "Vendoria Trading");
  store::SetText(config, store::config::kOpeningScreen, "OPENING");
  store::SetText(config, store::config::kClosingScreen, "CLOSING");
  cases.push_back({"configuration", "VNDRAC.DAT",
                   BytesOf(config.data(), config.size()), 0});

  // A catalogue of three items: its two whole records pass the field
  // test, but 807 bytes is no whole number of orders and the name is not
  // the orders file's.
  Bytes catalogue;
  const char* names[] = {"Gold level", "Ten hours", "Manual"};
  for (int j = 0; j < 3; ++j) {
    store::ItemRecord item{};
    store::SetText(item, store::item::kName, names[j]);
    store::SetFloat(item, store::item::kPrice, 9.5f + j);
    store::SetI16(item, store::item::kLevel, static_cast<int16_t>(20 + j));
    store::SetI16(item, store::item::kExpiryDays, 30);
    catalogue.insert(catalogue.end(), item.begin(), item.end());
  }
  cases.push_back({"catalogue", "VNDRAD.DAT", catalogue, 2});

  std::mt19937 random(15);
  Bytes noise(4 * order::kSize);
  for (uint8_t& b : noise) b = static_cast<uint8_t>(random());
  cases.push_back(
      {"random bytes under the orders file's name", "VNDRAU.DAT", noise, 0});

  // Good orders around one bad one, past the first block: no block
  // before it is written either.
  Bytes long_file;
  for (int i = 0; i < 310; ++i) {
    store::OrderRecord r = MakeOrder({"N", std::to_string(i), 1, 95032}, i);
    if (i == 300) {
      std::fill_n(r.begin() + order::kLastName.offset, order::kLastName.width,
                  'X');
    }
    Append(long_file, r);
  }
  cases.push_back(
      {"a last name without its end", "VNDRAU.DAT", long_file, 300});

  const struct {
    const char* why;
    std::string routing;
  } routings[] = {
      {"a routing number with a letter", "12A45678"},
      {"a routing number without its end", "1234567890"},
  };
  for (const auto& r : routings) {
    Bytes file;
    Append(file, MakeOrder({"A", "B", 1, 0}, 0));
    Append(file, MakeOrder({"C", "D", 1, 0, r.routing}, 1));
    cases.push_back({r.why, "VNDRAU.DAT", file, 1});
  }

  Bytes with_tail;
  Append(with_tail, MakeOrder({"A", "B", 1, 0}, 0));
  Append(with_tail, MakeOrder({"C", "D", 1, 0}, 1));
  with_tail.resize(with_tail.size() + 100, 0);
  cases.push_back({"a partial record in a file of another name", "orders.dat",
                   with_tail, 2});

  for (const Case& c : cases) {
    const fs::path path = dir_ / c.name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(c.bytes.data()), c.bytes.size());
    for (const bool list : {false, true}) {
      SCOPED_TRACE(std::string(c.why) + (list ? ", listed" : ", mended"));
      const RunResult run = list ? RunProgram({"--list", path.string()})
                                 : RunProgram({path.string()});
      EXPECT_EQ(run.status, ordmend::kExitRefused);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err.rfind("Record " + std::to_string(c.bad_record) +
                                  " is not an order: ",
                              0),
                0u)
          << run.err;
      EXPECT_NE(run.err.find("nothing was changed"), std::string::npos);
      const std::string after = ReadAll(path);
      EXPECT_TRUE(after == std::string(c.bytes.begin(), c.bytes.end()));
    }
    fs::remove(path);
  }
}

// A partial record is taken in a file named like the orders file in any
// case, and left as it is.
TEST_F(OrdmendTest, PartialTailIsTakenUnderTheOrdersNameInAnyCase) {
  const store::OrderRecord r0 = MakeOrder({"Ann", "Lee", 1, 0}, 0);
  Bytes file;
  Append(file, r0);
  file.insert(file.end(), 10, 0x55);
  Bytes expected;
  Append(expected, Mended(r0, "490628135"));
  expected.insert(expected.end(), 10, 0x55);
  for (const char* name : {"vndrau.dat", "VndRau.Dat"}) {
    SCOPED_TRACE(name);
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), file.size());
    const RunResult run = RunProgram({path.string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("partial record of 10 bytes"), std::string::npos);
    const std::string after = ReadAll(path);
    EXPECT_TRUE(after == std::string(expected.begin(), expected.end()));
    fs::remove(path);
  }
}

TEST_F(OrdmendTest, ListPrintsTheSummariesAndChangesNothing) {
  Bytes file;
  Append(file, MakeOrder({"Ann", "Lee", 12.5f, 95032, "011000015"}, 0));
  Append(file, MakeOrder({"Bob", "Ray", 7.0f, 0, "123456789"}, 1));
  WriteOrders(file);

  const RunResult list = RunProgram({"--list", Orders().string()});
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(list.err, "");
  EXPECT_EQ(ReadOrders(), file);
  // Nothing was fixed, so no record says so.
  EXPECT_EQ(list.out,
            "Record Number : 0\nDate Processed 02/01/95\n"
            "Name Ann Lee\nAmount    12.50\n\n"
            "Record Number : 1\nDate Processed 01/01/00\n"
            "Name Bob Ray\nAmount     7.00\n\n");

  // The mend prints the same summaries, each one fixed.
  const RunResult mend = RunProgram({Orders().string()});
  EXPECT_EQ(mend.status, 0);
  EXPECT_EQ(mend.out,
            "Record Number : 0\nDate Processed 02/01/95\n"
            "Name Ann Lee\nAmount    12.50\n***** Fixed *****\n\n"
            "Record Number : 1\nDate Processed 01/01/00\n"
            "Name Bob Ray\nAmount     7.00\n***** Fixed *****\n\n");
  EXPECT_NE(ReadOrders(), file);

  // The option without a file is a usage error.
  const RunResult bare = RunProgram({"--list"});
  EXPECT_EQ(bare.status, ordmend::kExitUsage);
  EXPECT_EQ(bare.err, Usage());
}

// The stored names can neither drive a terminal nor add a line to the
// report, on a terminal, in a file or through a pipe; the records keep
// their bytes.
TEST_F(OrdmendTest, NamesShowControlCharactersAsQuestionMarksWhereverTheReportGoes) {
  Bytes file;
  Append(file, MakeOrder({"A\x1b[2J",
                          "B\xc2\x9b"
                          "1m\x9b\x7f"},
                         0));
  // A name that would forge a record of its own, were its line breaks
  // printed.
  Append(file, MakeOrder({"*\n\nRecord Number : 7", "\r\xe9"}, 1));
  WriteOrders(file);

  const RunResult to_file = RunProgram({"--list", Orders().string()});
  EXPECT_NE(to_file.out.find("Name A?[2J B?1m??\n"), std::string::npos)
      << to_file.out;
  EXPECT_NE(to_file.out.find("\nName *??Record Number : 7 ?\xe9\nAmount "),
            std::string::npos)
      << to_file.out;
  EXPECT_EQ(ReadOrders(), file);

  // Through a pipe, and so in a mend's report, the same.
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  const RunResult mend = RunProgram({Orders().string()}, pipe_ends[1]);
  close(pipe_ends[1]);
  std::string piped;
  char buffer[4096];
  for (ssize_t got; (got = read(pipe_ends[0], buffer, sizeof buffer)) > 0;) {
    piped.append(buffer, static_cast<size_t>(got));
  }
  close(pipe_ends[0]);
  EXPECT_EQ(mend.status, 0);
  EXPECT_NE(piped.find("\nName *??Record Number : 7 ?\xe9\nAmount "),
            std::string::npos)
      << piped;
  EXPECT_EQ(std::count(piped.begin(), piped.end(), '\n'), 12);
  WriteOrders(file);

  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  termios settings;
  ASSERT_EQ(tcgetattr(slave, &settings), 0);
  cfmakeraw(&settings);  // no "\r" added before each "\n"
  ASSERT_EQ(tcsetattr(slave, TCSANOW, &settings), 0);
  const RunResult run = RunProgram({"--list", Orders().string()}, slave);
  EXPECT_EQ(run.status, 0);
  // The whole report is in the terminal's buffer by now.
  std::string shown;
  fcntl(master, F_SETFL, O_NONBLOCK);
  char chunk[512];
  ssize_t n;
  while ((n = read(master, chunk, sizeof(chunk))) > 0) shown.append(chunk, n);
  close(slave);
  close(master);
  EXPECT_NE(shown.find("Name A?[2J B?1m??\n"), std::string::npos) << shown;
}

// An order being appended (the door holds the lock and has written part
// of it) is waited for: the walk sees it whole, never as a partial record.
TEST_F(OrdmendTest, SizeIsReadUnderTheAppendLock) {
  const store::OrderRecord r0 = MakeOrder({"Ann", "Lee", 1, 0}, 0);
  const store::OrderRecord r1 = MakeOrder({"Bob", "Ray", 2, 0}, 1);
  Bytes file;
  Append(file, r0);
  WriteOrders(file);

  const int fd = open(Orders().c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  ASSERT_EQ(pwrite(fd, r1.data(), 100, order::kSize), 100);
  bool waited = false;
  const auto finish_append = [&](pid_t pid) {
    // Until the program waits for the lock (or has ended without it).
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(30);
    const std::string waiter =
        "-> FLOCK  ADVISORY  WRITE " + std::to_string(pid) + " ";
    while (std::chrono::steady_clock::now() < deadline) {
      if (ReadAll("/proc/locks").find(waiter) != std::string::npos) {
        waited = true;
        break;
      }
      siginfo_t info{};
      if (waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          info.si_pid == pid) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    pwrite(fd, r1.data() + 100, order::kSize - 100, order::kSize + 100);
    flock(fd, LOCK_UN);
  };
  const RunResult run = RunProgram({Orders().string()}, -1, finish_append);
  close(fd);
  EXPECT_TRUE(waited);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_NE(run.out.find("Record Number : 1\n"), std::string::npos);
  Bytes expected;
  Append(expected, Mended(r0, "490628135"));
  Append(expected, Mended(r1, "490628135"));
  EXPECT_EQ(ReadOrders(), expected);
}

}  // namespace
