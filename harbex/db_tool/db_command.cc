// harbex users, messages and nodes: what the host database holds, for the
// sysop's console; harbex passwd: the sysop sets a caller's password;
// harbex sysop add|remove: the sysop's own accounts for harbex console.
#include <CLI/CLI.hpp>

#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "harbex/commands.h"
#include "harbex/common/console.h"
#include "harbex/db/host_db.h"
#include "harbex/db/password_watch.h"
#include "harbex/db/passwords.h"
#include "platform/platform.h"
#include "platform/terminal.h"
#include "store/text.h"

namespace harbex {
namespace {

struct DbOptions {
  std::string store;
  std::string db_path;
  // harbex users: only the callers whose new values a sysop must still
  // give them on the BBS by hand; or the caller whose values were given.
  bool pending = false;
  std::string applied;
};

bool OpenExistingDb(const DbOptions& a, HostDb* db, std::string* error) {
  std::string store;
  if (!FindStore(a.store, &store, error)) return false;
  const std::string path =
      a.db_path.empty() ? store + "/" + kDbFileName : a.db_path;
  if (!platform::FileExists(path)) {
    *error = "no host database " + path + " (it is made by the first visit)";
    return false;
  }
  if (!OpenHostDb(*db, path, /*create=*/false, error)) return false;
  Note(AttachStoreSpool(*db, store));
  return true;
}

// A door caller's BBS and user number as the list shows them ("#21",
// "synchronet#7"); empty for a caller known by name.
std::string BbsUserShown(const UserRow& u) {
  return u.bbs_user > 0 ? Shown(u.bbs) + "#" + std::to_string(u.bbs_user)
                        : std::string();
}

bool SameText(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

int RunUsers(const DbOptions& a) {
  HostDb db;
  std::string error;
  std::vector<UserRow> users;
  if (!OpenExistingDb(a, &db, &error) || !ListUsers(db, &users, &error)) {
    CloseHostDb(db);
    return Fail(error);
  }
  if (!a.applied.empty()) {
    // The caller by name, or by their BBS user number as the list shows
    // it; a name two callers of the store share takes the number.
    std::vector<const UserRow*> matches;
    const bool by_number = a.applied.find('#') != std::string::npos;
    for (const UserRow& u : users) {
      if (by_number ? BbsUserShown(u) == a.applied
                    : SameText(u.name, a.applied)) {
        matches.push_back(&u);
      }
    }
    // Of several of one name, only those with something left by hand.
    if (matches.size() > 1) {
      std::erase_if(matches, [](const UserRow* u) { return u->pending.empty(); });
    }
    if (matches.size() != 1) {
      CloseHostDb(db);
      if (matches.empty()) return Fail("no user " + a.applied);
      std::string which;
      for (const UserRow* u : matches) {
        which += (which.empty() ? "" : ", ") + BbsUserShown(*u);
      }
      return Fail(a.applied + " is more than one caller: give one of " + which);
    }
    const UserRow row = *matches[0];
    const bool ok = SetUserPending(db, row.id, "", &error);
    CloseHostDb(db);
    if (!ok) return Fail(error);
    Out(Shown(row.name) + ": nothing left to apply on the BBS\n");
    return 0;
  }
  CloseHostDb(db);
  // BY HAND: the level and expiry a BBS that does not read its drop file
  // back has still to be given by the sysop.
  // BBS USER: a door caller's BBS and the user number it knows them by.
  std::string out = store::PadRight("NAME", 36) +
                    "LEVEL  EXPIRY    " + store::PadRight("BY HAND", 20) +
                    "BBS USER\n";
  size_t shown = 0;
  for (const UserRow& u : users) {
    if (a.pending && u.pending.empty()) continue;
    ++shown;
    std::string level = std::to_string(u.level);
    const std::string row =
        store::PadRight(Shown(u.name), 36) +
        std::string(5 - std::min<size_t>(5, level.size()), ' ') + level +
        "  " +
        store::PadRight(u.expiry.empty() ? "-" : Shown(u.expiry), 8) + "  " +
        store::PadRight(
            u.pending.empty() ? "" : "yes (" + Shown(u.pending) + ")", 20) +
        BbsUserShown(u);
    out += row.substr(0, row.find_last_not_of(' ') + 1) + "\n";
  }
  if (shown == 0) {
    out += a.pending ? "(nothing to apply by hand)\n" : "(no users yet)\n";
  }
  Out(out);
  return 0;
}

int RunMessages(const DbOptions& a) {
  HostDb db;
  std::string error;
  std::vector<MessageRow> messages;
  if (!OpenExistingDb(a, &db, &error) || !ListMessages(db, &messages, &error)) {
    CloseHostDb(db);
    return Fail(error);
  }
  CloseHostDb(db);
  std::string out;
  for (const MessageRow& m : messages) {
    out += "Message " + std::to_string(m.id) + "  " + Shown(m.sent_at) + "\n";
    if (m.node > 0) out += "  Node: " + std::to_string(m.node) + "\n";
    out += "  From: " + Shown(m.sender) + "  To: " + Shown(m.recipient) +
           "  Subject: " + Shown(m.subject) + "\n";
    for (const std::string& line : m.lines) {
      out += "  | " + Shown(line) + "\n";
    }
    out += "\n";
  }
  if (messages.empty()) out += "(no messages)\n";
  Out(out);
  return 0;
}

int RunNodes(const DbOptions& a) {
  HostDb db;
  std::string error;
  std::vector<NodeRow> nodes;
  if (!OpenExistingDb(a, &db, &error) || !ListNodes(db, &nodes, &error)) {
    CloseHostDb(db);
    return Fail(error);
  }
  CloseHostDb(db);
  std::string out = "NODE  " + store::PadRight("CALLER", 22) +
                    store::PadRight("ADDRESS", 24) +
                    store::PadRight("SINCE", 21) + "ACTIVITY\n";
  for (const NodeRow& n : nodes) {
    std::string number = std::to_string(n.node);
    out += std::string(4 - std::min<size_t>(4, number.size()), ' ') + number +
           "  " + store::PadRight(Shown(n.user), 21) + " " +
           store::PadRight(Shown(n.address), 23) + " " +
           store::PadRight(Shown(n.since), 20) + " " + Shown(n.activity) +
           "\n";
  }
  if (nodes.empty()) out += "(no callers on)\n";
  Out(out);
  return 0;
}

// What a password the sysop sets may be: the web storefront's sign-up
// rule (PasswordSizeFits), and nothing a terminal's login line would take
// as an editing or line-end key.
std::string PasswordFault(const std::string& password) {
  if (!PasswordSizeFits(password.size())) {
    return "a password has " + std::to_string(kMinPassword) + " to " +
           std::to_string(kMaxPassword) + " characters";
  }
  for (unsigned char ch : password) {
    if (ch < 32 || ch == 127) {
      return "a password may not hold control characters";
    }
  }
  return std::string();
}

// Reads one line from standard input, without its line end (LF or CR LF).
// False at the end of input before anything came, or when the line runs
// past `max` bytes (*too_long is then set).
bool ReadSecretLine(size_t max, std::string* line, bool* too_long) {
  line->clear();
  *too_long = false;
  bool any = false;
  for (;;) {
    char ch = 0;
    const int64_t n = platform::ReadInput(0, &ch, 1, -1);
    if (n <= 0) break;
    any = true;
    if (ch == '\n') break;
    if (line->size() >= max) {
      *too_long = true;
      break;
    }
    *line += ch;
  }
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return any && !*too_long;
}

struct PasswdOptions {
  DbOptions db;
  std::string name;
  bool from_stdin = false;
};

// Wipes a password's bytes when it goes.
struct Secret {
  std::string text;
  ~Secret() { explicit_bzero(text.data(), text.size()); }
};

// The new password: one line of standard input with --stdin, else typed
// twice on the terminal without echo.
bool ReadNewPassword(const PasswdOptions& a, const std::string& shown_name,
                     Secret* password, std::string* error) {
  // Longer lines than this are refused whole, not cut.
  constexpr size_t kLineLimit = 1024;
  bool too_long = false;
  if (a.from_stdin) {
    if (!ReadSecretLine(kLineLimit, &password->text, &too_long)) {
      *error = too_long ? "the password line is too long"
                        : "no password on standard input";
      return false;
    }
    return true;
  }
  if (!platform::IsTerminal(0)) {
    *error = "standard input is not a terminal (--stdin reads the password "
             "from it)";
    return false;
  }
  platform::InstallHostSignalHandlers();
  if (!platform::EnterNoEchoMode(0)) {
    *error = "cannot turn off the terminal's echo";
    return false;
  }
  Secret again;
  Out("New password for " + shown_name + ": ");
  const bool first = ReadSecretLine(kLineLimit, &password->text, &too_long);
  Out("\n");
  bool second = false;
  if (first) {
    Out("Type it again: ");
    second = ReadSecretLine(kLineLimit, &again.text, &too_long);
    Out("\n");
  }
  platform::RestoreTerminal();
  if (!first || !second) {
    *error = too_long ? "the password line is too long" : "no password typed";
    return false;
  }
  if (password->text != again.text) {
    *error = "the two passwords differ; nothing changed";
    return false;
  }
  return true;
}

int RunPasswd(const PasswdOptions& a) {
  HostDb db;
  std::string error;
  UserRow user;
  bool found = false;
  if (!OpenExistingDb(a.db, &db, &error) ||
      !FindUser(db, a.name, &user, &found, &error)) {
    CloseHostDb(db);
    return Fail(error);
  }
  if (!found) {
    CloseHostDb(db);
    return Fail("no caller is called " + Shown(a.name) +
                " (harbex users lists them)");
  }
  Secret password;
  if (!ReadNewPassword(a, Shown(user.name), &password, &error)) {
    CloseHostDb(db);
    return Fail(error);
  }
  const std::string fault = PasswordFault(password.text);
  if (!fault.empty()) {
    CloseHostDb(db);
    return Fail(fault + "; nothing changed");
  }
  const std::string hash = HashPassword(password.text);
  if (hash.empty()) {
    CloseHostDb(db);
    return Fail("the password could not be hashed; nothing changed");
  }
  const bool saved = SetUserPassword(db, user.id, hash, &error);
  // The storefronts that run end the caller's sessions once they hear.
  const bool told = saved && NotePasswordChanged(db, &error);
  CloseHostDb(db);
  if (!saved) return Fail("the password could not be stored: " + error);
  Out("The password of " + Shown(user.name) + " is set.\n");
  if (!told) {
    return Fail("a running harbex web keeps the caller's sessions until it "
                "restarts: " + error);
  }
  return 0;
}

// The longest sysop name, in bytes.
constexpr size_t kMaxSysopName = 40;

int RunSysopAdd(const PasswdOptions& a) {
  const std::string& name = a.name;
  if (name.empty() || name.size() > kMaxSysopName ||
      std::any_of(name.begin(), name.end(), [](char ch) {
        return static_cast<unsigned char>(ch) < 32 || ch == 127;
      }) ||
      name.front() == ' ' || name.back() == ' ') {
    return UsageError("a sysop's name has 1 to " +
                      std::to_string(kMaxSysopName) +
                      " characters, no control characters and no blank at "
                      "either end");
  }
  std::string store;
  std::string error;
  if (!FindStore(a.db.store, &store, &error)) return Fail(error);
  Secret password;
  if (!ReadNewPassword(a, Shown(name), &password, &error)) return Fail(error);
  const std::string fault = PasswordFault(password.text);
  if (!fault.empty()) return Fail(fault + "; nothing changed");
  const std::string hash = HashPassword(password.text);
  if (hash.empty()) {
    return Fail("the password could not be hashed; nothing changed");
  }
  HostDb db;
  const std::string path =
      a.db.db_path.empty() ? store + "/" + kDbFileName : a.db.db_path;
  bool added = false;
  const bool ok = OpenHostDb(db, path, /*create=*/true, &error) &&
                  SetSysop(db, name, hash, &added, &error);
  CloseHostDb(db);
  if (!ok) return Fail("the sysop could not be stored: " + error);
  HostLog::OfStore(store, "sysop").Write(
      (added ? "sysop " + name + " added" : "sysop " + name + ": password set"));
  Out(added ? "Sysop " + Shown(name) + " added; harbex console " + a.db.store +
                  " lets them in.\n"
            : "The password of sysop " + Shown(name) + " is set.\n");
  return 0;
}

int RunSysopRemove(const PasswdOptions& a) {
  HostDb db;
  std::string error;
  bool found = false;
  const bool ok = OpenExistingDb(a.db, &db, &error) &&
                  RemoveSysop(db, a.name, &found, &error);
  CloseHostDb(db);
  if (!ok) return Fail(error);
  if (!found) return Fail("no sysop is called " + Shown(a.name));
  std::string store;
  if (FindStore(a.db.store, &store, &error)) {
    HostLog::OfStore(store, "sysop").Write("sysop " + a.name + " removed");
  }
  Out("Sysop " + Shown(a.name) + " removed.\n");
  return 0;
}

CLI::App* AddDbCommand(CLI::App& app, const char* name, const char* help,
                       int (*run)(const DbOptions&), int* status,
                       std::shared_ptr<DbOptions> options =
                           std::make_shared<DbOptions>()) {
  CLI::App* command = app.add_subcommand(name, help);
  command->add_option("STORE", options->store, "the store directory")
      ->required();
  command->add_option("--db", options->db_path,
                      "the host database (default: STORE/harbex.db)");
  command->callback([options, run, status] { *status = run(*options); });
  return command;
}

}  // namespace

void AddDbCommands(CLI::App& app, int* status) {
  auto users_options = std::make_shared<DbOptions>();
  CLI::App* users =
      AddDbCommand(app, "users", "the callers, their levels and expiry dates",
                   RunUsers, status, users_options);
  users->add_flag("--pending", users_options->pending,
                  "only the callers whose new level and expiry the sysop "
                  "must still give them on the BBS by hand");
  users->add_option("--applied", users_options->applied,
                    "NAME (or BBS#NUMBER, as the list shows it): the sysop "
                    "has given this caller's level and expiry on the BBS; "
                    "nothing left by hand")
      ->excludes(users->get_option("--pending"));
  AddDbCommand(app, "messages", "the messages doors left for the sysop",
               RunMessages, status);
  AddDbCommand(app, "nodes",
               "the callers on the server's nodes: caller, address, since "
               "when, what they are doing",
               RunNodes, status);

  auto options = std::make_shared<PasswdOptions>();
  CLI::App* passwd = app.add_subcommand(
      "passwd",
      "set or reset a caller's password (typed twice without echo, or one "
      "line of standard input with --stdin)");
  passwd->add_option("STORE", options->db.store, "the store directory")
      ->required();
  passwd->add_option("NAME", options->name, "the caller's name (any case)")
      ->required();
  passwd->add_flag("--stdin", options->from_stdin,
                   "read the password from standard input, one line");
  passwd->add_option("--db", options->db.db_path,
                     "the host database (default: STORE/harbex.db)");
  passwd->callback([options, status] { *status = RunPasswd(*options); });

  auto sysop_options = std::make_shared<PasswdOptions>();
  CLI::App* sysop = app.add_subcommand(
      "sysop", "the sysop's accounts for harbex console, apart from callers");
  sysop->require_subcommand(1);
  CLI::App* add = sysop->add_subcommand(
      "add",
      "add a sysop, or set a sysop's password (typed twice without echo, or "
      "one line of standard input with --stdin)");
  CLI::App* remove = sysop->add_subcommand("remove", "remove a sysop");
  for (CLI::App* c : {add, remove}) {
    c->add_option("STORE", sysop_options->db.store, "the store directory")
        ->required();
    c->add_option("NAME", sysop_options->name, "the sysop's name (any case)")
        ->required();
    c->add_option("--db", sysop_options->db.db_path,
                  "the host database (default: STORE/harbex.db)");
  }
  add->add_flag("--stdin", sysop_options->from_stdin,
                "read the password from standard input, one line");
  add->callback(
      [sysop_options, status] { *status = RunSysopAdd(*sysop_options); });
  remove->callback(
      [sysop_options, status] { *status = RunSysopRemove(*sysop_options); });
}

}  // namespace harbex
