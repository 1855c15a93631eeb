#include "harbex/cli.h"

#include <charconv>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bank/routing_scramble.h"
#include "door/vndra.h"
#include "harbex/charset.h"
#include "harbex/host_db.h"
#include "harbex/session.h"
#include "harbex/store_setup.h"
#include "host/host_commands.h"
#include "platform/host_files.h"
#include "platform/library.h"
#include "platform/platform.h"
#include "platform/terminal.h"
#include "platform/winmsg.h"
#include "store/records.h"
#include "store/text.h"

namespace harbex {
namespace {

constexpr char kDoorFileName[] = "libvndra.so";
constexpr char kDbFileName[] = "harbex.db";
constexpr char kLogFileName[] = "harbex.log";
constexpr char kDisplayFolder[] = "display";
constexpr char kDownloadsFolder[] = "downloads";
constexpr char kDefaultUser[] = "GUEST";
constexpr int kAnsiCheckMs = 500;

constexpr char kUsage[] =
    "usage: harbex local STORE [--user NAME] [--plain|--ansi] [--cp437] "
    "[--db FILE] [--downloads DIR]\n"
    "       harbex gui STORE [--user NAME] [--db FILE] [--downloads DIR] "
    "[--cp437] [--close-value N]\n"
    "       harbex users STORE [--db FILE]\n"
    "       harbex messages STORE [--db FILE]\n"
    "       harbex store check FILE\n"
    "       harbex store build FILE DIR\n"
    "       harbex store print DIR\n"
    "       harbex store install DIR [--from FILE] [--display FOLDER] "
    "[--door FILE]\n";

int Fail(const std::string& what) {
  platform::RestoreTerminal();
  std::fprintf(stderr, "harbex: %s\n", what.c_str());
  return 1;
}

int UsageError(const std::string& what) {
  std::fprintf(stderr, "harbex: %s\n%s", what.c_str(), kUsage);
  return 2;
}

void Out(const std::string& text) {
  platform::WriteAll(1, text.data(), text.size());
}

// A command line: words, and options of the form --name [value].
struct Args {
  std::vector<std::string> words;
  std::map<std::string, std::string> values;
  std::set<std::string> flags;
};

// `with_value` and `flags` name the options the command takes. On a fault
// sets *error.
Args ParseArgs(int argc, char** argv, int first,
               const std::set<std::string>& with_value,
               const std::set<std::string>& flags, std::string* error) {
  Args args;
  for (int i = first; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--", 0) != 0) {
      args.words.push_back(a);
    } else if (with_value.count(a) != 0) {
      if (i + 1 >= argc) {
        *error = a + " needs a value";
        return args;
      }
      args.values[a] = argv[++i];
    } else if (flags.count(a) != 0) {
      args.flags.insert(a);
    } else {
      *error = "unknown option " + a;
      return args;
    }
  }
  return args;
}

std::string Value(const Args& a, const std::string& name,
                  const std::string& fallback) {
  auto it = a.values.find(name);
  return it == a.values.end() ? fallback : it->second;
}

// A store directory that exists; its real path, or an error.
bool FindStore(const std::string& dir, std::string* real, std::string* error) {
  *real = platform::RealPath(dir);
  if (real->empty() || !platform::DirectoryExists(*real)) {
    *error = "store directory " + dir + " not found";
    return false;
  }
  return true;
}

// The door of a store, loaded.
struct LoadedDoor {
  platform::Library library = nullptr;
  ~LoadedDoor() { platform::CloseLibrary(library); }
};

bool LoadDoor(const std::string& store, LoadedDoor* door, std::string* error) {
  const std::string path = store + "/" + kDoorFileName;
  if (!platform::FileExists(path)) {
    *error = "no door in " + store + " (" + kDoorFileName +
             " is missing; see harbex store install)";
    return false;
  }
  std::string reason;
  door->library = platform::OpenLibrary(path, &reason);
  if (door->library == nullptr) {
    *error = "cannot load the door " + path + ": " + reason;
    return false;
  }
  return true;
}

template <typename Fn>
bool DoorExport(const LoadedDoor& door, const char* name, Fn* out,
                std::string* error) {
  *out = reinterpret_cast<Fn>(platform::LibrarySymbol(door.library, name));
  if (*out == nullptr) {
    *error = std::string("the door has no export ") + name;
    return false;
  }
  return true;
}

// What a visit (text or graphical) needs around the door.
struct Visit {
  std::string store;
  HostDb db;
  UserRow user;
  LoadedDoor door;
  Session session;
  ~Visit() { CloseHostDb(db); }
};

bool PrepareVisit(const Args& a, Visit* v, std::string* error) {
  if (a.words.size() != 1) {
    *error = "name one store directory";
    return false;
  }
  const std::string user = Value(a, "--user", kDefaultUser);
  if (user.empty() || user.size() > kUserNameWidth - 1) {
    *error = "a user name has 1 to " + std::to_string(kUserNameWidth - 1) +
             " characters";
    return false;
  }
  // The door would fall back on its built-in key and scramble this store's
  // routing numbers with another key than the sysop chose.
  bool key_invalid = false;
  bank::ActiveRoutingKey(&key_invalid);
  if (key_invalid) {
    *error = std::string("the setting ") + bank::kRoutingKeySetting +
             " is not a valid routing key (ten map digits, \":\", nine "
             "position digits)";
    return false;
  }
  if (!FindStore(a.words[0], &v->store, error)) return false;
  // The door first: a directory that holds no store gets no database.
  if (!LoadDoor(v->store, &v->door, error)) return false;
  const std::string db_path = Value(a, "--db", v->store + "/" + kDbFileName);
  if (!OpenHostDb(v->db, db_path, /*create=*/true, error)) return false;
  if (!LoadOrCreateUser(v->db, user, &v->user, error)) {
    *error = "cannot load user " + user + ": " + *error;
    return false;
  }

  SessionOptions& o = v->session.options;
  o.store_dir = v->store;
  o.display_dir = v->store + "/" + kDisplayFolder;
  o.downloads_dir = Value(a, "--downloads", v->store + "/" + kDownloadsFolder);
  o.log_path = v->store + "/" + kLogFileName;
  o.raw_cp437 = a.flags.count("--cp437") != 0;
  v->session.db = &v->db;
  FillUserRecord(v->session, v->user);
  return true;
}

// Saves the user record the door may have changed.
int FinishVisit(Visit* v) {
  ReadUserRecord(v->session, &v->user);
  std::string error;
  if (!SaveUser(v->db, v->user, &error)) {
    return Fail("cannot save user " + v->user.name + ": " + error);
  }
  Log(v->session, "visit by " + v->user.name + " ended");
  return 0;
}

int RunLocal(const Args& a) {
  if (a.flags.count("--plain") != 0 && a.flags.count("--ansi") != 0) {
    return UsageError("--plain and --ansi exclude each other");
  }
  Visit v;
  std::string error;
  if (!PrepareVisit(a, &v, &error)) return Fail(error);
  void (*main_export)(HostWindow) = nullptr;
  if (!DoorExport(v.door, "HARBEX_MAIN", &main_export, &error)) {
    return Fail(error);
  }

  platform::InstallHostSignalHandlers();
  const bool tty = platform::IsTerminal(0);
  if (tty && !platform::EnterRawMode(0)) {
    return Fail("cannot put the terminal into raw mode");
  }
  Session& s = v.session;
  if (a.flags.count("--plain") != 0) {
    s.options.plain = true;
  } else if (a.flags.count("--ansi") != 0) {
    s.options.plain = false;
  } else {
    // Only a terminal that answers the cursor-position request takes ANSI.
    s.options.plain =
        !(tty && platform::IsTerminal(1) && DetectAnsi(s, kAnsiCheckMs));
  }

  const HostWindow window = WinMsgCreateWindow(SessionWindowProc, &s);
  if (window == 0) return Fail("cannot create the host window");
  Log(s, "visit by " + v.user.name + " begins (" +
             (s.options.plain ? "plain" : "ANSI") + " terminal)");
  main_export(window);
  WinMsgPosted posted;
  while (WinMsgTakePosted(window, &posted) == 1) {
  }
  WinMsgDestroyWindow(window);
  platform::RestoreTerminal();

  const int status = FinishVisit(&v);
  if (status == 0) {
    Out("\r\nVisit ended. " + v.user.name + ": level " +
        std::to_string(v.user.level) + ", expiry " +
        (v.user.expiry.empty() ? "none" : v.user.expiry) + ".\n");
  }
  return status;
}

// Reads standard input to its end, line by line.
bool NextInputLine(std::string* pending, bool* ended, std::string* line) {
  for (;;) {
    size_t nl = pending->find('\n');
    if (nl != std::string::npos) {
      *line = pending->substr(0, nl);
      pending->erase(0, nl + 1);
      if (!line->empty() && line->back() == '\r') line->pop_back();
      return true;
    }
    if (*ended) {
      if (pending->empty()) return false;
      *line = *pending;
      pending->clear();
      return true;
    }
    char chunk[4096];
    int64_t n = platform::ReadInput(0, chunk, sizeof chunk, -1);
    if (n <= 0) {
      *ended = true;
    } else {
      pending->append(chunk, static_cast<size_t>(n));
    }
  }
}

int RunGui(const Args& a) {
  int close_value = 0;
  const std::string cv = Value(a, "--close-value", "0");
  auto [end, ec] =
      std::from_chars(cv.data(), cv.data() + cv.size(), close_value);
  if (ec != std::errc() || end != cv.data() + cv.size() || close_value < 0 ||
      close_value > 65535) {
    return UsageError("--close-value takes a number from 0 to 65535");
  }
  Visit v;
  std::string error;
  if (!PrepareVisit(a, &v, &error)) return Fail(error);
  decltype(&HARBEX_DLLGUI) dllgui = nullptr;
  decltype(&HARBEX_FRAME) frame = nullptr;
  decltype(&HARBEX_END) end_export = nullptr;
  if (!DoorExport(v.door, "HARBEX_DLLGUI", &dllgui, &error) ||
      !DoorExport(v.door, "HARBEX_FRAME", &frame, &error) ||
      !DoorExport(v.door, "HARBEX_END", &end_export, &error)) {
    return Fail(error);
  }
  platform::InstallHostSignalHandlers();
  Session& s = v.session;
  s.options.gui = true;
  s.options.plain = true;
  s.input_ended = true;  // the graphical client has no keys
  s.options.input_fd = -1;

  const HostWindow window = WinMsgCreateWindow(SessionWindowProc, &s);
  if (window == 0) return Fail("cannot create the host window");
  Log(s, "graphical visit by " + v.user.name + " begins");
  int32_t start_id = 0;
  int32_t close_id = 0;
  dllgui(window, &start_id, &close_id, 0);
  Out("start " + std::to_string(start_id) + " " + std::to_string(close_id) +
      "\n");

  std::string pending;
  std::string line;
  bool ended = false;
  bool closed = false;
  int line_number = 0;
  std::string fault;
  while (!closed && fault.empty() && NextInputLine(&pending, &ended, &line)) {
    ++line_number;
    if (line.empty() || line[0] == '#') continue;
    const size_t semi = line.find(';');
    const std::string id_text = line.substr(0, semi);
    int32_t id = 0;
    auto [id_end, id_ec] =
        std::from_chars(id_text.data(), id_text.data() + id_text.size(), id);
    if (id_ec != std::errc() || id_end != id_text.data() + id_text.size()) {
      fault = "line " + std::to_string(line_number) + ": '" + id_text +
              "' is not a frame id";
      break;
    }
    std::string data = semi == std::string::npos ? "" : line.substr(semi + 1);
    if (!s.options.raw_cp437) {
      std::optional<std::string> cp437 = Utf8ToCp437(data);
      if (!cp437.has_value()) {
        fault = "line " + std::to_string(line_number) +
                ": a character that code page 437 does not have";
        break;
      }
      data = *cp437;
    }
    // The door changes the data while it reads it; it gets a buffer of at
    // least a command buffer's size.
    std::vector<char> buffer(std::max(data.size() + 1, kCommandBufferSize), 0);
    std::copy(data.begin(), data.end(), buffer.begin());
    frame(window, id, buffer.data(), static_cast<uint16_t>(close_value));
    WinMsgPosted posted;
    while (WinMsgTakePosted(window, &posted) == 1) {
      if (posted.message == WINMSG_COMMAND &&
          posted.wparam == host::kCmdGuiClose) {
        Out("close " + std::to_string(posted.lparam) + "\n");
        closed = true;
      }
    }
  }
  end_export(0, 0);
  WinMsgDestroyWindow(window);
  const int status = FinishVisit(&v);
  if (!fault.empty()) return Fail(fault);
  return status;
}

bool OpenExistingDb(const Args& a, HostDb* db, std::string* error) {
  if (a.words.size() != 1) {
    *error = "name one store directory";
    return false;
  }
  std::string store;
  if (!FindStore(a.words[0], &store, error)) return false;
  const std::string path = Value(a, "--db", store + "/" + kDbFileName);
  if (!platform::FileExists(path)) {
    *error = "no host database " + path + " (it is made by the first visit)";
    return false;
  }
  return OpenHostDb(*db, path, /*create=*/false, error);
}

// A stored text as the sysop's terminal may show it: control characters
// (ESC among them) become "?", so that a name or an order line that came
// from a caller's client cannot drive the terminal.
std::string Shown(std::string text) {
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
  }
  return text;
}

int RunUsers(const Args& a) {
  HostDb db;
  std::string error;
  std::vector<UserRow> users;
  if (!OpenExistingDb(a, &db, &error) || !ListUsers(db, &users, &error)) {
    CloseHostDb(db);
    return Fail(error);
  }
  CloseHostDb(db);
  std::string out = store::PadRight("NAME", 36) + "LEVEL  EXPIRY\n";
  for (const UserRow& u : users) {
    std::string level = std::to_string(u.level);
    out += store::PadRight(Shown(u.name), 36) +
           std::string(5 - std::min<size_t>(5, level.size()), ' ') + level +
           "  " + (u.expiry.empty() ? "-" : Shown(u.expiry)) + "\n";
  }
  if (users.empty()) out += "(no users yet)\n";
  Out(out);
  return 0;
}

int RunMessages(const Args& a) {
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

bool ReadStoreText(const std::string& path, StoreSetup* setup,
                   std::string* error) {
  std::string text;
  if (!platform::ReadWholeFile(path, &text, nullptr)) {
    *error = "cannot read store file " + path;
    return false;
  }
  if (!ParseStoreText(text, setup, error)) {
    *error = path + ": " + *error;
    return false;
  }
  return true;
}

bool WriteStoreFiles(const StoreSetup& setup, const std::string& dir,
                     std::string* error) {
  if (platform::MakeDirectories(dir) != platform::PlatformError::kNone) {
    *error = "cannot make directory " + dir;
    return false;
  }
  const store::StoreConfig config = BuildConfig(setup);
  const std::string config_path = dir + "/" + store::kConfigFileName;
  const std::string catalog_path = dir + "/" + store::kCatalogFileName;
  if (!platform::WriteWholeFile(
          config_path,
          std::string_view(reinterpret_cast<const char*>(config.data()),
                           config.size()),
          0644)) {
    *error = "cannot write " + config_path;
    return false;
  }
  if (!platform::WriteWholeFile(catalog_path, BuildCatalog(setup), 0644)) {
    *error = "cannot write " + catalog_path;
    return false;
  }
  return true;
}

// The door beside this program's build: <build>/harbex/harbex and
// <build>/door/libvndra.so.
std::string DefaultDoorPath() {
  std::string self = platform::ModuleFilePath();
  size_t slash = self.rfind('/');
  if (slash == std::string::npos) return kDoorFileName;
  return self.substr(0, slash) + "/../door/" + kDoorFileName;
}

int RunStore(const Args& a) {
  if (a.words.empty())
    return UsageError("store needs check, build, print or install");
  const std::string& what = a.words[0];
  std::string error;
  if (what == "check" || what == "build") {
    const size_t want = what == "check" ? 2 : 3;
    if (a.words.size() != want) {
      return UsageError(what == "check" ? "store check needs FILE"
                                        : "store build needs FILE and DIR");
    }
    StoreSetup setup;
    if (!ReadStoreText(a.words[1], &setup, &error)) return Fail(error);
    if (what == "build" && !WriteStoreFiles(setup, a.words[2], &error)) {
      return Fail(error);
    }
    Out(a.words[1] + ": " + std::to_string(setup.items.size()) + " items" +
        (what == "build" ? ", written to " + a.words[2] : ", no faults") +
        "\n");
    return 0;
  }
  if (what == "print") {
    if (a.words.size() != 2) return UsageError("store print needs DIR");
    const std::string dir = a.words[1];
    std::string config;
    std::string catalog;
    if (!platform::ReadWholeFile(dir + "/" + store::kConfigFileName, &config,
                                 nullptr)) {
      return Fail("cannot read " + dir + "/" + store::kConfigFileName);
    }
    // A store without a catalogue has no items.
    platform::ReadWholeFile(dir + "/" + store::kCatalogFileName, &catalog,
                            nullptr);
    Out("# Vendoria store: " + dir + "/" + store::kConfigFileName + " and " +
        store::kCatalogFileName + "\n" +
        FormatStoreText(ReadStoreFiles(config, catalog)));
    return 0;
  }
  if (what == "install") {
    if (a.words.size() != 2) return UsageError("store install needs DIR");
    const std::string dir = a.words[1];
    std::optional<std::vector<std::string>> existing =
        platform::ListDirectory(dir);
    if (platform::PathExists(dir) &&
        !(existing.has_value() && existing->empty())) {
      return Fail(dir +
                  " already exists; a store is installed into a new directory");
    }
    StoreSetup setup;
    const bool with_setup = a.values.count("--from") != 0;
    if (with_setup && !ReadStoreText(a.values.at("--from"), &setup, &error)) {
      return Fail(error);
    }
    const std::string door = Value(a, "--door", DefaultDoorPath());
    if (!platform::FileExists(door)) return Fail("door " + door + " not found");
    std::optional<std::vector<std::string>> display;
    const std::string display_from = Value(a, "--display", "");
    if (!display_from.empty()) {
      display = platform::ListDirectory(display_from);
      if (!display.has_value()) {
        return Fail("display folder " + display_from + " not found");
      }
    }
    if (platform::MakeDirectories(dir + "/" + kDisplayFolder) !=
        platform::PlatformError::kNone) {
      return Fail("cannot make directory " + dir);
    }
    if (!platform::CopyFile(door, dir + "/" + kDoorFileName)) {
      return Fail("cannot copy the door into " + dir);
    }
    if (with_setup && !WriteStoreFiles(setup, dir, &error)) return Fail(error);
    int shown = 0;
    if (display.has_value()) {
      for (const std::string& name : *display) {
        const std::string from = display_from + "/" + name;
        if (!platform::FileExists(from)) continue;
        if (!platform::CopyFile(from,
                                dir + "/" + kDisplayFolder + "/" + name)) {
          return Fail("cannot copy display file " + from);
        }
        ++shown;
      }
    }
    Out("store installed in " + dir + ": door" +
        (with_setup ? ", " + std::to_string(setup.items.size()) + " items"
                    : "") +
        ", " + std::to_string(shown) + " display files\n");
    return 0;
  }
  return UsageError("unknown store command " + what);
}

}  // namespace

int RunHarbex(int argc, char** argv) {
  if (argc < 2) return UsageError("name a command");
  const std::string command = argv[1];
  std::string error;
  Args args;
  if (command == "local") {
    args = ParseArgs(argc, argv, 2, {"--user", "--db", "--downloads"},
                     {"--plain", "--ansi", "--cp437"}, &error);
  } else if (command == "gui") {
    args = ParseArgs(argc, argv, 2,
                     {"--user", "--db", "--downloads", "--close-value"},
                     {"--cp437"}, &error);
  } else if (command == "users" || command == "messages") {
    args = ParseArgs(argc, argv, 2, {"--db"}, {}, &error);
  } else if (command == "store") {
    args =
        ParseArgs(argc, argv, 2, {"--from", "--display", "--door"}, {}, &error);
  } else if (command == "--help" || command == "help") {
    Out(kUsage);
    return 0;
  } else {
    return UsageError("unknown command " + command);
  }
  if (!error.empty()) return UsageError(error);
  if (command == "local") return RunLocal(args);
  if (command == "gui") return RunGui(args);
  if (command == "users") return RunUsers(args);
  if (command == "messages") return RunMessages(args);
  return RunStore(args);
}

}  // namespace harbex
