#include "harbex/session/session.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "gtest/gtest.h"
#include "harbex/connection/fd_connection.h"
#include "host/host_commands.h"

namespace harbex {
namespace {

namespace fs = std::filesystem;

// A session on two pipes: the test types into one and reads the screen
// from the other. Command buffers sit inside guard bytes so a reply that
// runs past its 256 bytes shows.
class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe(keys_), 0);
    ASSERT_EQ(pipe(screen_), 0);
    fcntl(screen_[0], F_SETFL, O_NONBLOCK);
    char pattern[] = "/tmp/harbex_session_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    fs::create_directories(dir_ + "/display");
    connection_ = std::make_unique<FdConnection>(keys_[0], screen_[1]);
    o_.store_dir = dir_;
    o_.display_dir = dir_ + "/display";
    o_.downloads_dir = dir_ + "/downloads";
    o_.log = HostLog(dir_ + "/harbex.log");
    o_.escape_wait_ms = 20;
    Reopen();
  }
  // A fresh session with the options o_.
  void Reopen() {
    s_.reset();
    s_.emplace(o_, *connection_);
  }
  void TearDown() override {
    for (int fd : {keys_[0], keys_[1], screen_[0], screen_[1]}) {
      if (fd >= 0) close(fd);
    }
    fs::remove_all(dir_);
  }

  void Type(const std::string& keys) {
    ASSERT_EQ(write(keys_[1], keys.data(), keys.size()),
              static_cast<ssize_t>(keys.size()));
  }
  void HangUp() {
    close(keys_[1]);
    keys_[1] = -1;
  }

  // Sends a command with `request` in its buffer; returns the reply up to
  // its zero byte.
  std::string Command(uint16_t number, const std::string& request) {
    std::memset(block_, 0xAA, sizeof block_);
    std::memcpy(block_, request.data(), std::min<size_t>(request.size(), 255));
    block_[std::min<size_t>(request.size(), 255)] = '\0';
    s_->HandleCommand(number, block_);
    for (size_t i = kCommandBufferSize; i < sizeof block_; ++i) {
      EXPECT_EQ(static_cast<unsigned char>(block_[i]), 0xAA)
          << "written past the buffer at " << i;
    }
    const char* zero =
        static_cast<const char*>(std::memchr(block_, 0, kCommandBufferSize));
    EXPECT_NE(zero, nullptr) << "reply without its zero byte";
    return zero == nullptr
               ? std::string()
               : std::string(block_, static_cast<size_t>(zero - block_));
  }

  // What the session wrote since the last call.
  std::string Screen() {
    std::string out;
    char chunk[4096];
    ssize_t n;
    while ((n = read(screen_[0], chunk, sizeof chunk)) > 0)
      out.append(chunk, n);
    return out;
  }

  int keys_[2] = {-1, -1};
  int screen_[2] = {-1, -1};
  std::string dir_;
  std::unique_ptr<FdConnection> connection_;
  SessionOptions o_;
  std::optional<Session> s_;
  char block_[320];
};

TEST_F(SessionTest, GetKeyFoldsLowerCaseAndIgnoresOtherKeys) {
  struct Case {
    std::string allowed;
    std::string typed;
    std::string reply;
  };
  const Case cases[] = {
      {"CNPE123456", "xzc", "C"},
      {"CNPE123456", "\x1b[A7 5", "5"},  // cursor key, unlisted digit, blank
      {"ZXKYGA", "\xc3\xa9y", "Y"},      // a UTF-8 letter is not a listed key
      {"yn", "y", "y"},                  // listed as written
      {"Q1", "q", "Q"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    Type(c.typed);
    EXPECT_EQ(Command(host::kCmdGetKey, c.allowed), c.reply);
    EXPECT_EQ(Screen(), c.reply);  // the key is echoed
    // Its line ends before the next output, which here starts a line.
    s_->HandleCommand(host::kCmdPrint, const_cast<char*>("\r"));
    EXPECT_EQ(Screen(), "\r\n");
  }
}

TEST_F(SessionTest, AnEchoedKeyEndsItsLineOnlyWhereTheNextOutputDoesNot) {
  const struct {
    std::string next;
    std::string shown;
  } cases[] = {
      {"Thanks", "\r\nThanks"},  // a line end is added
      {"\rThanks", "\r\nThanks"},
      {"\nThanks", "\r\nThanks"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.next);
    Type("1");
    EXPECT_EQ(Command(host::kCmdGetKey, "12"), "1");
    EXPECT_EQ(Screen(), "1");
    s_->HandleCommand(host::kCmdPrint, const_cast<char*>(c.next.c_str()));
    EXPECT_EQ(Screen(), c.shown);
  }
  // A cleared screen starts at the top: no line end before it.
  Type("2");
  EXPECT_EQ(Command(host::kCmdGetKey, "12"), "2");
  s_->HandleCommand(host::kCmdClearScreen, nullptr);
  EXPECT_EQ(Screen(), "2\x1b[H\x1b[2J");
}

TEST_F(SessionTest, InputLineEditsWithinItsMaximum) {
  struct Case {
    std::string max;
    std::string typed;
    std::string reply;
  };
  const Case cases[] = {
      {"5",
       "AB\x7f"
       "C\r",
       "AC"},
      {"2", "ABCD\r", "AB"},       // extra keys beep and are dropped
      {"9", "\x7f\x08X\b\r", ""},  // backspace on an empty line does nothing
      {"20", "JO\x15MARY\r\n", "MARY"},  // Ctrl-U clears; CR LF is one Enter
      {"0", "ABC\r", ""},
      {"junk", "ABC\r", ""},
      {"999", std::string(300, 'N') + "\r", std::string(255, 'N')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed.substr(0, 20));
    Type(c.typed);
    EXPECT_EQ(Command(host::kCmdInputLine, c.max), c.reply);
    Screen();
  }
  Type("AB\bC\r");
  Command(host::kCmdInputLine, "5");
  EXPECT_EQ(Screen(), "AB\b \bC\r\n");
}

TEST_F(SessionTest, AskYesNoShowsTheDefaultAndTakesYNOrEnter) {
  struct Case {
    std::string request;
    std::string typed;
    std::string reply;
    std::string shown;
  };
  const Case cases[] = {
      {"YGo on?", "\r", "Y", "Go on? (Y/n) Yes"},
      {"NSure?", "\r", "N", "Sure? (y/N) No"},
      {"NSure?", "xy", "Y", "Sure? (y/N) Yes"},
      {"YGo on?", "n", "N", "Go on? (Y/n) No"},
  };
  bool first = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request + " " + c.typed);
    Type(c.typed);
    EXPECT_EQ(Command(host::kCmdAskYesNo, c.request), c.reply);
    // The answer's line ends before the next question.
    EXPECT_EQ(Screen(), (first ? "" : "\r\n") + c.shown);
    first = false;
  }
}

TEST_F(SessionTest, CallerGoneOnceInputEnds) {
  Type("7");
  EXPECT_EQ(Command(host::kCmdCallerGone, ""), "N");
  // The key read ahead by the check is still there.
  EXPECT_EQ(Command(host::kCmdGetKey, "1234567"), "7");
  HangUp();
  EXPECT_EQ(Command(host::kCmdCallerGone, ""), "Y");
  // Afterwards nothing waits: no key, no agreement, an empty line.
  EXPECT_EQ(Command(host::kCmdGetKey, "CNPE"), "");
  EXPECT_EQ(Command(host::kCmdAskYesNo, "YContinue?"), "N");
  EXPECT_EQ(Command(host::kCmdInputLine, "10"), "");
  s_->HandleCommand(host::kCmdPause, nullptr);
}

TEST_F(SessionTest, KeysTypedAheadAreServedBeforeTheEndOfInput) {
  // A whole purchase's keys piped in, then the input closed.
  Type("2Yjohn\r");
  HangUp();
  EXPECT_EQ(Command(host::kCmdCallerGone, ""), "N");
  EXPECT_EQ(Command(host::kCmdGetKey, "123"), "2");
  EXPECT_EQ(Command(host::kCmdCallerGone, ""), "N");
  EXPECT_EQ(Command(host::kCmdAskYesNo, "NSure?"), "Y");
  EXPECT_EQ(Command(host::kCmdInputLine, "10"), "john");
  EXPECT_EQ(Command(host::kCmdCallerGone, ""), "Y");
  EXPECT_EQ(Command(host::kCmdGetKey, "123"), "");
}

TEST_F(SessionTest, CtrlCLeavesLikeAHangUp) {
  // Keys after Ctrl-C are dropped with it.
  Type("\x03" "12");
  EXPECT_EQ(Command(host::kCmdGetKey, "CNPE"), "");
  EXPECT_EQ(Command(host::kCmdCallerGone, ""), "Y");
}

TEST_F(SessionTest, OutputEndsLinesAndConvertsCodePage437) {
  s_->HandleCommand(host::kCmdPrint, const_cast<char*>("A\xdb\r"));
  EXPECT_EQ(Screen(), "A\xe2\x96\x88\r\n");
  o_.raw_cp437 = true;
  Reopen();
  s_->HandleCommand(host::kCmdPrint, const_cast<char*>("A\xdb\r\nB\n"));
  EXPECT_EQ(Screen(), "A\xdb\r\nB\r\n");
  // A plain terminal gets no ESC bytes at all.
  s_->SetPlain(true);
  s_->HandleCommand(host::kCmdPrint, const_cast<char*>("\x1bV\x1b[0m"));
  EXPECT_EQ(Screen(), "V[0m");
}

TEST_F(SessionTest, MacrosExpandToColoursOnlyOnAnsiTerminals) {
  EXPECT_EQ(Command(host::kCmdExpandMacro, "@4@"), "\x1b[1;31m");
  EXPECT_EQ(Command(host::kCmdExpandMacro, "@10@"), "\x1b[0;34m");
  EXPECT_EQ(Command(host::kCmdExpandMacro, "@9@x@8@"), "\x1b[0mx@8@");
  // 85 macros expand to far more than a buffer holds: the reply is cut.
  std::string many;
  for (int i = 0; i < 85; ++i) many += "@1@";
  EXPECT_EQ(Command(host::kCmdExpandMacro, many).size(), 255u);
  s_->SetPlain(true);
  EXPECT_EQ(Command(host::kCmdExpandMacro, "@1@"), "");
  EXPECT_EQ(Command(host::kCmdTerminalMode, ""), "M");
  s_->SetPlain(false);
  EXPECT_EQ(Command(host::kCmdTerminalMode, ""), "A");
}

TEST_F(SessionTest, DisplayFilesAreFoundByBaseNameAndShownRaw) {
  std::ofstream(dir_ + "/display/vndopenc.ans", std::ios::binary)
      << "\x1b[1mHI\xdb\r\n\x1a"
         "SAUCE";
  std::ofstream(dir_ + "/display/VNDOPEN.TXT") << "plain\n";
  std::ofstream(dir_ + "/secret.ans") << "secret";
  Command(host::kCmdShowFile, "VNDOPENC");
  EXPECT_EQ(Screen(), "\x1b[1mHI\xe2\x96\x88\r\n");
  Command(host::kCmdShowFile, "VNDOPEN");
  EXPECT_EQ(Screen(), "plain\r\n");
  for (const char* name :
       {"../secret", "/etc/passwd", "VNDOPEN.TXT", "MISSING", ""}) {
    SCOPED_TRACE(name);
    Command(host::kCmdShowFile, name);
    EXPECT_EQ(Screen(), "");
  }
}

TEST_F(SessionTest, DisplayLinksShowOnlyFilesInsideTheStore) {
  char outside_pattern[] = "/tmp/harbex_outside_XXXXXX";
  ASSERT_NE(mkdtemp(outside_pattern), nullptr);
  const std::string outside = outside_pattern;
  std::ofstream(outside + "/LEAK.TXT") << "outside";
  std::ofstream(dir_ + "/shared.txt") << "inside";
  fs::create_symlink(outside + "/LEAK.TXT", dir_ + "/display/VNDLEAK.TXT");
  fs::create_symlink(dir_ + "/shared.txt", dir_ + "/display/VNDSHARE.TXT");
  Command(host::kCmdShowFile, "VNDLEAK");
  EXPECT_EQ(Screen(), "");
  Command(host::kCmdShowFile, "VNDSHARE");
  EXPECT_EQ(Screen(), "inside");
  // display/ itself a link out of the store.
  fs::remove_all(dir_ + "/display");
  fs::create_symlink(outside, dir_ + "/display");
  Command(host::kCmdShowFile, "LEAK");
  EXPECT_EQ(Screen(), "");
  fs::remove_all(outside);
}

TEST_F(SessionTest, SendFileDeliversStoreFilesIntoDownloads) {
  fs::create_directories(dir_ + "/receipts/1");
  std::ofstream(dir_ + "/receipts/1/VNDRCPT.TXT", std::ios::binary)
      << "line\r\n";
  Command(host::kCmdSendFile, "1~" + dir_ + "/receipts/1/VNDRCPT.TXT");
  Command(host::kCmdSendFile, "6~" + dir_ + "/receipts/1/VNDRCPT.TXT");
  ASSERT_EQ(s_->delivered().size(), 2u);
  EXPECT_EQ(s_->delivered()[0], dir_ + "/downloads/VNDRCPT.TXT");
  EXPECT_EQ(s_->delivered()[1], dir_ + "/downloads/VNDRCPT-2.TXT");
  std::ifstream in(s_->delivered()[1], std::ios::binary);
  std::string copy((std::istreambuf_iterator<char>(in)),
                   std::istreambuf_iterator<char>());
  EXPECT_EQ(copy, "line\r\n");
  EXPECT_NE(Screen().find("Local terminal: no YModem/G transfer; the file is "
                          "saved as:\r\n" +
                          dir_ + "/downloads/VNDRCPT-2.TXT\r\n"),
            std::string::npos);
  // A path too long for the screen keeps its end, on a line of its own.
  o_.downloads_dir = dir_ + "/" + std::string(90, 'd');
  Reopen();
  Command(host::kCmdSendFile, "1~" + dir_ + "/receipts/1/VNDRCPT.TXT");
  const std::string screen = Screen();
  const size_t line = screen.find("saved as:\r\n...");
  ASSERT_NE(line, std::string::npos) << screen;
  const std::string shown = screen.substr(line + 11, screen.find('\r', line + 11) - line - 11);
  EXPECT_EQ(shown.size(), 79u) << shown;
  EXPECT_EQ(shown.substr(shown.size() - 16), "dddd/VNDRCPT.TXT");

  // Nothing outside the store directory leaves the machine.
  char outside[] = "/tmp/harbex_outside_XXXXXX";
  int fd = mkstemp(outside);
  ASSERT_GE(fd, 0);
  close(fd);
  for (const std::string& request :
       {"1~" + std::string(outside),
        "1~" + dir_ + "/../" + fs::path(outside).filename().string(),
        "1~" + dir_ + "/missing", std::string("nonsense")}) {
    SCOPED_TRACE(request);
    Command(host::kCmdSendFile, request);
    EXPECT_EQ(s_->delivered().size(), 1u);  // the long path's only
    EXPECT_NE(Screen().find("The file could not be delivered."),
              std::string::npos);
  }
  fs::remove(outside);
}

TEST_F(SessionTest, ANetworkCallerGetsTheFileOverTheLineAndTheVisitGoesOn) {
  fs::create_directories(dir_ + "/receipts/1");
  const std::string receipt = dir_ + "/receipts/1/VNDRCPT.TXT";
  std::ofstream(receipt, std::ios::binary) << "line\r\n";
  o_.network_transfer = true;
  o_.transfer_stall_ms = 200;
  Reopen();
  // A caller whose terminal never starts its receiver: the transfer ends,
  // the door's next screen follows.
  Command(host::kCmdSendFile, "1~" + receipt);
  EXPECT_TRUE(s_->delivered().empty());
  EXPECT_FALSE(s_->input_ended());
  const std::string screen = Screen();
  EXPECT_NE(screen.find("rz\r"), std::string::npos);  // sz asked for rz
  EXPECT_NE(screen.find("\r\nThe transfer did not complete.\r\n"),
            std::string::npos);
  std::ifstream log_file(dir_ + "/harbex.log");
  const std::string log((std::istreambuf_iterator<char>(log_file)),
                        std::istreambuf_iterator<char>());
  EXPECT_NE(log.find("Zmodem transfer of " + fs::canonical(receipt).string() +
                     " (6 bytes): failed: the caller's receiver sent nothing"),
            std::string::npos)
      << log;
  // A file outside the store is refused as on a local terminal.
  Command(host::kCmdSendFile, "2~/etc/passwd");
  EXPECT_NE(Screen().find("The file could not be delivered."),
            std::string::npos);
  // A caller who hangs up during the transfer ends the visit, silently.
  HangUp();
  Command(host::kCmdSendFile, "5~" + receipt);
  EXPECT_TRUE(s_->input_ended());
  EXPECT_EQ(Screen().find("did not complete"), std::string::npos);
}

TEST_F(SessionTest, UserRecordIsTheSessionsBufferWithItsFields) {
  UserRow user;
  user.name = "Ada";
  user.level = 30;
  user.expiry = "12-20-95";
  s_->FillUserRecord(user);
  std::memset(block_, 0xAA, sizeof block_);
  s_->HandleCommand(host::kCmdUserRecord, block_);
  uintptr_t address = 0;
  for (size_t i = 0; i < sizeof address; ++i) {
    address |= static_cast<uintptr_t>(static_cast<unsigned char>(block_[i]))
               << (8 * i);
  }
  ASSERT_EQ(address, reinterpret_cast<uintptr_t>(s_->user_record().data()));
  uint8_t* record = reinterpret_cast<uint8_t*>(address);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(record + 108), 8), "12-20-95");
  EXPECT_EQ(record[1166], 30);
  // What the door writes there is what the host saves.
  std::memcpy(record + 108, "01-19-96", 8);
  record[1166] = 20;
  UserRow back;
  s_->ReadUserRecord(&back);
  EXPECT_EQ(back.level, 20);
  EXPECT_EQ(back.expiry, "01-19-96");

  user.expiry = "";  // a caller without an expiry date: blanks
  s_->FillUserRecord(user);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&s_->user_record()[108]), 8),
            "        ");
  s_->ReadUserRecord(&back);
  EXPECT_EQ(back.expiry, "");
}

TEST_F(SessionTest, SysopMessageIsStoredWithItsLines) {
  HostDb db;
  std::string error;
  ASSERT_TRUE(OpenHostDb(db, dir_ + "/harbex.db", true, &error)) << error;
  s_->SetDatabase(&db);
  Command(host::kCmdMessageBegin, "VENDORIA~SYSOP~PURCHASE~2~0~Y");
  Command(host::kCmdMessageLine, "The order");
  Command(host::kCmdMessageLine, "Caf\x82");
  s_->HandleCommand(host::kCmdMessageEnd, nullptr);
  s_->HandleCommand(host::kCmdMessageEnd, nullptr);  // no second message
  std::vector<MessageRow> messages;
  ASSERT_TRUE(ListMessages(db, &messages, &error)) << error;
  CloseHostDb(db);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].sender, "VENDORIA");
  EXPECT_EQ(messages[0].recipient, "SYSOP");
  EXPECT_EQ(messages[0].subject, "PURCHASE");
  EXPECT_EQ(messages[0].lines,
            (std::vector<std::string>{"The order", "Caf\xc3\xa9"}));
  EXPECT_EQ(messages[0].sent_at.size(), 19u);
}

// The names a caller types reach the visit's row, as digests, when they
// pick Y at a one-key question: lines with digits never do, a yes/no
// question or another key writes nothing, and the row is written again
// only when a new name came since.
TEST_F(SessionTest, TypedNamesReachTheVisitsRowAtAYPickedAmongKeys) {
  HostDb db;
  std::string error;
  ASSERT_TRUE(OpenHostDb(db, dir_ + "/harbex.db", true, &error)) << error;
  VisitRow row;
  row.caller = "Ann";
  row.way = "local";
  row.salt = 99;
  ASSERT_TRUE(BeginVisit(db, &row, &error)) << error;
  s_->SetDatabase(&db);
  s_->KeepNameDigests(row.id, row.salt);
  const auto stored = [&] {
    std::vector<VisitRow> rows;
    EXPECT_TRUE(ListVisits(db, &rows, &error)) << error;
    return rows.empty() ? std::vector<uint64_t>{} : rows[0].names;
  };
  for (const char* line : {"ann\r", "Smith\r", "12 ELM ST\r", "555012\r"}) {
    Type(line);
    Command(host::kCmdInputLine, "20");
  }
  Type("y");
  Command(host::kCmdAskYesNo, "NJoint?");
  Type("x");
  Command(host::kCmdGetKey, "XYZ");
  EXPECT_TRUE(stored().empty());
  Type("y");
  EXPECT_EQ(Command(host::kCmdGetKey, "ANY"), "Y");
  EXPECT_EQ(stored(), (std::vector<uint64_t>{NameDigest(99, "ANN"),
                                             NameDigest(99, "SMITH")}));
  Type("oak\r");
  Command(host::kCmdInputLine, "20");
  Type("n");
  Command(host::kCmdGetKey, "ANY");
  EXPECT_EQ(stored().size(), 2u);
  Type("y");
  Command(host::kCmdGetKey, "ANY");
  EXPECT_EQ(stored().size(), 3u);
  CloseHostDb(db);
}

TEST(HostDb, UsersAreFoundByNameWithoutRegardToCase) {
  char pattern[] = "/tmp/harbex_db_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  HostDb db;
  std::string error;
  ASSERT_TRUE(OpenHostDb(db, dir + "/h.db", true, &error)) << error;
  EXPECT_EQ(fs::status(dir + "/h.db").permissions() &
                (fs::perms::group_all | fs::perms::others_all),
            fs::perms::none);
  UserRow first;
  ASSERT_TRUE(LoadOrCreateUser(db, "Ada", &first, &error)) << error;
  EXPECT_EQ(first.level, kNewUserLevel);
  EXPECT_EQ(first.expiry, "");
  first.level = 77;
  first.expiry = "05-01-27";
  ASSERT_TRUE(SaveUser(db, &first, &error)) << error;
  UserRow again;
  ASSERT_TRUE(LoadOrCreateUser(db, "ADA", &again, &error)) << error;
  EXPECT_EQ(again.id, first.id);
  EXPECT_EQ(again.name, "Ada");
  EXPECT_EQ(again.level, 77);
  EXPECT_EQ(again.expiry, "05-01-27");
  CloseHostDb(db);

  // A file that is not a database, and a missing one without create.
  std::ofstream(dir + "/junk.db") << std::string(2048, 'j');
  EXPECT_FALSE(OpenHostDb(db, dir + "/junk.db", true, &error));
  EXPECT_NE(error.find("cannot use the host database"), std::string::npos)
      << error;
  EXPECT_FALSE(OpenHostDb(db, dir + "/none.db", false, &error));
  EXPECT_FALSE(fs::exists(dir + "/none.db"));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace harbex
