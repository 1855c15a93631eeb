// harbex door launched as BBS software launches a door: a drop file in the
// node's directory, the caller on a pseudo-terminal (DOOR.SYS, standard
// streams) or on an inherited telnet socket (DOOR32.SYS), and the drop file
// read back afterwards.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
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
#include "platform/net.h"

namespace {

namespace fs = std::filesystem;

using harbex_test::DatePlusDays;
using harbex_test::HarbexPath;
using harbex_test::RunHarbex;
using harbex_test::ReadAll;
using harbex_test::WriteAll;

std::string Join(const std::vector<std::string>& lines,
                 const std::string& end = "\r\n") {
  std::string out;
  for (const std::string& l : lines) out += l + end;
  return out;
}

// Local midnight of today plus `days`, as hexadecimal Unix time.
std::string MidnightHexPlusDays(int days) {
  std::time_t now = std::time(nullptr);
  struct tm t = {};
  localtime_r(&now, &t);
  t.tm_mday += days;
  t.tm_hour = t.tm_min = t.tm_sec = 0;
  t.tm_isdst = -1;
  char text[32];
  std::snprintf(text, sizeof text, "%llX",
                static_cast<unsigned long long>(std::mktime(&t)));
  return text;
}

// The harbex program's command line for `args`.
std::vector<std::string> HarbexArgv(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {HarbexPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// The BBS's side of one door run: the child process and the caller's end
// of its connection. Every wait is bounded; the child is killed when the
// test ends early.
class DoorRun : public harbex_test::ChildCaller {
 public:
  // harbex door on a pseudo-terminal: the drop file's caller on standard
  // input and output.
  void StartOnTerminal(const std::vector<std::string>& args) {
    ChildCaller::StartOnTerminal(HarbexArgv(args), 24, 80);
  }

  // harbex door with one end of a socket pair inherited as `handle` (the
  // descriptor number the drop file names); the test speaks telnet on the
  // other end. Standard input is empty, standard output and error go to
  // the files `out` and `err`.
  void StartOnSocket(const std::vector<std::string>& args, int handle,
                     const std::string& out, const std::string& err) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    telnet_ = true;
    const std::vector<std::string> argv = HarbexArgv(args);
    pid_ = fork();
    if (pid_ == 0) {
      close(pair[0]);
      if (pair[1] != handle) {
        dup2(pair[1], handle);
        close(pair[1]);
      }
      // BBS software may hand the socket over in non-blocking mode.
      fcntl(handle, F_SETFL, fcntl(handle, F_GETFL) | O_NONBLOCK);
      int in = open("/dev/null", O_RDONLY);
      int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(in, 0);
      dup2(o, 1);
      dup2(e, 2);
      harbex_test::ExecOrExit(argv);
    }
    close(pair[1]);
    fd_ = pair[0];
  }

  // harbex door with --connect to a port of this test's own, as BBS
  // software that listens for its door: the caller's line on the
  // connection the door makes, as plain bytes. Standard input is empty,
  // standard output and error go to the files `out` and `err`.
  void StartConnectingBack(std::vector<std::string> args,
                           const std::string& out, const std::string& err) {
    std::string error;
    const int listener = platform::ListenTcp("127.0.0.1", 0, &error);
    ASSERT_GE(listener, 0) << error;
    args.push_back("--connect");
    args.push_back("127.0.0.1:" + std::to_string(platform::LocalPort(listener)));
    const std::vector<std::string> argv = HarbexArgv(args);
    pid_ = fork();
    if (pid_ == 0) {
      int in = open("/dev/null", O_RDONLY);
      int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(in, 0);
      dup2(o, 1);
      dup2(e, 2);
      harbex_test::ExecOrExit(argv);
    }
    struct pollfd p = {listener, POLLIN, 0};
    if (poll(&p, 1, 10000) == 1) {
      std::string peer;
      fd_ = platform::AcceptTcp(listener, &peer);
    }
    close(listener);
  }

  // Keys from the caller; on telnet, a 255 byte goes out doubled.
  void Send(const std::string& keys) override {
    SendRaw(telnet_ ? harbex_test::TelnetEscape(keys, /*cr_nul=*/false) : keys);
  }

 protected:
  // On telnet, option commands and subnegotiations are no screen text.
  void Take(const char* data, size_t size) override {
    if (!telnet_) {
      ChildCaller::Take(data, size);
      return;
    }
    std::string ignored;
    for (size_t i = 0; i < size; ++i) {
      decoder_.Take(static_cast<unsigned char>(data[i]), &raw_, &ignored);
    }
  }

 private:
  bool telnet_ = false;
  harbex_test::TelnetDecoder decoder_;
};

// The caller buys the gold membership (level 50, 90 more days) up to the
// thank-you screen, from the start or from the catalogue's first page.
void PayForGoldMembership(DoorRun& d, bool from_catalogue = false) {
  if (from_catalogue) {
    ASSERT_TRUE(d.Expect("xit"));
  } else {
    ASSERT_NO_FATAL_FAILURE(harbex_test::EnterStore(d));
    EXPECT_NE(d.screen().find("Gold Membership (90 days)"), std::string::npos);
  }
  ASSERT_NO_FATAL_FAILURE(harbex_test::BuyItem(d, "1", "$25.00"));
  ASSERT_NO_FATAL_FAILURE(harbex_test::CheckOut(d));
  harbex_test::PayByCheck(d, harbex_test::DemoCheckAnswers());
}

// ... and on to the end of the visit, declining the receipt.
void BuyGoldMembership(DoorRun& d, bool from_catalogue = false) {
  PayForGoldMembership(d, from_catalogue);
  if (::testing::Test::HasFatalFailure()) return;
  harbex_test::DeclineReceipt(d);
}

std::vector<std::string> Door32Lines(int handle, int level) {
  return {"2",          std::to_string(handle),
          "38400",      "Example BBS 1.0",
          "12",         "Ada Lovelace",
          "Ada Caller", std::to_string(level),
          "45",         "1",
          "3"};
}

// A DOOR.SYS of the 52-line form for a plain terminal.
std::vector<std::string> DoorSysLines(const std::string& expiry) {
  std::vector<std::string> lines = {"COM0:",
                                    "38400",
                                    "8",
                                    "2",
                                    "38400",
                                    "Y",
                                    "N",
                                    "Y",
                                    "Y",
                                    "Bo Caller",
                                    "Springfield, IL",
                                    "217 555-0100",
                                    "217 555-0101",
                                    "SECRET",
                                    "30",
                                    "12",
                                    "12/01/26",
                                    "2700",
                                    "45",
                                    "NG",
                                    "24",
                                    "N",
                                    "1,2,3",
                                    "1",
                                    expiry,
                                    "14",
                                    "Z",
                                    "5",
                                    "10",
                                    "0",
                                    "9999"};
  for (int i = 32; i <= 52; ++i) lines.push_back("extra " + std::to_string(i));
  lines[35] = "";  // no alias: the caller is line 10's
  return lines;
}

class DoorStore : public harbex_test::DemoStoreTest {
 protected:
  DoorStore() : DemoStoreTest("harbex_door", 30) {}
  void SetUp() override {
    DemoStoreTest::SetUp();
    if (HasFatalFailure()) return;
    node_ = root_ + "/node2";
    fs::create_directories(node_);
  }

  std::string node_;
};

// The caller of `drop` on a terminal comes to the first question and
// hangs up.
void VisitAndHangUp(const std::vector<std::string>& args) {
  DoorRun d;
  d.StartOnTerminal(args);
  ASSERT_TRUE(d.started());
  ASSERT_TRUE(d.Expect("Would you like to continue?"));
  d.HangUp();
  EXPECT_EQ(d.Wait(), 0);
}

// The store's users as "NAME bbs#number".
std::vector<std::string> StoreUsers(const std::string& store) {
  harbex::HostDb db;
  std::string error;
  std::vector<harbex::UserRow> users;
  EXPECT_TRUE(harbex::OpenHostDb(db, store + "/harbex.db", false, &error));
  EXPECT_TRUE(harbex::ListUsers(db, &users, &error)) << error;
  harbex::CloseHostDb(db);
  std::vector<std::string> out;
  for (const harbex::UserRow& u : users) {
    out.push_back(u.name + " " + u.bbs + "#" + std::to_string(u.bbs_user));
  }
  return out;
}

TEST_F(DoorStore, OneCallerIsOneUserByTheBbsUserNumber) {
  // A board that writes both files, user number 12 on DOOR.SYS line 26 and
  // DOOR32.SYS line 5: whichever name a file and --name give, one row.
  std::vector<std::string> door_sys = DoorSysLines("");
  door_sys[9] = "Carl Caller";
  door_sys[25] = "12";
  door_sys[35] = "carl";
  std::vector<std::string> door32 = Door32Lines(-1, 30);
  door32[5] = "Carl Caller";
  door32[6] = "carl";
  const std::string dir32 = root_ + "/node5";
  fs::create_directories(dir32);
  WriteAll(node_ + "/DOOR.SYS", Join(door_sys));
  WriteAll(dir32 + "/door32.sys", Join(door32));
  for (const std::string name : {"alias", "real"}) {
    SCOPED_TRACE(name);
    VisitAndHangUp({"door", store_, node_ + "/DOOR.SYS", "--name", name});
    if (HasFatalFailure()) return;
    VisitAndHangUp({"door", store_, dir32 + "/door32.sys", "--name", name});
    if (HasFatalFailure()) return;
    EXPECT_EQ(StoreUsers(store_), std::vector<std::string>{"carl #12"});
  }

  // Synchronet's DOOR.SYS: line 36 is the handle, the name cut to 8; line
  // 10 the name its DOOR32.SYS gives too. Another BBS's number 12 is
  // another caller; a DORINFO1.DEF, which has no number, finds Dana by
  // name.
  door_sys[9] = "Dana Door";
  door_sys[25] = "7";
  door_sys[35] = "Dana Doo";
  door32[4] = "7";
  door32[5] = "Dana Door";
  door32[6] = "Dana Door";
  WriteAll(node_ + "/DOOR.SYS", Join(door_sys));
  WriteAll(dir32 + "/DOOR32.SYS", Join(door32));
  const std::vector<std::string> dorinfo = {
      "EXAMPLE BBS", "SAM", "SYSOP", "COM0", "38400 BAUD,N,8,1", "0",
      "DANA",        "DOOR", "",     "0",    "20",               "29"};
  WriteAll(node_ + "/DORINFO1.DEF", Join(dorinfo, "\n"));
  for (const std::string& file :
       {node_ + "/DOOR.SYS", dir32 + "/DOOR32.SYS", node_ + "/DORINFO1.DEF"}) {
    SCOPED_TRACE(file);
    VisitAndHangUp({"door", store_, file, "--bbs", "synchronet"});
    if (HasFatalFailure()) return;
  }
  EXPECT_EQ(StoreUsers(store_),
            (std::vector<std::string>{"carl #12", "Dana Door synchronet#7"}));
  // Two boards of one package that share the store keep their numbers
  // apart.
  VisitAndHangUp({"door", store_, dir32 + "/DOOR32.SYS", "--bbs",
                  "synchronet", "--board", "second"});
  EXPECT_EQ(StoreUsers(store_),
            (std::vector<std::string>{"carl #12", "Dana Door second#7",
                                      "Dana Door synchronet#7"}));
}

TEST_F(DoorStore, EachDropFileStartsAVisitAndLeavesTheUpgradeForTheSysop) {
  // The BBSes of these files read nothing back: the file stays as it was,
  // the store's users keep the upgrade, marked for the sysop. So do
  // ENiGMA 1/2, WWIV and Mystic with any file.
  std::vector<std::string> enigma = DoorSysLines("01/01/99");
  enigma[0] = "COM1:";
  enigma[9] = "Eni Caller";
  enigma[25] = "5";
  enigma[35] = "eni";
  std::vector<std::string> mystic = Door32Lines(-1, 30);
  mystic[4] = "8";
  mystic[6] = "myra";
  struct Case {
    std::string file;
    std::vector<std::string> lines;
    std::string caller;
    int node;
    int level;  // the level the visit starts from
    bool ansi;
    std::string kind;
    std::string bbs = "generic";
  };
  const Case cases[] = {
      {"DORINFO4.DEF",
       {"Example BBS", "Sam", "Sysop", "COM0", "0 BAUD,N,8,1", "0", "Dora",
        "Caller", "Springfield, IL", "1", "30", "45", "-1"},
       "Dora Caller", 4, 30, true, "DORINFOn.DEF"},
      {"chain.txt",
       {"12",          "chaz",       "Chaz Caller", "",
        "36",          "F",          "0",           "12/01/26",
        "80",          "25",         "20",          "0",
        "0",           "0",          "0",           "2700",
        "/bbs/gfiles/", "/bbs/data/", "261201.log", "bbs.log",
        "KB",          "0",          "Example BBS", "Sam Sysop",
        "64000",       "0",          "0",           "0",
        "0",           "0",          "8N1"},
       "chaz", 0, 20, false, "CHAIN.TXT"},
      // No level in the file: the store's own (a new caller's) is used.
      {"DOORFILE.SR",
       {"sri", "1", "1", "25", "38400", "0", "-1", "Sri Caller"},
       "sri", 0, harbex::kNewUserLevel, true, "DOORFILE.SR"},
      {"SFDOORS.DAT",
       {"13",    "Sal Caller", "SECRET", "Sal",    "0",     "0",
        "45",    "64000",      "C:\\SF", "FALSE", "40",    "0",
        "0",     "60",         "63000",  "0",      "FALSE", "FALSE",
        "FALSE", "38400",      "TRUE",   "1",      "1",     "6"},
       "Sal Caller", 6, 40, false, "SFDOORS.DAT"},
      // WWIV's own CHAIN.TXT: the seconds left with a fraction.
      {"chain.txt",
       {"31",          "wes",        "Wes Caller", "",
        "36",          "M",          "      0.00", "12/01/26",
        "80",          "25",         "20",          "0",
        "0",           "0",          "0",           "     477.00",
        "/bbs/gfiles/", "/bbs/data/", "261201.log", "KB",
        "KB",          "0",          "Example BBS", "Sam Sysop",
        "64000",       "0",          "0",           "0",
        "0",           "0",          "8N1"},
       "wes", 0, 20, false, "CHAIN.TXT", "wwiv"},
      {"DOOR.SYS", enigma, "eni", 2, 30, false, "DOOR.SYS", "enigma"},
      {"DOOR32.SYS", mystic, "myra", 3, 30, true, "DOOR32.SYS", "mystic"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string drop = node_ + "/" + c.file;
    const std::string contents = Join(c.lines);
    WriteAll(drop, contents);
    DoorRun d;
    d.StartOnTerminal({"door", store_, drop, "--bbs", c.bbs});
    ASSERT_TRUE(d.started());
    BuyGoldMembership(d);
    if (HasFatalFailure()) return;
    EXPECT_EQ(d.Wait(), 0);
    // The emulation from the file: colours, or no escape at all; never a
    // question to the terminal.
    EXPECT_EQ(d.raw().find("\x1b[0;1;34m") != std::string::npos, c.ansi);
    if (!c.ansi) {
      EXPECT_EQ(d.raw().find('\x1b'), std::string::npos);
    }
    EXPECT_EQ(d.raw().find("\x1b[6n"), std::string::npos);
    EXPECT_EQ(ReadAll(drop), contents);
    EXPECT_FALSE(fs::exists(node_ + "/MODUSER.DAT"));
    const std::string log = ReadAll(store_ + "/harbex.log");
    EXPECT_NE(log.find("door visit on node " + std::to_string(c.node) +
                       " by " + c.caller + " ended; level " +
                       std::to_string(c.level) +
                       " to 50, expiry none to " + DatePlusDays(90) +
                       ", to be given on the BBS by hand (it does not read "
                       "a " + c.kind + " back)\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(User(c.caller).level, 50);
  }
  // What the sysop must still apply, and the mark gone once applied.
  harbex_test::Result pending = RunHarbex({"users", store_, "--pending"});
  EXPECT_EQ(pending.status, 0) << pending.err;
  EXPECT_NE(pending.out.find("Dora Caller                            50  " +
                             DatePlusDays(90) + "  yes (DORINFOn.DEF)\n"),
            std::string::npos)
      << pending.out;
  for (const char* kind : {"SFDOORS.DAT", "CHAIN.TXT", "DOOR.SYS",
                           "DOOR32.SYS"}) {
    EXPECT_NE(pending.out.find("yes (" + std::string(kind) + ")"),
              std::string::npos)
        << kind;
  }
  // A caller with a BBS user number shows it, and may be named by it.
  EXPECT_NE(pending.out.find("yes (CHAIN.TXT)     wwiv#31\n"),
            std::string::npos)
      << pending.out;
  harbex_test::Result by_number =
      RunHarbex({"users", store_, "--applied", "wwiv#31"});
  EXPECT_EQ(by_number.out, "wes: nothing left to apply on the BBS\n")
      << by_number.err;
  harbex_test::Result applied =
      RunHarbex({"users", store_, "--applied", "dora caller"});
  EXPECT_EQ(applied.status, 0) << applied.err;
  EXPECT_EQ(applied.out, "Dora Caller: nothing left to apply on the BBS\n");
  pending = RunHarbex({"users", store_, "--pending"});
  EXPECT_EQ(pending.out.find("Dora Caller"), std::string::npos) << pending.out;
  EXPECT_NE(pending.out.find("chaz"), std::string::npos) << pending.out;
  EXPECT_NE(RunHarbex({"users", store_, "--applied", "nobody"}).status, 0);

  // The minutes from the file: none left ends the call at once.
  std::vector<std::string> late = cases[0].lines;
  late[11] = "0";
  WriteAll(node_ + "/DORINFO1.DEF", Join(late));
  DoorRun d;
  d.StartOnTerminal({"door", store_, node_ + "/DORINFO1.DEF"});
  ASSERT_TRUE(d.started());
  ASSERT_TRUE(d.Expect("Your time for this call is up."));
  EXPECT_EQ(d.Wait(), 0);
}

TEST_F(DoorStore, AVisitTheBbsReadsBackHandsOverWhatWasLeftByHand) {
  // Fred, the BBS's user 21, buys through a CHAIN.TXT, which his BBS does
  // not read back: marked for the sysop.
  const std::vector<std::string> chain = {
      "21", "FRED", "FRED FIXED", "", "36", "M", "0", "12/01/26", "80", "25",
      "30", "0", "0", "0", "0", "2700", "/bbs/gfiles/", "/bbs/data/",
      "node.log", "38400", "KB", "0", "EXAMPLE BBS", "SAM SYSOP"};
  const auto buy_through_chain_txt = [&] {
    WriteAll(node_ + "/CHAIN.TXT", Join(chain));
    DoorRun d;
    d.StartOnTerminal({"door", store_, node_ + "/CHAIN.TXT"});
    ASSERT_TRUE(d.started());
    BuyGoldMembership(d);
    EXPECT_EQ(d.Wait(), 0);
  };
  const auto pending = [&] {
    return RunHarbex({"users", store_, "--pending"}).out;
  };
  ASSERT_NO_FATAL_FAILURE(buy_through_chain_txt());
  EXPECT_NE(pending().find("yes (CHAIN.TXT)"), std::string::npos);

  // His next call comes through a DOOR32.SYS, read back by a MODUSER.DAT,
  // at the level the BBS still has: the door hands over what was owed and
  // the mark is gone.
  std::vector<std::string> door32 = Door32Lines(-1, 30);
  door32[4] = "21";
  door32[5] = "Fred Fixed";
  door32[6] = "FRED";
  WriteAll(node_ + "/DOOR32.SYS", Join(door32));
  VisitAndHangUp({"door", store_, node_ + "/DOOR32.SYS"});
  EXPECT_EQ(ReadAll(node_ + "/MODUSER.DAT"),
            Join({"", "50", "", "", "", "", "", MidnightHexPlusDays(90) + " "}));
  EXPECT_EQ(pending(), "NAME                                LEVEL  EXPIRY    "
                       "BY HAND             BBS USER\n"
                       "(nothing to apply by hand)\n");
  const std::string log = ReadAll(store_ + "/harbex.log");
  EXPECT_NE(log.find("by FRED ended (the caller hung up); owed since a "
                     "CHAIN.TXT visit: level 50, expiry " +
                     DatePlusDays(90) + ", written to " + node_ +
                     "/MODUSER.DAT; nothing left to give by hand\n"),
            std::string::npos)
      << log;

  // Bought again through the CHAIN.TXT, given by the sysop by hand: the
  // next DOOR32.SYS shows the level, nothing is written, the mark goes.
  fs::remove(node_ + "/MODUSER.DAT");
  ASSERT_NO_FATAL_FAILURE(buy_through_chain_txt());
  EXPECT_NE(pending().find("yes (CHAIN.TXT)"), std::string::npos);
  door32[7] = "50";
  WriteAll(node_ + "/DOOR32.SYS", Join(door32));
  VisitAndHangUp({"door", store_, node_ + "/DOOR32.SYS"});
  EXPECT_FALSE(fs::exists(node_ + "/MODUSER.DAT"));
  EXPECT_EQ(pending().find("FRED"), std::string::npos);
}

TEST_F(DoorStore, SynchronetReadsAChainTxtBackFromModUserDat) {
  // Synchronet's CHAIN.TXT (upper case, its user number on line 1): the
  // upgrade goes into a MODUSER.DAT beside it, nothing is left by hand.
  const std::vector<std::string> chain = {
      "4", "GUS", "GUS GRANT", "", "36", "M", "0", "12/01/26", "80", "24",
      "20", "0", "0", "1", "1", "1740", "/sbbs/node1/", "/sbbs/data/",
      "node.log", "38400", "0", "EXAMPLE BBS", "SAM SYSOP"};
  const std::string drop = node_ + "/CHAIN.TXT";
  WriteAll(drop, Join(chain, "\n"));
  DoorRun d;
  d.StartOnTerminal({"door", store_, drop, "--bbs", "synchronet"});
  ASSERT_TRUE(d.started());
  BuyGoldMembership(d);
  EXPECT_EQ(d.Wait(), 0);
  EXPECT_EQ(ReadAll(drop), Join(chain, "\n"));
  EXPECT_EQ(ReadAll(node_ + "/MODUSER.DAT"),
            Join({"", "50", "", "", "", "", "", MidnightHexPlusDays(90) + " "},
                 "\n"));
  EXPECT_EQ(RunHarbex({"users", store_, "--pending"}).out.find("GUS"),
            std::string::npos);
  EXPECT_EQ(StoreUsers(store_), std::vector<std::string>{"GUS synchronet#4"});
}

// A BBS that ends the door right after "Thank you" (SIGTERM or SIGHUP: the
// visit ends cleanly; kill -9: nothing more runs) loses nothing: the
// upgrade, the sysop's message and, for a BBS that reads nothing back, the
// mark that the sysop gives it by hand, are stored before the caller is
// thanked; a DOOR.SYS gets the upgrade back.
TEST_F(DoorStore, ABbsThatEndsTheDoorAfterThankYouLosesNothing) {
  struct Case {
    int signal;
    bool door_sys;  // else a DORINFO1.DEF, which the BBS does not read back
    int status;
  };
  const Case cases[] = {{SIGTERM, true, 0},
                        {SIGHUP, true, 0},
                        {SIGTERM, false, 0},
                        {SIGKILL, false, 128 + SIGKILL}};
  int purchases = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.signal) + (c.door_sys ? " DOOR.SYS" : ""));
    std::vector<std::string> lines;
    std::string drop;
    std::string caller;
    if (c.door_sys) {
      drop = node_ + "/DOOR.SYS";
      lines = DoorSysLines(DatePlusDays(10, "%m/%d/%y"));
      lines[9] = "Sig " + std::to_string(c.signal);
      lines[25] = std::to_string(100 + c.signal);  // the BBS's user number
      caller = lines[9];
    } else {
      drop = node_ + "/DORINFO1.DEF";
      lines = {"Example BBS", "Sam", "Sysop", "COM0", "0 BAUD,N,8,1", "0",
               "Kit",         std::to_string(c.signal), "Springfield, IL",
               "1",           "30",  "45",    "-1"};
      caller = "Kit " + std::to_string(c.signal);
    }
    WriteAll(drop, Join(lines));
    DoorRun d;
    d.StartOnTerminal({"door", store_, drop});
    ASSERT_TRUE(d.started());
    PayForGoldMembership(d);
    if (HasFatalFailure()) return;
    ++purchases;
    ASSERT_EQ(kill(d.pid(), c.signal), 0);
    EXPECT_EQ(d.Wait(), c.status);
    EXPECT_EQ(User(caller).level, 50);
    harbex::HostDb db;
    std::string error;
    ASSERT_TRUE(harbex::OpenHostDb(db, store_ + "/harbex.db", false, &error));
    std::vector<harbex::MessageRow> messages;
    ASSERT_TRUE(harbex::ListMessages(db, &messages, &error));
    harbex::CloseHostDb(db);
    EXPECT_EQ(messages.size(), static_cast<size_t>(purchases));
    EXPECT_EQ(messages.back().caller, caller);
    if (c.door_sys) {
      std::vector<std::string> handed = lines;
      handed[14] = "50";
      handed[24] = DatePlusDays(100, "%m/%d/%y");
      EXPECT_EQ(ReadAll(drop), Join(handed));
    } else {
      const harbex_test::Result pending =
          RunHarbex({"users", store_, "--pending"});
      EXPECT_NE(pending.out.find(caller), std::string::npos) << pending.out;
      EXPECT_NE(pending.out.find("yes (DORINFOn.DEF)"), std::string::npos);
    }
  }
  // The next start finds every order completed: nothing for the sysop.
  const harbex_test::Result orders = RunHarbex({"orders", store_});
  EXPECT_EQ(orders.status, 0) << orders.err;
  EXPECT_EQ(orders.err, "");
}

TEST_F(DoorStore, Door32SysSocketCallerBuysAnUpgradeThatModUserDatHandsBack) {
  const std::string drop = node_ + "/DOOR32.SYS";
  constexpr int kHandle = 7;
  const std::string contents = Join(Door32Lines(kHandle, 30));
  WriteAll(drop, contents);
  {
    harbex::HostDb db;
    harbex::UserRow login;
    bool taken = false;
    std::string error;
    ASSERT_TRUE(
        harbex::OpenHostDb(db, store_ + "/harbex.db", /*create=*/true, &error));
    ASSERT_TRUE(harbex::RegisterUser(db, "Ada Caller", "$y$j9T$fake$hash",
                                     &login, &taken, &error))
        << error;
    harbex::CloseHostDb(db);
  }
  DoorRun d;
  d.StartOnSocket({"door", store_, drop, "--socket"}, kHandle,
                  root_ + "/stdout", root_ + "/stderr");
  ASSERT_TRUE(d.started());
  // Telnet from the caller's client: a command and a negotiation are no
  // keys, CR NUL is one Enter.
  ASSERT_TRUE(d.Expect("Would you like to continue? (Y/n)"));
  d.SendRaw(std::string("\xff\xf1\xff\xfb\x1f", 5));  // IAC NOP, IAC WILL NAWS
  d.SendRaw(std::string("\r\0", 2));
  ASSERT_TRUE(d.Expect("V E N D O R I A   D E M O"));
  d.SendRaw(std::string("\r\0", 2));
  ASSERT_TRUE(d.Expect("Gold Membership (90 days)"));
  BuyGoldMembership(d, /*from_catalogue=*/true);
  EXPECT_EQ(d.Wait(), 0);

  // ANSI from the drop file: colours, and no question to the terminal.
  EXPECT_NE(d.raw().find("\x1b[0;1;34m"), std::string::npos);
  EXPECT_EQ(d.raw().find("\x1b[6n"), std::string::npos);
  EXPECT_EQ(ReadAll(root_ + "/stdout"), "") << "the caller is on the socket";
  EXPECT_EQ(ReadAll(root_ + "/stderr"), "");

  EXPECT_EQ(ReadAll(drop), contents);
  EXPECT_EQ(ReadAll(node_ + "/MODUSER.DAT"),
            Join({"", "50", "", "", "", "", "", MidnightHexPlusDays(90) + " "}));
  // The host's own login of that name is another account: it keeps its
  // values; the BBS's user 12 has a row of their own.
  const harbex::UserRow user = User("Ada Caller");
  EXPECT_EQ(user.level, harbex::kNewUserLevel);
  EXPECT_EQ(user.expiry, "");
  EXPECT_EQ(user.password_hash, "$y$j9T$fake$hash");
  EXPECT_EQ(StoreUsers(store_),
            (std::vector<std::string>{"Ada Caller #0", "Ada Caller #12"}));
  const std::string log = ReadAll(store_ + "/harbex.log");
  EXPECT_NE(log.find("door visit on node 3 by Ada Caller ended; level 30 to "
                     "50, expiry none to " +
                     DatePlusDays(90, "%m-%d-%y") + ", written to " + node_ +
                     "/MODUSER.DAT\n"),
            std::string::npos)
      << log;
}

TEST_F(DoorStore, Door32SysOfCommTypeZeroRunsOnItsSocketWithTheDoorSysMinutes) {
  // BBS software on Linux: comm type 0 whatever the connection, the
  // caller's socket on line 2, the minutes in seconds; its DOOR.SYS beside
  // (in lower case) has them right.
  const std::string drop = node_ + "/DOOR32.SYS";
  std::vector<std::string> lines = Door32Lines(7, 30);
  lines[0] = "0";
  lines[8] = "2700";
  WriteAll(drop, Join(lines));
  std::vector<std::string> door_sys = DoorSysLines("");
  door_sys[9] = "Ada Caller";
  door_sys[18] = "45";
  door_sys[25] = "12";
  WriteAll(node_ + "/door.sys", Join(door_sys));
  {
    DoorRun d;
    d.StartOnSocket({"door", store_, drop, "--socket"}, 7, root_ + "/stdout",
                    root_ + "/stderr");
    ASSERT_TRUE(d.started());
    ASSERT_TRUE(d.Expect("Would you like to continue?"));
    d.HangUp();
    EXPECT_EQ(d.Wait(), 0);
    EXPECT_EQ(ReadAll(root_ + "/stdout"), "") << "the caller is on the socket";
  }
  // The DOOR.SYS decides: none left there ends the call at once.
  door_sys[18] = "0";
  WriteAll(node_ + "/door.sys", Join(door_sys));
  {
    DoorRun d;
    d.StartOnSocket({"door", store_, drop, "--socket"}, 7, root_ + "/stdout",
                    root_ + "/stderr");
    ASSERT_TRUE(d.started());
    ASSERT_TRUE(d.Expect("Your time for this call is up."));
    EXPECT_EQ(d.Wait(), 0);
  }
  // A DOOR.SYS an earlier caller left there is not this caller's.
  door_sys[9] = "Bo Caller";
  door_sys[25] = "14";
  WriteAll(node_ + "/door.sys", Join(door_sys));
  {
    DoorRun d;
    d.StartOnSocket({"door", store_, drop, "--socket"}, 7, root_ + "/stdout",
                    root_ + "/stderr");
    ASSERT_TRUE(d.started());
    ASSERT_TRUE(d.Expect("Would you like to continue?"));
    d.HangUp();
    EXPECT_EQ(d.Wait(), 0);
  }
  const std::string log = ReadAll(store_ + "/harbex.log");
  EXPECT_NE(log.find("the DOOR32.SYS gives 2700 minutes left, the DOOR.SYS "
                     "beside it 45: the DOOR.SYS's are taken\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("by Ada Caller ended (time limit)\n"), std::string::npos)
      << log;
}

TEST_F(DoorStore, CallerKeepsTheHigherLevelTheyCameWith) {
  // A caller at 255 buys an item of level 50: the BBS gets 255 back (the
  // DOOR.SYS's line 15 stays), with the 90 days on the expiry.
  const std::string drop = node_ + "/DOOR.SYS";
  std::vector<std::string> lines = DoorSysLines(DatePlusDays(10, "%m/%d/%y"));
  lines[14] = "255";
  WriteAll(drop, Join(lines));
  {
    DoorRun d;
    d.StartOnTerminal({"door", store_, drop});
    ASSERT_TRUE(d.started());
    BuyGoldMembership(d);
    EXPECT_EQ(d.Wait(), 0);
  }
  lines[24] = DatePlusDays(100, "%m/%d/%y");
  EXPECT_EQ(ReadAll(drop), Join(lines));
  EXPECT_EQ(User("Bo Caller").level, 255);
  std::string log = ReadAll(store_ + "/harbex.log");
  EXPECT_NE(log.find("by Bo Caller ended; level 255 kept (the door set 50), "
                     "expiry " +
                     DatePlusDays(10) + " to " + DatePlusDays(100) +
                     ", written to " + drop + "\n"),
            std::string::npos)
      << log;

  // Two items, levels 50 and 20, for a caller at 100: the door sets the
  // higher one's, the BBS gets 100 back. Beside the DOOR32.SYS a
  // MODUSER.DAT that is a link to another file: replaced, never read.
  const std::string drop32 = node_ + "/DOOR32.SYS";
  WriteAll(drop32, Join(Door32Lines(-1, 100)));
  const std::string other = root_ + "/other";
  WriteAll(other, "SECRET FIRST LINE\r\n");
  fs::create_symlink(other, node_ + "/MODUSER.DAT");
  {
    DoorRun d;
    d.StartOnTerminal({"door", store_, drop32});
    ASSERT_TRUE(d.started());
    ASSERT_NO_FATAL_FAILURE(harbex_test::EnterStore(d));
    ASSERT_NO_FATAL_FAILURE(harbex_test::BuyItem(d, "1", "$25.00"));
    ASSERT_NO_FATAL_FAILURE(harbex_test::BuyItem(d, "6", "$32.25"));
    ASSERT_NO_FATAL_FAILURE(harbex_test::CheckOut(d));
    harbex_test::PayByCheck(d, harbex_test::DemoCheckAnswers());
    ASSERT_NO_FATAL_FAILURE(harbex_test::DeclineReceipt(d));
    EXPECT_EQ(d.Wait(), 0);
  }
  EXPECT_FALSE(fs::is_symlink(node_ + "/MODUSER.DAT"));
  EXPECT_EQ(ReadAll(node_ + "/MODUSER.DAT"),
            Join({"", "100", "", "", "", "", "", MidnightHexPlusDays(90) + " "}));
  EXPECT_EQ(ReadAll(other), "SECRET FIRST LINE\r\n");
  EXPECT_EQ(User("Ada Caller").level, 100);
  log = ReadAll(store_ + "/harbex.log");
  EXPECT_NE(log.find("by Ada Caller ended; level 100 kept (the door set 50), "
                     "expiry none to " +
                     DatePlusDays(90) + ", written to " + node_ +
                     "/MODUSER.DAT (in place of a link, which was not "
                     "followed)\n"),
            std::string::npos)
      << log;
}

TEST_F(DoorStore, DoorConnectsToTheBbsThatListensForIt) {
  // The BBS cannot hand a socket over: -1 on line 2, a port it listens on.
  const std::string drop = node_ + "/DOOR32.SYS";
  const std::string contents = Join(Door32Lines(-1, 30));
  WriteAll(drop, contents);
  DoorRun d;
  d.StartConnectingBack({"door", store_, drop}, root_ + "/stdout",
                        root_ + "/stderr");
  ASSERT_TRUE(d.started());
  BuyGoldMembership(d);
  EXPECT_EQ(d.Wait(), 0);
  // Plain bytes both ways: no telnet command ever came.
  EXPECT_EQ(d.raw().find('\xff'), std::string::npos);
  EXPECT_EQ(ReadAll(root_ + "/stdout"), "") << "the caller is on the port";
  EXPECT_EQ(ReadAll(root_ + "/stderr"), "");
  EXPECT_EQ(ReadAll(drop), contents);
  EXPECT_EQ(ReadAll(node_ + "/MODUSER.DAT"),
            Join({"", "50", "", "", "", "", "", MidnightHexPlusDays(90) + " "}));
  EXPECT_EQ(User("Ada Caller").level, 50);

  // Nobody listening, or no HOST:PORT: refused, nothing written.
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"--connect", "127.0.0.1:1"},
        std::vector<std::string>{"--connect", "bbs.example:23"},
        std::vector<std::string>{"--connect", "127.0.0.1"},
        std::vector<std::string>{"--connect", "127.0.0.1:2", "--stdio"}}) {
    SCOPED_TRACE(options[1]);
    std::vector<std::string> args = {HarbexPath(), "door", store_, drop};
    args.insert(args.end(), options.begin(), options.end());
    const harbex_test::Result r = harbex_test::RunProgram(args, 10);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("connect"), std::string::npos) << r.err;
  }
  EXPECT_EQ(ReadAll(drop), contents);
}

TEST_F(DoorStore, DoorSysTerminalCallerGetsNewLevelAndExpiryInTheFile) {
  // The item's 90 days count on from the expiry the BBS gave, and from
  // today where it gave none or one that is past (Synchronet's 01/01/70 is
  // none).
  struct Case {
    std::string expiry;
    std::string bbs;
    int days;  // from today to the expiry handed back
  };
  const Case cases[] = {
      {DatePlusDays(10, "%m/%d/%y"), "generic", 100},
      {"01/01/70", "synchronet", 90},
      {DatePlusDays(-30, "%m/%d/%y"), "generic", 90},
      {"", "generic", 90},
  };
  const std::string drop = node_ + "/DOOR.SYS";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expiry + " " + c.bbs);
    const std::vector<std::string> lines = DoorSysLines(c.expiry);
    WriteAll(drop, Join(lines));
    DoorRun d;
    d.StartOnTerminal({"door", store_, drop, "--bbs", c.bbs});
    ASSERT_TRUE(d.started());
    BuyGoldMembership(d);
    EXPECT_EQ(d.Wait(), 0);
    // "NG": a plain terminal, never asked, never sent an escape sequence.
    EXPECT_EQ(d.raw().find('\x1b'), std::string::npos);

    // Every other line as it was.
    std::vector<std::string> expected = lines;
    expected[14] = "50";
    expected[24] = DatePlusDays(c.days, "%m/%d/%y");
    EXPECT_EQ(ReadAll(drop), Join(expected));
    EXPECT_FALSE(fs::exists(node_ + "/MODUSER.DAT"));
    EXPECT_EQ(std::distance(fs::directory_iterator(node_), {}), 1)
        << "no temporary file left";
    EXPECT_EQ(User("Bo Caller").level, 50);
  }
}

TEST_F(DoorStore, UpgradeIsHandedBackBeforeTheVisitEnds) {
  // The door is killed on the thank-you screen: the BBS has the new
  // level already.
  const std::string drop = node_ + "/DOOR.SYS";
  std::vector<std::string> lines = DoorSysLines("00/00/00");
  WriteAll(drop, Join(lines));
  DoorRun d;
  d.StartOnTerminal({"door", store_, drop});
  ASSERT_TRUE(d.started());
  PayForGoldMembership(d);
  d.Kill();
  EXPECT_EQ(d.Wait(), 128 + SIGKILL);
  lines[14] = "50";
  lines[24] = DatePlusDays(90, "%m/%d/%y");
  EXPECT_EQ(ReadAll(drop), Join(lines));
}

TEST_F(DoorStore, CallerWhoDropsMidVisitLeavesTheDropFileAsItWas) {
  // On the terminal: the line hangs up during the questionnaire.
  const std::string drop = node_ + "/DOOR.SYS";
  const std::string contents = Join(DoorSysLines("01/31/27"), "\n");
  WriteAll(drop, contents);
  {
    DoorRun d;
    d.StartOnTerminal({"door", store_, drop, "--stdio"});
    ASSERT_TRUE(d.started());
    ASSERT_TRUE(d.Expect("Would you like to continue?"));
    d.Send("\r\r1cy1\rpn");
    ASSERT_TRUE(d.Expect("First Name"));
    d.HangUp();
    EXPECT_EQ(d.Wait(), 0);
  }
  EXPECT_EQ(ReadAll(drop), contents);

  // On the socket: the caller goes at the catalogue.
  const std::string drop32 = node_ + "/DOOR32.SYS";
  const std::string contents32 = Join(Door32Lines(5, 30));
  WriteAll(drop32, contents32);
  {
    DoorRun d;
    d.StartOnSocket({"door", store_, drop32, "--socket"}, 5, root_ + "/stdout",
                    root_ + "/stderr");
    ASSERT_TRUE(d.started());
    ASSERT_TRUE(d.Expect("Would you like to continue?"));
    d.Send("\r\r");
    ASSERT_TRUE(d.Expect("xit"));
    d.HangUp();
    EXPECT_EQ(d.Wait(), 0);
  }
  EXPECT_EQ(ReadAll(drop32), contents32);
  EXPECT_FALSE(fs::exists(node_ + "/MODUSER.DAT"));
  const std::string log = ReadAll(store_ + "/harbex.log");
  EXPECT_NE(log.find("door visit on node 2 by Bo Caller ended (the caller "
                     "hung up)\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("door visit on node 3 by Ada Caller ended (the caller "
                     "hung up)\n"),
            std::string::npos)
      << log;
}

TEST_F(DoorStore, BbsMinutesAndIdlenessEndTheCall) {
  // No minutes left: the caller is told so at the first question.
  const std::string drop = node_ + "/DOOR32.SYS";
  std::vector<std::string> lines = Door32Lines(5, 30);
  lines[8] = "0";
  WriteAll(drop, Join(lines));
  {
    DoorRun d;
    d.StartOnSocket({"door", store_, drop, "--socket"}, 5, root_ + "/stdout",
                    root_ + "/stderr");
    ASSERT_TRUE(d.started());
    ASSERT_TRUE(d.Expect("Your time for this call is up."));
    EXPECT_EQ(d.Wait(), 0);
  }
  // A caller who types nothing is warned, then dropped.
  lines[8] = "45";
  WriteAll(drop, Join(lines));
  {
    DoorRun d;
    d.StartOnSocket({"door", store_, drop, "--socket", "--idle", "2",
                     "--idle-warning", "1"},
                    5, root_ + "/stdout", root_ + "/stderr");
    ASSERT_TRUE(d.started());
    ASSERT_TRUE(d.Expect("Would you like to continue?"));
    ASSERT_TRUE(d.Expect("Are you still there?", 5));
    ASSERT_TRUE(d.Expect("No keys for too long", 5));
    EXPECT_EQ(d.Wait(), 0);
  }
  EXPECT_FALSE(fs::exists(node_ + "/MODUSER.DAT"));
  const std::string log = ReadAll(store_ + "/harbex.log");
  EXPECT_NE(log.find("by Ada Caller ended (time limit)\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find("by Ada Caller ended (idle timeout)\n"), std::string::npos)
      << log;
}

TEST_F(DoorStore, BadDropFilesAreRefusedWithNothingWritten) {
  std::vector<std::string> bad_level = DoorSysLines("01/31/27");
  bad_level[14] = "thirty";
  std::vector<std::string> serial = Door32Lines(5, 30);
  serial[0] = "1";
  std::vector<std::string> ten = Door32Lines(5, 30);
  ten.pop_back();
  struct Case {
    std::string name;  // the drop file's name in the node directory
    std::string contents;
    std::vector<std::string> options;
    std::string message;
  };
  const Case cases[] = {
      {"DOOR32.SYS", "", {}, "DOOR32.SYS: line 1: missing (the file is empty)"},
      {"DOOR32.SYS", Join(ten), {}, "DOOR32.SYS: line 11: missing"},
      {"DOOR.SYS",
       Join(bad_level),
       {},
       "DOOR.SYS: line 15: security level 'thirty' is not a number"},
      {"DOOR32.SYS",
       Join(Door32Lines(5, 256)),
       {},
       "harbex: DOOR32.SYS: line 8: security level 256 is over 255\n"},
      // Whatever line 1 says, line 2 must be an open socket.
      {"DOOR32.SYS",
       Join(serial),
       {"--socket"},
       "DOOR32.SYS: line 2: comm handle 5 is not an open socket"},
      {"DOOR32.SYS",
       Join(Door32Lines(57, 30)),
       {"--socket"},
       "DOOR32.SYS: line 2: comm handle 57 is not an open socket"},
      // Open, but standard input is no socket.
      {"DOOR32.SYS",
       Join(Door32Lines(0, 30)),
       {"--socket"},
       "DOOR32.SYS: line 2: comm handle 0 is not an open socket"},
      {"DOOR.SYS",
       Join(DoorSysLines("")),
       {"--socket"},
       "DOOR.SYS: --socket takes a DOOR32.SYS"},
      {"USERINFO.DAT", "x\n", {}, "a drop file is called DOOR.SYS, DOOR32.SYS"},
      {"DROP.TXT", "x\n", {"--format", "PCBOARD.SYS"},
       "--format PCBOARD.SYS: the kinds are"},
      {"DROP.TXT", "x\n", {"--format", "CHAIN.TXT"},
       "DROP.TXT: line 2: missing (a CHAIN.TXT has 31 lines)"},
      {"DOOR32.SYS",
       Join(Door32Lines(5, 30)),
       {"--stdio", "--socket"},
       "--stdio, --socket and --connect exclude each other"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    fs::remove_all(node_);
    fs::create_directories(node_);
    const std::string drop = node_ + "/" + c.name;
    WriteAll(drop, c.contents);
    std::vector<std::string> args = {"door", store_, drop};
    args.insert(args.end(), c.options.begin(), c.options.end());
    DoorRun d;
    // Standard input stays empty; the socket pair is there, unnamed.
    d.StartOnSocket(args, 60, root_ + "/stdout", root_ + "/stderr");
    ASSERT_TRUE(d.started());
    EXPECT_NE(d.Wait(), 0);
    // The fault's line on standard error; the caller sees nothing.
    const std::string err = ReadAll(root_ + "/stderr");
    EXPECT_EQ(err.rfind("harbex: ", 0), 0u) << err;
    // No folder of the board: some BBS software shows it to the caller.
    EXPECT_EQ(err.find(node_), std::string::npos) << err;
    EXPECT_NE(err.substr(0, err.find('\n') + 1).find(c.message),
              std::string::npos)
        << err;
    EXPECT_EQ(d.raw(), "");
    EXPECT_EQ(ReadAll(drop), c.contents);
    EXPECT_EQ(std::distance(fs::directory_iterator(node_), {}), 1);
    EXPECT_FALSE(fs::exists(store_ + "/harbex.db"));
    EXPECT_FALSE(fs::exists(store_ + "/harbex.log"));
  }
}

}  // namespace
