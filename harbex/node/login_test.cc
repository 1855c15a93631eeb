#include "harbex/node/login.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "harbex/connection/fd_connection.h"
#include "harbex/db/passwords.h"
#include "harbex/testing/harbex_test_support.h"

namespace harbex {
namespace {

// A caller who types the given lines, one a read, and hangs up after the
// last. `when_asked`, once `prompt` is shown, runs before the caller
// answers it: what happens on another node meanwhile.
class ScriptedCaller : public Connection {
 public:
  explicit ScriptedCaller(std::vector<std::string> lines)
      : lines_(lines.begin(), lines.end()) {}

  int64_t Read(char* buffer, size_t size, int) override {
    if (when_asked && screen.find(prompt) != std::string::npos) {
      std::function<void()> meanwhile = std::move(when_asked);
      when_asked = nullptr;
      meanwhile();
    }
    if (lines_.empty()) return kGone;
    std::string line = lines_.front() + "\r";
    lines_.pop_front();
    line.resize(std::min(line.size(), size));
    line.copy(buffer, line.size());
    return static_cast<int64_t>(line.size());
  }
  bool Write(std::string_view bytes) override {
    screen.append(bytes);
    return true;
  }

  std::string screen;
  std::string prompt;
  std::function<void()> when_asked;

 private:
  std::deque<std::string> lines_;
};

class LoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = harbex_test::MakeTempDir("harbex_login");
    ASSERT_FALSE(dir_.empty());
    std::string error;
    // Two nodes: a connection to the database each.
    ASSERT_TRUE(OpenHostDb(first_db_, dir_ + "/harbex.db", true, &error))
        << error;
    ASSERT_TRUE(OpenHostDb(second_db_, dir_ + "/harbex.db", false, &error))
        << error;
  }
  void TearDown() override {
    CloseHostDb(first_db_);
    CloseHostDb(second_db_);
    std::filesystem::remove_all(dir_);
  }

  std::string dir_;
  HostDb first_db_, second_db_;
};

// Two callers register the same new name at once: the one whose password
// is stored first has the account; the other is told the name was just
// taken and chooses another.
TEST_F(LoginTest, TheSecondOfTwoCallersRegisteringOneNameChoosesAnother) {
  ScriptedCaller first({"Zed", "y", "first-secret", "first-secret"});
  ScriptedCaller second(
      {"Zed", "y", "second-secret", "second-secret", "Zoe", "y", "zoe-secret",
       "zoe-secret"});
  UserRow first_user, second_user;
  int first_tries = 0, second_tries = 0;
  LoginResult first_result = LoginResult::kGone;
  // Both saw the name free; the first caller's registration ends while
  // the second types the password again.
  second.prompt = "Type it again: ";
  second.when_asked = [&] {
    first_result =
        RunLogin(first, [this] { return &first_db_; }, false, &first_user,
                 &first_tries);
  };
  const LoginResult second_result =
      RunLogin(second, [this] { return &second_db_; }, false, &second_user,
               &second_tries);

  EXPECT_EQ(first_result, LoginResult::kLoggedIn) << first.screen;
  EXPECT_EQ(first_user.name, "Zed");
  EXPECT_NE(second.screen.find("Someone took that name a moment ago.\r\n"
                               "\r\nYour name: "),
            std::string::npos)
      << second.screen;
  EXPECT_EQ(second_result, LoginResult::kLoggedIn) << second.screen;
  EXPECT_EQ(second_user.name, "Zoe");
  EXPECT_EQ(second_tries, 1);

  std::vector<UserRow> users;
  std::string error;
  ASSERT_TRUE(ListUsers(first_db_, &users, &error)) << error;
  EXPECT_EQ(users.size(), 2u);  // Zed and Zoe
  UserRow zed;
  bool found = false;
  ASSERT_TRUE(FindUser(first_db_, "Zed", &zed, &found, &error)) << error;
  ASSERT_TRUE(found);
  EXPECT_EQ(zed.id, first_user.id);
  EXPECT_TRUE(VerifyPassword("first-secret", zed.password_hash));
  EXPECT_FALSE(VerifyPassword("second-secret", zed.password_hash));
}

// An SSH caller's password, checked once by the log-in, is not hashed
// again for the session; a row whose password changed in between is
// checked again, and a wrong password there fails.
TEST_F(LoginTest, AnSshCallersCheckedPasswordIsNotHashedAgain) {
  UserRow row;
  bool taken = false;
  std::string error;
  ASSERT_TRUE(RegisterUser(first_db_, "Ssh Sam", HashPassword("sam-secret"),
                           &row, &taken, &error)) << error;
  std::string matched;
  ASSERT_TRUE(PasswordAccepted(first_db_, "Ssh Sam", "sam-secret", &matched));
  EXPECT_EQ(matched, row.password_hash);
  EXPECT_FALSE(PasswordAccepted(first_db_, "Ssh Sam", "wrong-secret"));

  ScriptedCaller c({});
  UserRow user;
  int fails = 0;
  LoginCounter failed;
  failed.failed = [&fails](const std::string&) {
    ++fails;
    return true;  // the call goes on
  };
  // The hash the log-in matched stands for the password: none is computed
  // (so not even the password itself is looked at again).
  EXPECT_EQ(CheckOrRegister(c, first_db_, "Ssh Sam", "", &user, failed,
                            matched),
            LoginResult::kLoggedIn);
  EXPECT_EQ(user.id, row.id);
  // The sysop set a new password between the log-in and the session.
  ASSERT_TRUE(SetUserPassword(first_db_, row.id, HashPassword("new-secret"),
                              &error)) << error;
  EXPECT_EQ(CheckOrRegister(c, first_db_, "Ssh Sam", "sam-secret", &user,
                            failed, matched),
            LoginResult::kFailed);
  EXPECT_EQ(fails, 1);
}

// A caller whose keys arrive in the pieces given (a piece a read, as much
// of it as the read takes) and who hangs up after the last.
class KeysCaller : public Connection {
 public:
  explicit KeysCaller(std::vector<std::string> pieces)
      : pieces_(pieces.begin(), pieces.end()) {}
  int64_t Read(char* buffer, size_t size, int) override {
    if (pieces_.empty()) return kGone;
    std::string& piece = pieces_.front();
    const size_t n = std::min(piece.size(), size);
    piece.copy(buffer, n);
    piece.erase(0, n);
    if (piece.empty()) pieces_.pop_front();
    return static_cast<int64_t>(n);
  }
  bool Write(std::string_view bytes) override {
    screen.append(bytes);
    return true;
  }
  std::string screen;

 private:
  std::deque<std::string> pieces_;
};

// "Register? (y/N)" takes one key, as the door's questions do: no Enter
// after it, and one that comes anyway (with the key, or after it) is no
// answer to the next prompt.
TEST_F(LoginTest, RegisterQuestionTakesOneKey) {
  struct Case {
    std::vector<std::string> keys;
    LoginResult result;
    std::string name;  // registered; empty: none
    std::string answers;  // the echoed answers, in order
  };
  const Case cases[] = {
      {{"Ann\r", "y", "secret1\r", "secret1\r"}, LoginResult::kLoggedIn, "Ann",
       "Yes"},
      {{"Ann\r", "Y\r", "secret1\r", "secret1\r"}, LoginResult::kLoggedIn,
       "Ann", "Yes"},
      {{"Ann\r", "y", "\r\n", "secret1\r", "secret1\r"},
       LoginResult::kLoggedIn, "Ann", "Yes"},
      // Other keys are passed over.
      {{"Ann\r", "x7 ", "y", "secret1\r", "secret1\r"}, LoginResult::kLoggedIn,
       "Ann", "Yes"},
      // No (n, or Enter): the name again, no failed try; an Enter after the
      // n is no empty name.
      {{"Ann\r", "n\r", "Bob\r", "y", "secret2\r", "secret2\r"},
       LoginResult::kLoggedIn, "Bob", "NoYes"},
      {{"Ann\r", "\r", "Bob\r", "y", "secret2\r", "secret2\r"},
       LoginResult::kLoggedIn, "Bob", "NoYes"},
      {{"Ann\r", "\x03"}, LoginResult::kGone, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.keys));
    std::filesystem::remove(dir_ + "/one.db");
    HostDb db;
    std::string error;
    ASSERT_TRUE(OpenHostDb(db, dir_ + "/one.db", true, &error)) << error;
    KeysCaller caller(c.keys);
    UserRow user;
    int tries = -1;
    EXPECT_EQ(RunLogin(caller, [&db] { return &db; }, false, &user, &tries),
              c.result)
        << caller.screen;
    EXPECT_EQ(tries, 0) << caller.screen;
    EXPECT_EQ(user.name, c.name);
    std::string answers;
    for (size_t at = 0;
         (at = caller.screen.find("Register? (y/N) ", at)) != std::string::npos;) {
      at += 16;
      answers += caller.screen.substr(at, caller.screen.find('\r', at) - at);
    }
    EXPECT_EQ(answers, c.answers) << caller.screen;
    CloseHostDb(db);
  }
}

// A connection that counts its writes.
class CountingConnection : public FdConnection {
 public:
  using FdConnection::FdConnection;
  bool Write(std::string_view bytes) override {
    ++writes;
    return FdConnection::Write(bytes);
  }
  int writes = 0;
};

// Keys that arrive in one piece are echoed (or edited) in one write, with
// the bytes a caller's terminal has always seen.
TEST(ReadLoginLineTest, EchoesWhatOneReadBroughtInOneWrite) {
  struct Case {
    const char* typed;
    size_t max;
    bool mask;
    bool ok;
    const char* line;
    const char* echo;
  };
  const Case cases[] = {
      {"Ada\r", 35, false, true, "Ada", "Ada\r\n"},
      {"Adx\bb\r\n", 35, false, true, "Adb", "Adx\b \bb\r\n"},
      {"pw\x7f" "ss\r", 72, true, true, "pss", "**\b \b**\r\n"},
      {"ab\x15" "c\r", 35, false, true, "c", "ab\b \b\b \bc\r\n"},
      {"abcd\r", 3, false, true, "abc", "abc\a\r\n"},
      {"E\x1bve\r", 35, false, true, "E\x1bve", "Eve\r\n"},
      {"no\x03", 35, false, false, "no", "no"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.typed);
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    const std::string typed = k.typed;
    ASSERT_EQ(write(fds[1], typed.data(), typed.size()),
              static_cast<ssize_t>(typed.size()));
    CountingConnection c(fds[0], fds[0]);
    std::string line;
    EXPECT_EQ(ReadLoginLine(c, k.max, k.mask, &line), k.ok);
    EXPECT_EQ(line, k.line);
    EXPECT_EQ(c.writes, 1);
    std::string echo(256, '\0');
    struct pollfd p = {fds[1], POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 1000), 1);
    echo.resize(static_cast<size_t>(read(fds[1], echo.data(), echo.size())));
    EXPECT_EQ(echo, k.echo);
    close(fds[0]);
    close(fds[1]);
  }
}

}  // namespace
}  // namespace harbex
