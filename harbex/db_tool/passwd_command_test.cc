// harbex passwd as the sysop meets it: the built program setting a
// caller's password from standard input or typed on a terminal.
#include <termios.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "harbex/db/host_db.h"
#include "harbex/db/passwords.h"
#include "harbex/testing/harbex_test_support.h"

namespace {

using harbex_test::HarbexPath;
using harbex_test::RunHarbex;

// The demo store with two callers: Hal, made by a visit on the sysop's
// terminal (no password), and Ann, registered with "old password".
class PasswdTest : public harbex_test::DemoStoreTest {
 protected:
  PasswdTest() : DemoStoreTest("harbex_passwd", 20) {}
  void SetUp() override {
    DemoStoreTest::SetUp();
    if (HasFatalFailure()) return;
    harbex::HostDb db;
    std::string error;
    ASSERT_TRUE(harbex::OpenHostDb(db, store_ + "/harbex.db", true, &error));
    harbex::UserRow row;
    bool taken = false;
    ASSERT_TRUE(harbex::LoadOrCreateUser(db, "Hal", &row, &error));
    ASSERT_TRUE(harbex::RegisterUser(db, "Ann", harbex::HashPassword("old password"),
                                     &row, &taken, &error));
    harbex::CloseHostDb(db);
    ann_hash_ = User("Ann").password_hash;
  }

  // harbex passwd STORE `name` `extra`..., with `input` as standard input.
  harbex_test::Result Passwd(const std::string& name, const std::string& input,
                             const std::vector<std::string>& extra = {"--stdin"}) {
    const std::string file = root_ + "/input";
    harbex_test::WriteAll(file, input);
    std::vector<std::string> args = {"passwd", store_, name};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunHarbex(args, 20, file);
  }

  std::string ann_hash_;
};

TEST_F(PasswdTest, SetsAYescryptHashForACallerWithOrWithoutOne) {
  // A name in any case; the line end (LF or CR LF) is not part of it.
  harbex_test::Result r = Passwd("hal", "hal's new pw\r\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "The password of Hal is set.\n");
  const std::string hash = User("Hal").password_hash;
  EXPECT_EQ(hash.rfind("$y$", 0), 0u) << hash;
  EXPECT_TRUE(harbex::VerifyPassword("hal's new pw", hash));

  r = Passwd("ANN", "ann forgot hers\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(harbex::VerifyPassword("ann forgot hers", User("Ann").password_hash));
  EXPECT_FALSE(harbex::VerifyPassword("old password", User("Ann").password_hash));
}

TEST_F(PasswdTest, PasswordsFromStandardInputWithinTheRulesAreTaken) {
  struct Case {
    std::string input;
    int status;
    std::string message;  // on standard error, for a refusal
  };
  const std::vector<Case> cases = {
      {"8 chars!", 0, ""},
      {std::string(72, 'x') + "\n", 0, ""},
      {"no line end at all", 0, ""},
      {"7 chars\n", 1, "a password has 8 to 72 characters; nothing changed"},
      {std::string(73, 'x') + "\n", 1, "a password has 8 to 72 characters"},
      {std::string(5000, 'x') + "\n", 1, "the password line is too long"},
      {"with\ta tab\n", 1, "may not hold control characters"},
      {"back\bspace\n", 1, "may not hold control characters"},
      {"", 1, "no password on standard input"},
      {"\n", 1, "a password has 8 to 72 characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 40));
    const harbex_test::Result r = Passwd("Ann", c.input);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    const std::string hash = User("Ann").password_hash;
    if (c.status == 0) {
      std::string typed = c.input;
      if (!typed.empty() && typed.back() == '\n') typed.pop_back();
      EXPECT_TRUE(harbex::VerifyPassword(typed, hash));
      ann_hash_ = hash;
    } else {
      EXPECT_EQ(hash, ann_hash_);
    }
  }
}

TEST_F(PasswdTest, RefusesWhatItCannotDoWithOneLine) {
  harbex_test::Result r = Passwd("Nobody", "long enough\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "harbex: no caller is called Nobody (harbex users lists them)\n");
  // Without --stdin the password is typed on a terminal, and a file is
  // not one.
  r = Passwd("Ann", "long enough\n", {});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("standard input is not a terminal"), std::string::npos) << r.err;
  EXPECT_EQ(User("Ann").password_hash, ann_hash_);

  r = RunHarbex({"passwd", root_ + "/no-store", "Ann", "--stdin"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("not found"), std::string::npos) << r.err;
  r = RunHarbex({"passwd", store_, "Ann", "--stdin", "--db", root_ + "/none.db"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("no host database"), std::string::npos) << r.err;
}

// On a terminal: asked twice, nothing echoed, the terminal's settings put
// back on success and on a refusal.
TEST_F(PasswdTest, OnATerminalThePasswordIsTypedTwiceWithoutEcho) {
  {
    harbex_test::ChildCaller t;
    t.StartOnTerminal({HarbexPath(), "passwd", store_, "hal"}, 24, 80);
    ASSERT_TRUE(t.started());
    ASSERT_TRUE(t.Expect("New password for Hal: "));
    t.Send("typed secret\r");
    ASSERT_TRUE(t.Expect("Type it again: "));
    t.Send("typed secret\r");
    ASSERT_TRUE(t.Expect("The password of Hal is set."));
    EXPECT_EQ(t.Wait(), 0);
    EXPECT_EQ(t.raw().find("typed secret"), std::string::npos) << t.raw();
  }
  EXPECT_TRUE(harbex::VerifyPassword("typed secret", User("Hal").password_hash));

  harbex_test::ChildCaller t;
  t.StartOnTerminal({HarbexPath(), "passwd", store_, "Ann"}, 24, 80);
  ASSERT_TRUE(t.started());
  ASSERT_TRUE(t.Expect("New password for Ann: "));
  EXPECT_EQ(t.Settings().c_lflag & ECHO, 0u);
  t.Send("first try\r");
  ASSERT_TRUE(t.Expect("Type it again: "));
  t.Send("second try\r");
  ASSERT_TRUE(t.Expect("harbex: the two passwords differ; nothing changed"));
  EXPECT_NE(t.Settings().c_lflag & ECHO, 0u);
  EXPECT_EQ(t.Wait(), 1);
  EXPECT_EQ(User("Ann").password_hash, ann_hash_);
}

// The console's accounts: apart from the callers, their passwords by the
// same rules.
TEST_F(PasswdTest, SysopsAreAddedAndRemovedApartFromCallers) {
  auto sysop = [&](const std::string& name, harbex::SysopRow* row) {
    harbex::HostDb db;
    std::string error;
    bool found = false;
    EXPECT_TRUE(harbex::OpenHostDb(db, store_ + "/harbex.db", false, &error));
    EXPECT_TRUE(harbex::FindSysop(db, name, row, &found, &error)) << error;
    harbex::CloseHostDb(db);
    return found;
  };
  auto add = [&](const std::string& name, const std::string& input) {
    const std::string file = root_ + "/input";
    harbex_test::WriteAll(file, input);
    return RunHarbex({"sysop", "add", store_, name, "--stdin"}, 20, file);
  };
  harbex_test::Result r = add("Boss", "sysop secret\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Sysop Boss added; harbex console " + store_ + " lets them in.\n");
  harbex::SysopRow row;
  ASSERT_TRUE(sysop("boss", &row));
  EXPECT_TRUE(harbex::VerifyPassword("sysop secret", row.password_hash));
  r = add("BOSS", "another secret\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "The password of sysop BOSS is set.\n");
  ASSERT_TRUE(sysop("Boss", &row));
  EXPECT_TRUE(harbex::VerifyPassword("another secret", row.password_hash));
  // A caller's account makes no sysop, and a sysop no caller.
  EXPECT_FALSE(sysop("Ann", &row));
  EXPECT_EQ(RunHarbex({"passwd", store_, "Boss", "--stdin"}).status, 1);

  const struct {
    std::string name, input;
    int status;
    std::string message;
  } refused[] = {
      {"Boss", "short\n", 1, "a password has 8 to 72 characters; nothing changed"},
      {"", "long enough\n", 2, "a sysop's name has 1 to 40 characters"},
      {" Boss", "long enough\n", 2, "no blank at either end"},
      {"Bo\x1bss", "long enough\n", 2, "no control characters"},
      {std::string(41, 'b'), "long enough\n", 2, "1 to 40 characters"},
  };
  for (const auto& c : refused) {
    r = add(c.name, c.input);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  ASSERT_TRUE(sysop("Boss", &row));
  EXPECT_TRUE(harbex::VerifyPassword("another secret", row.password_hash));

  r = RunHarbex({"sysop", "remove", store_, "boss"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(sysop("Boss", &row));
  r = RunHarbex({"sysop", "remove", store_, "Boss"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "harbex: no sysop is called Boss\n");
  const std::string log = harbex_test::ReadAll(store_ + "/harbex.log");
  EXPECT_NE(log.find("sysop: sysop Boss added\n"), std::string::npos) << log;
  EXPECT_NE(log.find("sysop: sysop boss removed\n"), std::string::npos) << log;
}

}  // namespace
