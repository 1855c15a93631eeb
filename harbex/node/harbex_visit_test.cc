// harbex as a caller and a sysop meet it: the built program on a
// pseudo-terminal, the demo store set up with its own store tool.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "harbex/db/host_db.h"
#include "harbex/testing/harbex_test_support.h"
#include "store/records.h"

namespace {

namespace fs = std::filesystem;

using harbex_test::BuildDir;
using harbex_test::DoorPath;
using harbex_test::HarbexPath;
using harbex_test::ReadAll;
using harbex_test::Result;
using harbex_test::RunHarbex;
using harbex_test::DatePlusDays;

// harbex on a pseudo-terminal of 40 x 100. Every wait is bounded; the
// child is killed when the test ends early.
class PtyHarbex : public harbex_test::ChildCaller {
 public:
  // `answer_cursor`: answer the cursor-position request as an ANSI
  // terminal does.
  PtyHarbex(const std::vector<std::string>& args, bool answer_cursor) {
    std::vector<std::string> argv = {HarbexPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    StartOnTerminal(argv, 40, 100);
    if (answer_cursor) AnswerCursor();
  }
};

// A fresh demo store in a directory of its own.
class DemoStore : public harbex_test::DemoStoreTest {
 protected:
  DemoStore() : DemoStoreTest("harbex_visit", 20) {}
};

TEST_F(DemoStore, CallerBuysTwoItemsFromBannerToClosingScreen) {
  PtyHarbex h({"local", store_, "--user", "Ada Caller"},
              /*answer_cursor=*/true);
  ASSERT_TRUE(h.started());
  ASSERT_NO_FATAL_FAILURE(harbex_test::EnterStore(h));  // VNDOPENC.ANS
  // The ANSI banner: the terminal answered the cursor-position request.
  EXPECT_NE(h.raw().find("\x1b[0;1;34m"), std::string::npos);
  termios raw = h.Settings();
  EXPECT_EQ(raw.c_lflag & (ICANON | ECHO), 0u) << "raw mode during the visit";
  EXPECT_NE(h.screen().find("Gold Membership (90 days)"), std::string::npos);
  // Lower-case keys fold to the listed upper-case ones; other keys are
  // ignored.
  ASSERT_NO_FATAL_FAILURE(harbex_test::BuyItem(h, "q1", "$25.00"));
  ASSERT_NO_FATAL_FAILURE(harbex_test::BuyItem(h, "3", "$30.00"));
  ASSERT_NO_FATAL_FAILURE(harbex_test::CheckOut(h));
  const std::vector<harbex_test::FieldAnswer> answers = {
      {"First Name", "JOHX\x7fN\r"},  // backspace edits the line
      {"Last Name", "smith\r"},
      {"Street Address", "12 MAIN ST\r"},
      {"City", "SPRINGFIELD\r"},
      {"State", "il\r"},
      {"Zip Code", "62701\r"},
      {"Phone Number", "2175550100\r"},
      {"Check Number", "1001\r"},
      {"Routing Number", "011000015\r"},
      {"Checking Account Number", "987654321\r"},
  };
  harbex_test::PayByCheck(h, answers, /*review=*/"B. JOHN");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(h.Expect("Press Enter"));
  h.Send("\r");
  ASSERT_TRUE(h.Expect("Download a Receipt? (Y/n)"));
  h.Send("y");
  ASSERT_TRUE(h.Expect("Enter your choice : "));
  h.Send("z");
  ASSERT_TRUE(h.Expect("ready for the Download"));
  h.Send("\r");
  ASSERT_TRUE(h.Expect("transfer; the file is saved as:"));
  ASSERT_TRUE(h.Expect(store_ + "/downloads/VNDRCPT.TXT"));
  ASSERT_TRUE(h.Expect("Receipt Sent!!!"));
  h.Send("\r");
  ASSERT_TRUE(h.Expect("Thank you for visiting"));  // VNDCLOSEC.ANS
  h.Send("\r");
  ASSERT_TRUE(h.Expect("Visit ended."));
  EXPECT_EQ(h.Wait(), 0);
  const termios after = h.Settings();
  EXPECT_EQ(after.c_lflag & (ICANON | ECHO),
            static_cast<tcflag_t>(ICANON | ECHO))
      << "the terminal is restored";

  // The order record: items 1 and 3, the total, the routing number
  // scrambled.
  const std::string orders = ReadAll(store_ + "/VNDRAU.DAT");
  ASSERT_EQ(orders.size(), store::order::kSize);
  store::OrderRecord order{};
  std::copy(orders.begin(), orders.end(), order.begin());
  for (int j = 1; j <= 18; ++j) {
    EXPECT_EQ(store::GetItemBought(order, j), j == 1 || j == 3 ? 1 : 0) << j;
  }
  EXPECT_FLOAT_EQ(store::GetFloat(order, store::order::kAmount), 30.0f);
  EXPECT_EQ(store::GetText(order, store::order::kFirstName), "JOHN");
  EXPECT_EQ(store::GetText(order, store::order::kLastName), "SMITH");
  const std::string routing =
      store::GetText(order, store::order::kRoutingNumber);
  EXPECT_EQ(routing.size(), 9u);
  EXPECT_NE(routing, "011000015");

  // The caller's record, saved after the visit: the gold membership's
  // level, and 90 days from today (a new caller has no expiry yet).
  harbex::UserRow user = User("Ada Caller");
  EXPECT_EQ(user.level, 50);
  EXPECT_EQ(user.expiry, DatePlusDays(90));
  // The visit is the caller's last, and the message names them.
  {
    harbex::HostDb db;
    std::string error;
    std::vector<harbex::UserRow> users;
    std::vector<harbex::MessageRow> sent;
    ASSERT_TRUE(harbex::OpenHostDb(db, store_ + "/harbex.db", false, &error));
    EXPECT_TRUE(harbex::ListUsers(db, &users, &error)) << error;
    EXPECT_TRUE(harbex::ListMessages(db, &sent, &error)) << error;
    harbex::CloseHostDb(db);
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(users[0].last_visit.substr(0, 10), DatePlusDays(0, "%Y-%m-%d"));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].caller, "Ada Caller");
  }

  Result messages = RunHarbex({"messages", store_});
  EXPECT_EQ(messages.status, 0) << messages.err;
  EXPECT_NE(messages.out.find("From: VENDORIA  To: SYSOP  Subject: PURCHASE"),
            std::string::npos)
      << messages.out;
  EXPECT_NE(messages.out.find("| JOHN SMITH"), std::string::npos);
  EXPECT_NE(messages.out.find("| Download Ratio Boost"), std::string::npos);
  EXPECT_NE(messages.out.find("User Level Upgraded to : 50"),
            std::string::npos);

  Result users = RunHarbex({"users", store_});
  EXPECT_NE(users.out.find("Ada Caller"), std::string::npos) << users.out;

  const std::string receipt = ReadAll(store_ + "/downloads/VNDRCPT.TXT");
  EXPECT_EQ(receipt.rfind("Thank you,  JOHN SMITH for your purchase.\r\n", 0),
            0u)
      << receipt;
  EXPECT_NE(receipt.find("  Download Ratio Boost"), std::string::npos);
  // The receipt the door wrote for the transfer is gone with the visit.
  std::error_code ec;
  EXPECT_TRUE(std::filesystem::is_empty(store_ + "/receipts", ec) || ec)
      << "receipts/ still holds a visit's receipt";

  // The host's log has the activity lines and nothing the caller typed.
  const std::string log = ReadAll(store_ + "/harbex.log");
  EXPECT_NE(log.find("activity: Purchase of $   30.00 was made!"),
            std::string::npos)
      << log;
  for (const char* typed :
       {"011000015", "987654321", "IL1234567", "2175550100"}) {
    EXPECT_EQ(log.find(typed), std::string::npos) << typed;
  }
}

// Kim buys item 1 in a plain local visit, which is killed once the
// purchase is done.
void BuyAndKill(const std::string& store) {
  PtyHarbex h({"local", store, "--plain", "--user", "Kim"}, false);
  ASSERT_TRUE(h.started());
  ASSERT_NO_FATAL_FAILURE(harbex_test::EnterStore(h));
  ASSERT_NO_FATAL_FAILURE(harbex_test::BuyItem(h, "1", "$25.00"));
  ASSERT_NO_FATAL_FAILURE(harbex_test::CheckOut(h));
  ASSERT_NO_FATAL_FAILURE(
      harbex_test::PayByCheck(h, harbex_test::DemoCheckAnswers()));
  kill(h.pid(), SIGKILL);
  EXPECT_EQ(h.Wait(), 128 + SIGKILL);
}

// The upgrade is stored with the sysop's message, not at the end of the
// visit: a visit killed right after the purchase keeps it.
TEST_F(DemoStore, VisitKilledRightAfterThePurchaseKeepsTheUpgrade) {
  ASSERT_NO_FATAL_FAILURE(BuyAndKill(store_));
  EXPECT_EQ(ReadAll(store_ + "/VNDRAU.DAT").size(), store::order::kSize);
  harbex::UserRow user = User("Kim");
  EXPECT_EQ(user.level, 50);
  EXPECT_EQ(user.expiry, DatePlusDays(90));
  Result messages = RunHarbex({"messages", store_});
  EXPECT_NE(messages.out.find("User Level Upgraded to : 50"), std::string::npos)
      << messages.out;
}

// An orders file whose last record a crash cut short: the purchase keeps
// those bytes in a file of their own, stores its order after the last
// whole record and names the kept file in the host's log.
TEST_F(DemoStore, APurchaseKeepsATornLastRecordAsideAndLogsIt) {
  const std::string torn(200, 'x');
  std::ofstream(store_ + "/VNDRAU.DAT", std::ios::binary) << torn;
  ASSERT_NO_FATAL_FAILURE(BuyAndKill(store_));
  const std::string orders = ReadAll(store_ + "/VNDRAU.DAT");
  ASSERT_EQ(orders.size(), store::order::kSize);
  EXPECT_EQ(orders.find('x'), std::string::npos);
  const std::string kept = store_ + "/VNDRAU.DAT.torn-0";
  EXPECT_EQ(ReadAll(kept), torn);
  EXPECT_NE(ReadAll(store_ + "/harbex.log")
                .find("the orders file ended in a partial record of 200 bytes "
                      "(a write cut short), kept in " +
                      kept + "; the order went after the last whole record"),
            std::string::npos)
      << ReadAll(store_ + "/harbex.log");
}

// A visit killed after the door stored its order and before the host
// stored its upgrade and message (here: while the commit waits for a
// database another program holds): the next start that opens the store
// completes the order, once, by the door's rule, and removes the receipt
// folder the visit left.
TEST_F(DemoStore, AVisitKilledBeforeItsCommitIsCompletedByTheNextStart) {
  PtyHarbex h({"local", store_, "--plain", "--user", "Lou"}, false);
  ASSERT_TRUE(h.started());
  ASSERT_NO_FATAL_FAILURE(harbex_test::EnterStore(h));
  ASSERT_NO_FATAL_FAILURE(harbex_test::BuyItem(h, "12", "$35.00"));
  ASSERT_NO_FATAL_FAILURE(harbex_test::CheckOut(h));
  harbex::HostDb blocker;
  ASSERT_NO_FATAL_FAILURE(
      harbex_test::ConfirmWithTheDatabaseHeld(h, store_, &blocker));
  kill(h.pid(), SIGKILL);
  EXPECT_EQ(h.Wait(), 128 + SIGKILL);
  harbex::CloseHostDb(blocker);
  EXPECT_EQ(User("Lou").level, harbex::kNewUserLevel);
  const std::string receipts =
      store_ + "/receipts/" + std::to_string(h.pid());
  fs::create_directories(receipts);
  harbex_test::WriteAll(receipts + "/VNDRCPT.TXT", "Lou's receipt");

  Result start = RunHarbex({"users", store_});
  EXPECT_EQ(start.status, 0) << start.err;
  EXPECT_NE(start.err.find("order 0 of Lou"), std::string::npos) << start.err;
  // Gold and Silver: the higher level, both memberships' days.
  harbex::UserRow user = User("Lou");
  EXPECT_EQ(user.level, 50);
  EXPECT_EQ(user.expiry, DatePlusDays(120));
  EXPECT_FALSE(fs::exists(receipts));
  Result messages = RunHarbex({"messages", store_});
  EXPECT_NE(messages.out.find("User Level Upgraded to : 50 with an "
                              "Expiration date of : " +
                              DatePlusDays(120)),
            std::string::npos)
      << messages.out;
  EXPECT_NE(messages.out.find("the visit was cut off"), std::string::npos);

  // Once: the next start finds it completed.
  start = RunHarbex({"users", store_});
  EXPECT_EQ(start.err.find("order 0"), std::string::npos) << start.err;
  harbex::HostDb db;
  std::string error;
  ASSERT_TRUE(harbex::OpenHostDb(db, store_ + "/harbex.db", false, &error));
  std::vector<harbex::MessageRow> stored;
  ASSERT_TRUE(harbex::ListMessages(db, &stored, &error));
  harbex::CloseHostDb(db);
  EXPECT_EQ(stored.size(), 1u);
}

TEST_F(DemoStore, TerminalWithoutAnswerGetsThePlainVisit) {
  PtyHarbex h({"local", store_}, /*answer_cursor=*/false);
  ASSERT_TRUE(h.started());
  ASSERT_TRUE(h.Expect("Would you like to continue? (Y/n)", 15));
  // After the request itself no ESC byte reaches a plain terminal: not
  // the colours, not the plain banner's bare ESC bytes.
  const size_t request = h.raw().find("\x1b[6n");
  ASSERT_NE(request, std::string::npos);
  EXPECT_EQ(h.raw().find('\x1b', request + 1), std::string::npos);
  h.Send("\r");
  ASSERT_TRUE(
      h.Expect("|                 V E N D O R I A   D E M O"));  // VNDOPEN.ASC
  ASSERT_TRUE(h.Expect("Press Enter to continue"));
  h.Send("\r");
  ASSERT_TRUE(h.Expect("E)xit"));
  h.Send("e");
  ASSERT_TRUE(h.Expect("Your transaction has been aborted"));
  h.Send("\r");
  EXPECT_EQ(h.Wait(), 0);
}

// SIGTERM ends the visit as a hang-up does (whatever was bought is kept);
// SIGQUIT kills it at once. Either way the terminal is as it was.
TEST_F(DemoStore, SignalRestoresTheTerminal) {
  const struct {
    int signal;
    int status;
  } kCases[] = {{SIGTERM, 0}, {SIGQUIT, 128 + SIGQUIT}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.signal);
    PtyHarbex h({"local", store_, "--ansi"}, false);
    ASSERT_TRUE(h.started());
    ASSERT_TRUE(h.Expect("Would you like to continue?"));
    ASSERT_EQ(h.Settings().c_lflag & ICANON, 0u);
    kill(h.pid(), c.signal);
    EXPECT_EQ(h.Wait(), c.status);
    termios after = h.Settings();
    EXPECT_NE(after.c_lflag & ICANON, 0u);
    EXPECT_NE(after.c_lflag & ECHO, 0u);
  }
}

TEST_F(DemoStore, HangUpEndsTheVisitAndSavesTheCaller) {
  PtyHarbex h({"local", store_, "--plain", "--user", "Drop"}, false);
  ASSERT_TRUE(h.started());
  ASSERT_TRUE(h.Expect("Would you like to continue?"));
  h.Send("\r\r");
  ASSERT_TRUE(h.Expect("xit"));
  kill(h.pid(), SIGHUP);
  EXPECT_EQ(h.Wait(), 0);
  EXPECT_EQ(User("Drop").level, harbex::kNewUserLevel);
  EXPECT_EQ(ReadAll(store_ + "/VNDRAU.DAT"), "");
}

TEST_F(DemoStore, BadInputGivesOneLineAndFailure) {
  fs::create_directories(root_ + "/nodoor");
  fs::create_directories(root_ + "/brokendoor");
  std::ofstream(root_ + "/brokendoor/libvndra.so") << "not a library";
  fs::create_directories(store_ + "/baddb");
  std::ofstream(store_ + "/notadb") << std::string(4096, 'x');
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"local", root_ + "/missing"},
       "store directory " + root_ + "/missing not found"},
      {{"local", root_ + "/nodoor"}, "no door in"},
      {{"local", root_ + "/brokendoor"}, "cannot load the door"},
      {{"local", store_, "--db", store_ + "/baddb"},
       "cannot open the host database"},
      {{"local", store_, "--db", store_ + "/notadb"},
       "cannot use the host database"},
      {{"users", store_}, "no host database"},
      {{"local", store_, "--plain", "--ansi"},
       "--plain and --ansi exclude each other"},
      {{"lokal", store_}, "unknown command lokal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    Result r = RunHarbex(c.args);
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.err.rfind("harbex: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.substr(0, r.err.find('\n')).find(c.message),
              std::string::npos)
        << r.err;
  }
  // An invalid routing key setting stops a visit before the door runs.
  ::setenv("VENDORIA_ROUTING_KEY", "7490628135", 1);
  Result bad_key = RunHarbex({"local", store_, "--plain"});
  ::unsetenv("VENDORIA_ROUTING_KEY");
  EXPECT_NE(bad_key.status, 0);
  EXPECT_NE(bad_key.err.find("VENDORIA_ROUTING_KEY is not a valid routing key"),
            std::string::npos)
      << bad_key.err;
  // A directory without a working door is no store: no database is made.
  EXPECT_FALSE(fs::exists(root_ + "/nodoor/harbex.db"));
  EXPECT_FALSE(fs::exists(root_ + "/brokendoor/harbex.db"));
}

// Names and order lines may come from a caller's client: the sysop's
// listings never pass their control characters on to the terminal.
TEST_F(DemoStore, ListingsShowControlCharactersAsMarks) {
  harbex::HostDb db;
  std::string error;
  ASSERT_TRUE(harbex::OpenHostDb(db, store_ + "/harbex.db", true, &error))
      << error;
  harbex::UserRow user;
  EXPECT_TRUE(harbex::LoadOrCreateUser(db, "Eve\x1b[2J", &user, &error));
  // A C1 control sequence introducer, as UTF-8 and as a lone byte.
  EXPECT_TRUE(harbex::LoadOrCreateUser(db, "Mal\xc2\x9b" "2J", &user, &error));
  EXPECT_TRUE(harbex::LoadOrCreateUser(db, "Oz\x9b" "2J", &user, &error));
  harbex::MessageRow message;
  message.sender = "VENDORIA";
  message.recipient = "SYSOP";
  message.subject = "PURCHASE\x1b[31m";
  message.sent_at = "2026-01-02 03:04:05";
  message.lines = {"JOHN\x1b]0;title\x07 SMITH", "12 MAIN ST"};
  EXPECT_TRUE(harbex::AddMessage(db, message, &error)) << error;
  harbex::CloseHostDb(db);

  Result users = RunHarbex({"users", store_});
  EXPECT_EQ(users.status, 0) << users.err;
  EXPECT_NE(users.out.find("Eve?[2J"), std::string::npos) << users.out;
  EXPECT_NE(users.out.find("Mal?2J"), std::string::npos) << users.out;
  EXPECT_NE(users.out.find("Oz?2J"), std::string::npos) << users.out;
  Result messages = RunHarbex({"messages", store_});
  EXPECT_EQ(messages.status, 0) << messages.err;
  EXPECT_NE(messages.out.find("Subject: PURCHASE?[31m\n"), std::string::npos)
      << messages.out;
  EXPECT_NE(messages.out.find("  | JOHN?]0;title? SMITH\n  | 12 MAIN ST\n"),
            std::string::npos)
      << messages.out;
  for (const std::string& out : {users.out, messages.out}) {
    EXPECT_EQ(out.find_first_of("\x1b\x07\x9b"), std::string::npos);
  }
}

TEST_F(DemoStore, StoreToolPrintsBackWhatItBuilt) {
  Result printed = RunHarbex({"store", "print", store_});
  ASSERT_EQ(printed.status, 0) << printed.err;
  const std::string again = root_ + "/again.txt";
  std::ofstream(again) << printed.out;
  Result built = RunHarbex({"store", "build", again, root_ + "/again"});
  ASSERT_EQ(built.status, 0) << built.err;
  EXPECT_EQ(built.out, again + ": 7 items, written to " + root_ + "/again\n");
  for (const char* name : {"VNDRAC.DAT", "VNDRAD.DAT"}) {
    EXPECT_EQ(ReadAll(root_ + "/again/" + name), ReadAll(store_ + "/" + name))
        << name;
  }

  const std::string bad = root_ + "/bad.txt";
  std::ofstream(bad)
      << "[store]\npayee = Shop\n[item]\nname = Hat\nprice = cheap\n";
  Result refused = RunHarbex({"store", "build", bad, root_ + "/never"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "harbex: " + bad + ": line 5: price 'cheap' is not a number\n");
  EXPECT_FALSE(fs::exists(root_ + "/never"));

  // A check reports every fault in one run, and warns of a store that
  // cannot sell without refusing it.
  const std::string three = root_ + "/three.txt";
  std::ofstream(three) << "[store]\nstart_number = x\n[item]\nprice = 1\n"
                          "[item]\nname = Cap\nprice = -2\n";
  Result faults = RunHarbex({"store", "check", three});
  EXPECT_EQ(faults.status, 1);
  EXPECT_EQ(faults.err,
            "harbex: " + three +
                ": line 2: start_number 'x' is not a number from 0 to 255\n"
                "harbex: " + three + ": line 3: item 1 has no name\n"
                "harbex: " + three +
                ": line 7: price -2 is below zero (3 faults)\n");
  const std::string weak = root_ + "/weak.txt";
  std::ofstream(weak) << "[item]\nname = Hat\nprice = 0\n";
  Result warned = RunHarbex({"store", "check", weak});
  EXPECT_EQ(warned.status, 0) << warned.err;
  EXPECT_NE(warned.out.find(weak + ": warning: no [store] section"),
            std::string::npos)
      << warned.out;
  EXPECT_NE(warned.out.find(weak + ": warning: line 1: item 1 is priced 0.00"),
            std::string::npos)
      << warned.out;
  EXPECT_NE(warned.out.find(weak + ": 1 items, no faults, 2 warnings"),
            std::string::npos)
      << warned.out;

  // A store is installed into a new directory only.
  Result twice = RunHarbex({"store", "install", store_, "--door", DoorPath()});
  EXPECT_EQ(twice.status, 1);
  EXPECT_NE(twice.err.find("already exists"), std::string::npos) << twice.err;
  // A file that is not the door is not installed as one.
  std::ofstream(root_ + "/notadoor.so") << "text";
  for (const std::string& door :
       {root_ + "/notadoor.so", BuildDir() + "/platform/libwinmsg.so"}) {
    SCOPED_TRACE(door);
    Result wrong = RunHarbex(
        {"store", "install", root_ + "/wrongdoor", "--door", door});
    EXPECT_EQ(wrong.status, 1);
    EXPECT_NE(wrong.err.find("is not the door"), std::string::npos)
        << wrong.err;
    EXPECT_FALSE(std::filesystem::exists(root_ + "/wrongdoor"));
  }
}

TEST_F(DemoStore, GuiScriptGetsTheDoorsFrames) {
  // The graphical script reads frames from standard input.
  const std::string script = root_ + "/frames.txt";
  std::ofstream(script) << "635007\n";
  const Result gui = RunHarbex({"gui", store_}, 30, script);
  EXPECT_EQ(gui.status, 0) << "harbex gui failed or did not end within 30 s";
  const std::string& out = gui.out;
  EXPECT_NE(out.find("start 635000 635020\n"), std::string::npos) << out;
  EXPECT_NE(out.find("title Vendoria for Windows\n"), std::string::npos) << out;
  // The start-up data from the demo's configuration, then the answer to
  // the information frame.
  EXPECT_NE(out.find("frame 635000;WELCOME TO THE VENDORIA DEMO STORE;"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("frame 635007;Orders are paid by electronic check draft"),
            std::string::npos)
      << out;
}

}  // namespace
