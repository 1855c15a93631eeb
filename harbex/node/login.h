// A caller's login on a network node: a name and a password; a caller the
// user base does not know registers by giving the password twice.
// Passwords are kept only as yescrypt hashes (harbex/db/passwords.h).
#ifndef VENDORIA_HARBEX_NODE_LOGIN_H_
#define VENDORIA_HARBEX_NODE_LOGIN_H_

#include <functional>
#include <string>

#include "harbex/connection/connection.h"
#include "harbex/db/host_db.h"

namespace harbex {

// Failed tries after which the connection ends.
constexpr int kLoginTries = 5;
// The longest name a caller may take: what the door's user record holds.
constexpr size_t kMaxLoginName = 35;

// Why a name cannot be a caller's name, or empty when it can: 1 to 35
// characters of valid UTF-8 that code page 437 can show, without control
// characters, not only blanks.
std::string NameFault(const std::string& utf8_name);

enum class LoginResult { kLoggedIn, kFailed, kGone };

// Whoever counts failed logins across calls (the board's server, for the
// caller's address and for each account). Without it only the call's own
// tries count.
struct LoginCounter {
  // Hears of each failed try as it happens; `account` is the known caller
  // whose password was wrong (empty for a refused name, registration or
  // an account that waits). False ends the login as the last try does.
  std::function<bool(const std::string& account)> failed;
  // Seconds the known caller `account` must still wait before a password
  // is checked for them (0: none).
  std::function<int64_t(const std::string& account)> account_wait;
  // The known caller `account` gave the right password.
  std::function<void(const std::string& account)> logged_in;
};

// The host database for the login: opened when the first name has been
// typed, not before the prompt. Null when it cannot be opened.
using HostDbAccess = std::function<HostDb*()>;

// Runs the dialogue on `c`. `cp437`: the caller's terminal sends code
// page 437 bytes (they are converted to UTF-8). *user gets the caller's
// row. *tries counts the failed tries.
LoginResult RunLogin(Connection& c, const HostDbAccess& db, bool cp437,
                     UserRow* user, int* tries,
                     const LoginCounter& counter = {});

// For a caller whose name and password came with the connection (SSH):
// checks the password of a known caller, or, for a new name, asks for the
// password once more on the connection and registers the caller. A
// refused name or registration is a failed try for `counter`. `verified`
// (when not empty) is the stored hash the password was already found to
// match (PasswordAccepted): while the caller's row still holds it, the
// password is not hashed again.
LoginResult CheckOrRegister(Connection& c, HostDb& db, const std::string& name,
                            const std::string& password, UserRow* user,
                            const LoginCounter& counter = {},
                            const std::string& verified = std::string());

// True when `password` is the password of a known caller `name` (then
// *matched, when given, gets the stored hash it matched), or `name` is not
// known (a new caller, who registers after).
bool PasswordAccepted(HostDb& db, const std::string& name,
                      const std::string& password,
                      std::string* matched = nullptr);

// Reads one line from the caller: printable characters (echoed, or as
// '*' with `mask`), backspace and Ctrl-U edit, Enter ends it; at most
// `max` bytes. With `after_key`, an Enter before anything is typed is
// passed over: the one a caller types, or a client sends, after a one-key
// answer. False when the caller is gone.
bool ReadLoginLine(Connection& c, size_t max, bool mask, std::string* line,
                   bool after_key = false);

// Reads a yes/no answer of one key, as the door's own questions take it:
// y or Y is yes; n, N and Enter are no; other keys are passed over. The
// answer is echoed as "Yes" or "No". False when the caller is gone.
bool ReadYesNo(Connection& c, bool* yes);

}  // namespace harbex

#endif  // VENDORIA_HARBEX_NODE_LOGIN_H_
