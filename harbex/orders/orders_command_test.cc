// harbex orders on a store whose orders were bought through the door: two
// text visits with a scripted host and one graphical visit replayed by
// harbex gui, then the sysop's routine with the built programs.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "bank/routing_scramble.h"
#include "gtest/gtest.h"
#include "harbex/store_tool/store_setup.h"
#include "platform/platform.h"
#include "store/records.h"
#include "store/text.h"
#include "tests/support/scripted_host.h"

namespace {

namespace fs = std::filesystem;
namespace order = store::order;

std::string BuildDir() {
  const char* dir = std::getenv("VENDORIA_BUILD_DIR");
  return dir != nullptr ? dir : ".";
}
std::string SourcePath(const std::string& name) {
  return std::string(VENDORIA_SOURCE_DIR) + "/" + name;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Result {
  int status = -1;  // exit status, or -1 when it did not end in 30 s
  std::string out;
  std::string err;
};

// Runs a built program with `input` on its standard input.
Result RunProgram(const std::string& program,
                  const std::vector<std::string>& args,
                  const std::string& input = "") {
  Result r;
  const std::string base =
      (fs::temp_directory_path() / ("orders_run_" + std::to_string(getpid())))
          .string();
  { std::ofstream(base + ".in", std::ios::binary) << input; }
  pid_t pid = fork();
  if (pid == 0) {
    int in = open((base + ".in").c_str(), O_RDONLY);
    int out = open((base + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open((base + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<std::string> copy = args;
    std::string prog = program;
    std::vector<char*> argv = {prog.data()};
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(prog.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  for (int i = 0; i < 3000; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      break;
    }
    usleep(10000);
  }
  if (r.status == -1) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  r.out = ReadAll(base + ".out");
  r.err = ReadAll(base + ".err");
  for (const char* ext : {".in", ".out", ".err"}) fs::remove(base + ext);
  return r;
}

Result Harbex(const std::vector<std::string>& args,
              const std::string& input = "") {
  return RunProgram(BuildDir() + "/harbex/harbex", args, input);
}

// The routing numbers and accounts the callers typed.
constexpr char kJohnRouting[] = "011000015";
constexpr char kMaryRouting[] = "021000021";
constexpr char kPatRouting[] = "121000248";
constexpr char kJohnAccount[] = "987654321";
constexpr char kMaryAccount[] = "55501299";
constexpr char kPatAccount[] = "44440001";

std::vector<std::string> CsvRows(const std::string& csv) {
  std::vector<std::string> rows;
  size_t at = csv.find("\r\n");  // after the header
  while (at != std::string::npos && at + 2 < csv.size()) {
    size_t end = csv.find("\r\n", at + 2);
    rows.push_back(csv.substr(at + 2, end - at - 2));
    at = end;
  }
  return rows;
}

class OrdersCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(door_.loaded());
    dir_ = door_.dir();
    dir_.pop_back();  // no trailing '/'
    harbex::StoreSetup demo;
    std::string error;
    ASSERT_TRUE(harbex::ParseStoreText(ReadAll(SourcePath("demo/store.txt")),
                                       &demo, &error))
        << error;
    const store::StoreConfig config = harbex::BuildConfig(demo);
    door_.WriteFile(store::kConfigFileName,
                    std::vector<uint8_t>(config.begin(), config.end()));
    const std::string catalog = harbex::BuildCatalog(demo);
    door_.WriteFile(store::kCatalogFileName,
                    std::vector<uint8_t>(catalog.begin(), catalog.end()));
  }

  // A text purchase of items 1 and 3 ($30.00) on a personal check.
  void TextPurchase(const std::string& first, const std::string& routing,
                    const std::string& account) {
    testsupport::ScriptedHost host;
    host.Answers("YYYN");
    host.Keys("13C1P");
    for (const std::string& line :
         {first, std::string("Caller"), std::string("12 Main St"),
          std::string("Springfield"), std::string("il"), std::string("62701"),
          std::string("2175550100"), std::string("1234"), routing, account}) {
      host.Line(line);
    }
    host.Keys("XDY");  // no corrections, a licence, yes
    host.Line("il1234567");
    host.Answers("N");  // no receipt
    door_.Main(host.window());
    EXPECT_FALSE(host.ran_dry());
    if (host.ran_dry()) {
      for (const std::string& l : host.ScreenLines()) std::cerr << l << "\n";
    }
  }

  std::string OrdersFile() const {
    return ReadAll(dir_ + "/" + store::kOrdersFileName);
  }

  // Three purchases: two on the text path, one by the graphical client.
  void ThreePurchases() {
    TextPurchase("John", kJohnRouting, kJohnAccount);
    TextPurchase("Mary", kMaryRouting, kMaryAccount);
    const Result gui = Harbex({"gui", dir_},
                              "635011;Acme Corp;Pat;Doe\n"
                              "635012;1 Main St;Springfield;IL;62701\n"
                              "635013;123;" +
                                  std::string(kPatRouting) + ";" + kPatAccount +
                                  "\n"
                                  "635016;D1234;123456789;5551234567\n"
                                  "635014;0;0;0;1\n"
                                  "635015;15.50\n");
    ASSERT_EQ(gui.status, 0) << gui.err;
    ASSERT_EQ(OrdersFile().size(), 3 * order::kSize);
  }

  testsupport::DoorCopy door_;
  std::string dir_;
};

TEST_F(OrdersCommand, SysopsRoutineOnThreeDoorPurchases) {
  ThreePurchases();

  // The listing: every order, bank numbers masked.
  Result list = Harbex({"orders", dir_});
  ASSERT_EQ(list.status, 0) << list.err;
  for (const char* shown :
       {"Order 0  ", "Order 1  ", "Order 2  ", "JOHN CALLER", "MARY CALLER",
        "Company  Acme Corp", "routing *****0015  account *****4321",
        "routing *****0021  account ****1299",
        "routing *****0248  account ****0001",
        "Items    Gold Membership (90 days), Download Ratio Boost",
        "Items    Vendoria T-Shirt", "$30.00  not processed",
        "$15.50  not processed", "3 orders, 3 to process ($75.50)"}) {
    EXPECT_NE(list.out.find(shown), std::string::npos) << shown << list.out;
  }
  for (const char* secret : {kJohnRouting, kMaryRouting, kPatRouting,
                             kJohnAccount, kMaryAccount, kPatAccount}) {
    EXPECT_EQ(list.out.find(secret), std::string::npos) << secret;
  }
  Result full = Harbex({"orders", dir_, "--show-bank"});
  EXPECT_NE(full.out.find(std::string("routing ") + kPatRouting + "  account " +
                          kPatAccount),
            std::string::npos)
      << full.out;

  // The CSV: the routing numbers as typed, an owner-only file.
  const std::string csv_path = dir_ + "/orders.csv";
  Result exported = Harbex({"orders", dir_, "--export", "csv", csv_path});
  ASSERT_EQ(exported.status, 0) << exported.err;
  const std::string csv = ReadAll(csv_path);
  std::vector<std::string> rows = CsvRows(csv);
  ASSERT_EQ(rows.size(), 3u) << csv;
  const char* typed[] = {kJohnRouting, kMaryRouting, kPatRouting};
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_NE(rows[i].find(std::string(",") + typed[i] + ","),
              std::string::npos)
        << rows[i];
  }
  struct stat st = {};
  ASSERT_EQ(stat(csv_path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Never over an existing file unless told.
  Result again = Harbex({"orders", dir_, "--export", "csv", csv_path});
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("already exists; give --force"), std::string::npos)
      << again.err;
  EXPECT_EQ(ReadAll(csv_path), csv);

  // After one ordmend run, --mended 1 reads the same numbers.
  const Result mend = RunProgram(BuildDir() + "/ordmend/ordmend",
                                 {dir_ + "/" + store::kOrdersFileName});
  ASSERT_EQ(mend.status, 0) << mend.err;
  Result mended = Harbex({"orders", dir_, "--mended", "1", "--force",
                          "--export", "csv", csv_path});
  ASSERT_EQ(mended.status, 0) << mended.err;
  EXPECT_EQ(CsvRows(ReadAll(csv_path)), rows);
  fs::remove(csv_path);

  // The bank file: one debit per order.
  const std::string ach_path = dir_ + "/orders.ach";
  Result ach = Harbex({"orders", dir_, "--mended", "1", "--export", "ach",
                       ach_path, "--from", SourcePath("demo/store.txt"),
                       "--company-name", "Other Name"});
  ASSERT_EQ(ach.status, 0) << ach.err;
  const std::string ach_file = ReadAll(ach_path);
  fs::remove(ach_path);
  EXPECT_EQ(ach_file.size(), 10 * 95u);
  EXPECT_NE(ach_file.find("\n5225OTHER NAME"), std::string::npos) << ach_file;
  EXPECT_NE(ach_file.find(std::string("\n627") + kPatRouting + kPatAccount),
            std::string::npos);
  EXPECT_NE(ach_file.find("\n8225000003"), std::string::npos);

  // The stderr of every run holds no bank number.
  for (const Result* r : {&list, &exported, &again, &mended, &ach}) {
    for (const char* secret : {kJohnRouting, kMaryRouting, kPatRouting,
                               kJohnAccount, kMaryAccount, kPatAccount}) {
      EXPECT_EQ(r->err.find(secret), std::string::npos) << secret;
    }
  }
}

TEST_F(OrdersCommand, UnreadableRoutingIsListedAndNeverExported) {
  ThreePurchases();
  std::string bytes = OrdersFile();
  bytes[order::kSize + order::kRoutingNumber.offset + 3] = 'X';
  door_.WriteFile(store::kOrdersFileName,
                  std::vector<uint8_t>(bytes.begin(), bytes.end()));

  Result list = Harbex({"orders", dir_});
  ASSERT_EQ(list.status, 0) << list.err;
  const size_t second = list.out.find("Order 1  ");
  ASSERT_NE(second, std::string::npos);
  EXPECT_EQ(list.out.find("routing unreadable (never exported)"),
            list.out.find("routing ", second));
  EXPECT_NE(list.out.find("1 with an unreadable routing number"),
            std::string::npos);

  const std::string csv_path = dir_ + "/orders.csv";
  Result exported = Harbex({"orders", dir_, "--export", "csv", csv_path});
  ASSERT_EQ(exported.status, 0) << exported.err;
  EXPECT_NE(exported.err.find(
                "order 1: the routing number is unreadable; not exported"),
            std::string::npos)
      << exported.err;
  std::vector<std::string> rows = CsvRows(ReadAll(csv_path));
  fs::remove(csv_path);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].rfind("0,", 0), 0u);
  EXPECT_EQ(rows[1].rfind("2,", 0), 0u);
  // The ACH file leaves it out as well.
  const std::string ach_path = dir_ + "/orders.ach";
  Result ach = Harbex({"orders", dir_, "--export", "ach", ach_path, "--from",
                       SourcePath("demo/store.txt")});
  ASSERT_EQ(ach.status, 0) << ach.err;
  EXPECT_NE(ReadAll(ach_path).find("\n8225000002"), std::string::npos);
  fs::remove(ach_path);
}

TEST_F(OrdersCommand, MarkProcessedChangesOnlyTheMarkOfTheExportedOrders) {
  ThreePurchases();
  // Order 1 is left out of the export: its routing field holds digits
  // that read back as no routing number (as ordmend still takes them).
  std::string before = OrdersFile();
  before.replace(order::kSize + order::kRoutingNumber.offset, 9, "000000000");
  door_.WriteFile(store::kOrdersFileName,
                  std::vector<uint8_t>(before.begin(), before.end()));
  const std::string csv_path = dir_ + "/orders.csv";
  ASSERT_EQ(Harbex({"orders", dir_, "--export", "csv", csv_path}).status, 0);
  fs::remove(csv_path);
  struct stat st = {};
  ASSERT_EQ(stat((dir_ + "/last-export.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const platform::Date today = platform::Today();
  const store::PackedDate date =
      store::PackDate(today.month, today.day, today.year);
  Result mark = Harbex({"orders", dir_, "--mark-processed"});
  ASSERT_EQ(mark.status, 0) << mark.err;
  EXPECT_NE(mark.out.find("marked 2 orders processed on " +
                          store::PackedDateSlashText(date) + ": 0, 2"),
            std::string::npos)
      << mark.out;
  const std::string after = OrdersFile();
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < after.size(); ++i) {
    const size_t record = i / order::kSize, at = i % order::kSize;
    if (record != 1 && at >= 5 && at <= 9) continue;
    ASSERT_EQ(after[i], before[i]) << "record " << record << " byte " << at;
  }
  for (size_t record : {0u, 2u}) {
    SCOPED_TRACE(record);
    const char* mark_bytes = after.data() + record * order::kSize;
    EXPECT_EQ(mark_bytes[5], 1);
    int32_t stored = 0;
    for (int b = 3; b >= 0; --b) {
      stored = stored * 256 + static_cast<uint8_t>(mark_bytes[6 + b]);
    }
    EXPECT_EQ(stored, date);
  }
  Result listed = Harbex({"orders", dir_});
  EXPECT_NE(listed.out.find("processed " + store::PackedDateSlashText(date)),
            std::string::npos);

  // A second export leaves the marked orders out; the export was marked
  // once and is done with.
  Result second = Harbex({"orders", dir_, "--export", "csv", csv_path});
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.out, "no orders to export; no file written\n");
  EXPECT_FALSE(fs::exists(csv_path));
  Result twice = Harbex({"orders", dir_, "--mark-processed"});
  EXPECT_EQ(twice.status, 1);
  EXPECT_NE(twice.err.find("no export to mark"), std::string::npos);
  // ordmend reports the dates the marks carry.
  const Result mend = RunProgram(BuildDir() + "/ordmend/ordmend",
                                 {dir_ + "/" + store::kOrdersFileName});
  EXPECT_NE(mend.out.find("Record Number : 2\nDate Processed " +
                          store::PackedDateSlashText(date)),
            std::string::npos)
      << mend.out;

  // Orders named by number: a wrong one changes nothing.
  const std::string unmarked = OrdersFile();
  Result wrong = Harbex({"orders", dir_, "--mark-processed", "1", "7"});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_NE(wrong.err.find("there is no order 7"), std::string::npos);
  EXPECT_EQ(OrdersFile(), unmarked);
  Result named = Harbex({"orders", dir_, "--mark-processed", "1"});
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_EQ(OrdersFile()[order::kSize + 5], 1);
}

// An export puts its list on the disk before its file: a crash between
// the two leaves a list whose file is missing (or an older file of the
// name), which --mark-processed refuses, marking nothing; a list whose
// file is there whole is taken, whether or not its last line made it.
TEST_F(OrdersCommand, AnExportCutShortBetweenItsListAndItsFileMarksNothing) {
  ThreePurchases();
  const std::string csv_path = dir_ + "/orders.csv";
  const std::string last = dir_ + "/last-export.txt";
  ASSERT_EQ(Harbex({"orders", dir_, "--export", "csv", csv_path}).status, 0);
  const std::string whole_list = ReadAll(last);
  const std::string whole_file = ReadAll(csv_path);
  const std::string in_place = "# the file is in place\n";
  ASSERT_GE(whole_list.size(), in_place.size());
  ASSERT_EQ(whole_list.substr(whole_list.size() - in_place.size()), in_place);
  const std::string cut_list =
      whole_list.substr(0, whole_list.size() - in_place.size());
  const std::string unmarked = OrdersFile();
  const struct {
    const char* what;
    bool list_whole;
    const char* file;  // nullptr: no file
    bool marked;
  } cases[] = {
      {"the file missing", false, nullptr, false},
      {"an older file in its place", false, "index,order_date\r\n", false},
      {"the file whole, the list's last line lost", false, "", true},
      {"both whole", true, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    door_.WriteFile(store::kOrdersFileName,
                    std::vector<uint8_t>(unmarked.begin(), unmarked.end()));
    std::ofstream(last, std::ios::binary) << (c.list_whole ? whole_list
                                                            : cut_list);
    fs::remove(csv_path);
    if (c.file != nullptr) {
      std::ofstream(csv_path, std::ios::binary)
          << (*c.file != 0 ? std::string(c.file) : whole_file);
    }
    const Result mark = Harbex({"orders", dir_, "--mark-processed"});
    if (c.marked) {
      EXPECT_EQ(mark.status, 0) << mark.err;
      EXPECT_NE(mark.out.find("marked 3 orders processed"), std::string::npos);
      EXPECT_FALSE(fs::exists(last));
    } else {
      EXPECT_EQ(mark.status, 1);
      EXPECT_NE(mark.err.find("the last export did not finish"),
                std::string::npos)
          << mark.err;
      EXPECT_EQ(OrdersFile(), unmarked);
      EXPECT_TRUE(fs::exists(last));
    }
  }
  fs::remove(csv_path);
}

// A purchase into an orders file whose last record a crash cut short keeps
// those bytes aside; harbex orders names the file that holds them.
TEST_F(OrdersCommand, APartialRecordKeptAsideIsNamed) {
  std::string torn(200, 'x');
  door_.WriteFile(store::kOrdersFileName,
                  std::vector<uint8_t>(torn.begin(), torn.end()));
  TextPurchase("John", kJohnRouting, kJohnAccount);
  ASSERT_EQ(OrdersFile().size(), order::kSize);
  const std::string kept =
      dir_ + "/" + store::kOrdersFileName + ".torn-0";
  EXPECT_EQ(ReadAll(kept), torn);
  const Result listed = Harbex({"orders", dir_});
  EXPECT_EQ(listed.status, 0);
  EXPECT_NE(listed.out.find("1 order, 1 to process ($30.00)"),
            std::string::npos)
      << listed.out;
  EXPECT_EQ(listed.err, "harbex: a partial record that ended the orders file "
                        "is kept in " +
                            kept + " (200 bytes); it is no order\n");
}

// The bank file is written as the orders are read: one that goes wrong
// on the way (here the total outgrows the control records' twelve
// digits, at the 112th draft of $90,000,000) leaves no file, not even a
// part of one, and keeps the last export's list as it was.
TEST_F(OrdersCommand, AnExportThatFailsOnTheWayLeavesNothingBehind) {
  std::vector<uint8_t> bytes;
  for (int i = 0; i < 120; ++i) {
    store::OrderRecord r{};
    store::SetText(r, order::kFirstName, "BIG");
    store::SetText(r, order::kAccountNumber, "987654321");
    store::SetText(r, order::kRoutingNumber,
                   bank::EncryptRouting(kJohnRouting));
    store::SetFloat(r, order::kAmount, 90000000.0f);
    bytes.insert(bytes.end(), r.begin(), r.end());
  }
  door_.WriteFile(store::kOrdersFileName, bytes);
  const std::string last = dir_ + "/last-export.txt";
  { std::ofstream(last) << "# an earlier export\n3\n"; }
  const std::string ach_path = dir_ + "/orders.ach";
  Result ach = Harbex({"orders", dir_, "--export", "ach", ach_path, "--from",
                       SourcePath("demo/store.txt")});
  EXPECT_EQ(ach.status, 1);
  EXPECT_NE(ach.err.find("add up to more than a bank file's total can hold"),
            std::string::npos)
      << ach.err;
  EXPECT_EQ(ReadAll(last), "# an earlier export\n3\n");
  for (const auto& entry : fs::directory_iterator(dir_)) {
    EXPECT_EQ(entry.path().filename().string().find("orders.ach"),
              std::string::npos)
        << entry.path();
    EXPECT_EQ(entry.path().filename().string().find("last-export.txt.new"),
              std::string::npos)
        << entry.path();
  }
}

// An export named onto the orders file itself, by any path that leads
// there, is refused before anything is written, --force or not.
TEST_F(OrdersCommand, AnExportOntoTheOrdersFileIsRefused) {
  std::vector<uint8_t> bytes;
  for (const char* first : {"JOHN", "MARY"}) {
    store::OrderRecord r{};
    store::SetText(r, order::kFirstName, first);
    store::SetText(r, order::kAccountNumber, kJohnAccount);
    store::SetText(r, order::kRoutingNumber,
                   bank::EncryptRouting(kJohnRouting));
    store::SetFloat(r, order::kAmount, 30.0f);
    bytes.insert(bytes.end(), r.begin(), r.end());
  }
  door_.WriteFile(store::kOrdersFileName, bytes);
  const std::string orders = OrdersFile();
  const std::string direct = dir_ + "/" + store::kOrdersFileName;
  fs::create_directory(dir_ + "/sub");
  fs::create_symlink(direct, dir_ + "/link.csv");
  fs::create_hard_link(direct, dir_ + "/hard.csv");
  auto names_now = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> before = names_now();
  for (const std::string& target :
       {direct, dir_ + "/sub/../" + store::kOrdersFileName, dir_ + "/link.csv",
        dir_ + "/hard.csv"}) {
    for (const char* format : {"csv", "ach"}) {
      SCOPED_TRACE(target + " " + format);
      Result r = Harbex({"orders", dir_, "--export", format, target, "--force",
                         "--from", SourcePath("demo/store.txt")});
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_EQ(r.err,
                "harbex: " + target +
                    " is the store's orders file; export to another file\n");
      EXPECT_EQ(OrdersFile(), orders);
      EXPECT_TRUE(fs::is_symlink(dir_ + "/link.csv"));
      EXPECT_EQ(names_now(), before);
    }
  }
  // A file of its own beside it is still written.
  Result csv = Harbex(
      {"orders", dir_, "--export", "csv", dir_ + "/sub/orders.csv", "--force"});
  EXPECT_EQ(csv.status, 0) << csv.err;
  EXPECT_EQ(CsvRows(ReadAll(dir_ + "/sub/orders.csv")).size(), 2u);
}

TEST_F(OrdersCommand, CommandLineFaults) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {{"orders", dir_ + "/missing"}, 1, "not found"},
      {{"orders", dir_, "--export", "pdf", dir_ + "/x"}, 2, "csv or ach"},
      {{"orders", dir_, "--export", "ach", dir_ + "/x"},
       1,
       "the ACH file needs company_name, company_id, immediate_origin, "
       "immediate_destination"},
      {{"orders", dir_, "--export", "ach", dir_ + "/x", "--from",
        SourcePath("demo/store.txt"), "--immediate-destination", "011000016"},
       1,
       "immediate_destination '011000016' is not a routing number"},
      {{"orders", dir_, "3"}, 2, "only with --mark-processed"},
      {{"orders", dir_, "--mended", "-1"}, 2, ""},
      {{"orders", dir_, "--mark-processed", "x"}, 2, "not an order number"},
      {{"orders", dir_, "--mark-processed"}, 1, "no export to mark"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    Result r = Harbex(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(dir_ + "/x"));
  ::setenv("VENDORIA_ROUTING_KEY", "7490628135", 1);
  Result bad_key = Harbex({"orders", dir_});
  ::unsetenv("VENDORIA_ROUTING_KEY");
  EXPECT_EQ(bad_key.status, 1);
  EXPECT_NE(bad_key.err.find("is not a valid routing key"), std::string::npos);
}

}  // namespace
