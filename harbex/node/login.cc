#include "harbex/node/login.h"

#include "harbex/db/passwords.h"
#include "harbex/node/login_limits.h"
#include "harbex/text/charset.h"

namespace harbex {
namespace {

// A password line runs to kMaxPassword; a longer one is cut (the bell says
// so). A caller registering here may choose a password this short.
constexpr size_t kMinTerminalPassword = 4;

bool Say(Connection& c, const std::string& text) { return c.Write(text); }

}  // namespace

std::string NameFault(const std::string& name) {
  if (name.empty()) return "A name is needed.";
  for (unsigned char ch : name) {
    if (ch < 32 || ch == 127) return "A name may not hold control characters.";
  }
  std::optional<std::string> cp437 = Utf8ToCp437(name);
  if (!cp437.has_value()) return "That name holds characters the board cannot show.";
  // C1 controls (U+0080 to U+009F) are not in code page 437 either, so
  // they are refused above.
  if (cp437->size() > kMaxLoginName) {
    return "A name has at most " + std::to_string(kMaxLoginName) +
           " characters.";
  }
  if (cp437->find_first_not_of(' ') == std::string::npos ||
      cp437->front() == ' ' || cp437->back() == ' ') {
    return "A name may not start or end with a blank.";
  }
  return std::string();
}

bool ReadLoginLine(Connection& c, size_t max, bool mask, std::string* line,
                   bool after_key) {
  line->clear();
  bool after_cr = false;
  bool skip_enter = after_key;
  // The echo of what one read brought goes out in one write.
  std::string echo;
  for (int guard = 0; guard < 100000; ++guard) {
    char chunk[64];
    const int64_t n = c.Read(chunk, sizeof chunk, -1);
    if (n < 0) return false;
    for (int64_t i = 0; i < n; ++i) {
      const unsigned char ch = static_cast<unsigned char>(chunk[i]);
      if (ch == '\n' && after_cr) {
        after_cr = false;
        continue;
      }
      after_cr = ch == '\r';
      if (ch != '\r' && ch != '\n' && ch != 0) skip_enter = false;
      if ((ch == '\r' || ch == '\n') && skip_enter) {
        skip_enter = false;
        continue;
      }
      if (ch == '\r' || ch == '\n') {
        Say(c, echo + "\r\n");
        return true;
      }
      if (ch == 8 || ch == 127) {
        if (!line->empty()) {
          // A whole UTF-8 character goes.
          while (!line->empty() &&
                 (static_cast<unsigned char>(line->back()) & 0xc0) == 0x80)
            line->pop_back();
          if (!line->empty()) line->pop_back();
          echo += "\b \b";
        }
      } else if (ch == 21) {
        while (!line->empty()) {
          line->pop_back();
          echo += "\b \b";
        }
      } else if (ch == 3 || ch == 4) {
        if (!echo.empty()) Say(c, echo);
        return false;  // Ctrl-C, Ctrl-D: the caller leaves
      } else if (ch != 0) {
        // Other control characters are kept (and not echoed), so a name
        // that holds one is refused rather than quietly changed.
        if (line->size() < max) {
          *line += static_cast<char>(ch);
          if (ch >= 32) echo += mask ? '*' : static_cast<char>(ch);
        } else {
          echo += '\a';
        }
      }
    }
    if (!echo.empty()) Say(c, echo);
    echo.clear();
  }
  return false;
}

bool ReadYesNo(Connection& c, bool* yes) {
  // One byte a read: what follows the key stays for the next prompt.
  for (int guard = 0; guard < 100000; ++guard) {
    char ch = 0;
    const int64_t n = c.Read(&ch, 1, -1);
    if (n < 0) return false;
    if (n == 0) continue;
    if (ch == 3 || ch == 4) return false;  // Ctrl-C, Ctrl-D: the caller leaves
    if (ch == 'y' || ch == 'Y') {
      *yes = true;
    } else if (ch == 'n' || ch == 'N' || ch == '\r' || ch == '\n') {
      *yes = false;
    } else {
      continue;
    }
    Say(c, *yes ? "Yes\r\n" : "No\r\n");
    return true;
  }
  return false;
}

bool PasswordAccepted(HostDb& db, const std::string& name,
                      const std::string& password, std::string* matched) {
  UserRow row;
  bool found = false;
  std::string error;
  if (!FindUser(db, name, &row, &found, &error)) return false;
  if (!found) return true;
  if (!VerifyPassword(password, row.password_hash)) return false;
  if (matched != nullptr) *matched = row.password_hash;
  return true;
}

namespace {

// Asks for a new caller's password twice; registers the caller. Without
// `first_password` the caller has just answered a one-key question.
LoginResult Register(Connection& c, HostDb& db, const std::string& name,
                     const std::string* first_password, UserRow* user,
                     int* tries) {
  std::string first, second;
  if (first_password != nullptr) {
    first = *first_password;
  } else {
    Say(c, "Choose a password: ");
    if (!ReadLoginLine(c, kMaxPassword, true, &first, /*after_key=*/true)) {
      return LoginResult::kGone;
    }
  }
  Say(c, first_password != nullptr ? "New caller: type your password again: "
                                   : "Type it again: ");
  if (!ReadLoginLine(c, kMaxPassword, true, &second)) return LoginResult::kGone;
  if (first.size() < kMinTerminalPassword || first != second) {
    Say(c, first.size() < kMinTerminalPassword
               ? "A password has at least " +
                     std::to_string(kMinTerminalPassword) + " characters.\r\n"
               : "The two passwords differ.\r\n");
    ++*tries;
    return LoginResult::kFailed;
  }
  const std::string hash = HashPassword(first);
  bool taken = false;
  std::string error;
  if (hash.empty() || !RegisterUser(db, name, hash, user, &taken, &error)) {
    Say(c, "The board cannot register you just now.\r\n");
    ++*tries;
    return LoginResult::kFailed;
  }
  if (taken) {
    Say(c, "Someone took that name a moment ago.\r\n");
    ++*tries;
    return LoginResult::kFailed;
  }
  Say(c, "Welcome, new caller " + name + "!\r\n");
  return LoginResult::kLoggedIn;
}

}  // namespace

LoginResult RunLogin(Connection& c, const HostDbAccess& open_db, bool cp437,
                     UserRow* user, int* tries, const LoginCounter& counter) {
  *tries = 0;
  // Each try that failed since the last look goes to the counter, the
  // wrong password of a known caller with the caller's name.
  int reported = 0;
  std::string wrong_for;
  auto may_go_on = [&] {
    bool go_on = true;
    for (; reported < *tries; ++reported) {
      const std::string account = reported + 1 == *tries ? wrong_for : "";
      if (counter.failed && !counter.failed(account)) go_on = false;
    }
    wrong_for.clear();
    return go_on;
  };
  // The name prompt right after a one-key "no".
  bool after_key = false;
  while (may_go_on() && *tries < kLoginTries) {
    Say(c, "\r\nYour name: ");
    std::string typed;
    if (!ReadLoginLine(c, 4 * kMaxLoginName, false, &typed, after_key))
      return LoginResult::kGone;
    after_key = false;
    const std::string name = cp437 ? Cp437ToUtf8(typed) : typed;
    const std::string fault = NameFault(name);
    if (!fault.empty()) {
      Say(c, fault + "\r\n");
      ++*tries;
      continue;
    }
    UserRow row;
    bool found = false;
    std::string error;
    HostDb* db = open_db();
    if (db == nullptr || !FindUser(*db, name, &row, &found, &error)) {
      Say(c, "The board cannot look you up just now.\r\n");
      return LoginResult::kFailed;
    }
    if (!found) {
      Say(c, "No caller is called " + name + " yet. Register? (y/N) ");
      bool yes = false;
      if (!ReadYesNo(c, &yes)) return LoginResult::kGone;
      if (!yes) {
        after_key = true;
        continue;
      }
      const LoginResult r = Register(c, *db, name, nullptr, user, tries);
      if (r != LoginResult::kFailed) return r;
      continue;
    }
    // An account others have guessed at waits, wherever they called from.
    const int64_t wait =
        counter.account_wait ? counter.account_wait(row.name) : 0;
    if (wait > 0) {
      Say(c, "Too many failed logins as " + name + ": please try again in " +
                 WaitText(wait) + ".\r\n");
      ++*tries;
      continue;
    }
    Say(c, "Password: ");
    std::string password;
    if (!ReadLoginLine(c, kMaxPassword, true, &password))
      return LoginResult::kGone;
    if (!VerifyPassword(password, row.password_hash)) {
      Say(c, "Wrong name or password.\r\n");
      ++*tries;
      wrong_for = row.name;
      continue;
    }
    if (counter.logged_in) counter.logged_in(row.name);
    *user = row;
    return LoginResult::kLoggedIn;
  }
  Say(c, "Too many failed tries. Goodbye.\r\n");
  return LoginResult::kFailed;
}

LoginResult CheckOrRegister(Connection& c, HostDb& db, const std::string& name,
                            const std::string& password, UserRow* user,
                            const LoginCounter& counter,
                            const std::string& verified) {
  const std::string fault = NameFault(name);
  if (!fault.empty()) {
    Say(c, fault + "\r\n");
    if (counter.failed) counter.failed("");
    return LoginResult::kFailed;
  }
  UserRow row;
  bool found = false;
  std::string error;
  if (!FindUser(db, name, &row, &found, &error)) return LoginResult::kFailed;
  if (found) {
    // A hash costs 16 MB and tens of milliseconds: the one the SSH log-in
    // checked is not checked twice, unless the row changed since.
    const bool checked = !verified.empty() && row.password_hash == verified;
    if (!checked && !VerifyPassword(password, row.password_hash)) {
      if (counter.failed) counter.failed(row.name);
      return LoginResult::kFailed;
    }
    if (counter.logged_in) counter.logged_in(row.name);
    *user = row;
    return LoginResult::kLoggedIn;
  }
  int tries = 0;
  const LoginResult r = Register(c, db, name, &password, user, &tries);
  if (tries > 0 && counter.failed) counter.failed("");
  return r;
}

}  // namespace harbex
