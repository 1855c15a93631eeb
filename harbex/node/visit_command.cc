// harbex local and harbex gui: a text visit on this terminal, and the
// graphical exports driven by "id;data" lines on standard input.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "door/vndra.h"
#include "harbex/commands.h"
#include "harbex/common/console.h"
#include "harbex/connection/fd_connection.h"
#include "harbex/node/node.h"
#include "harbex/node/visit.h"
#include "harbex/text/charset.h"
#include "host/host_commands.h"
#include "platform/terminal.h"
#include "platform/winmsg.h"

namespace harbex {
namespace {

constexpr int kAnsiCheckMs = 500;

struct LocalOptions {
  VisitRequest visit;
  bool plain = false;
  bool ansi = false;
};

struct GuiOptions {
  VisitRequest visit;
  int close_value = 0;
};

void AddVisitOptions(CLI::App* command, VisitRequest* v) {
  v->user = kDefaultUser;
  command->add_option("STORE", v->store, "the store directory")->required();
  command->add_option("--user", v->user, "the caller's name")
      ->capture_default_str();
  command->add_option("--db", v->db_path,
                      "the host database (default: STORE/harbex.db)");
  command->add_option("--downloads", v->downloads,
                      "where sent files go (default: STORE/downloads)");
  command->add_flag("--cp437", v->raw_cp437,
                    "pass code page 437 bytes through unconverted");
}

int RunLocal(const LocalOptions& a) {
  if (a.plain && a.ansi) {
    return UsageError("--plain and --ansi exclude each other");
  }
  // SIGTERM ends the visit as a hang-up does: the purchase is kept.
  platform::InstallVisitSignalHandlers();
  const bool tty = platform::IsTerminal(0);
  NodeHooks hooks;
  hooks.ansi_check_ms = kAnsiCheckMs;
  hooks.log_begin = true;
  hooks.note = Note;
  if (a.plain) {
    hooks.emulation = TerminalFacts::Emulation::kPlain;
  } else if (a.ansi) {
    hooks.emulation = TerminalFacts::Emulation::kAnsi;
  } else if (!(tty && platform::IsTerminal(1))) {
    // Only a terminal that answers the cursor-position request takes ANSI.
    hooks.emulation = TerminalFacts::Emulation::kPlain;
  }
  // The terminal goes into raw mode once the visit is ready to start.
  hooks.prepared = [tty](Visit&, std::string* error) {
    if (tty && !platform::EnterRawMode(0)) {
      *error = "cannot put the terminal into raw mode";
      return false;
    }
    return true;
  };
  FdConnection connection(0, 1);
  Visit v;
  std::string error;
  const int status = RunNode(v, a.visit, connection, hooks, &error);
  if (!error.empty()) return Fail(error);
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

int RunGui(const GuiOptions& a) {
  // The graphical client has no keys; the frames the door sends go to
  // standard output.
  FdConnection connection(-1, 1);
  VisitRequest request = a.visit;
  request.gui = true;
  Visit v;
  std::string error;
  if (!PrepareVisit(request, connection, &v, &error)) return Fail(error);
  BeginVisitRow(&v, "gui", /*screens=*/false);
  Note(v.spool_notice);
  decltype(&HARBEX_DLLGUI) dllgui = nullptr;
  decltype(&HARBEX_FRAME) frame = nullptr;
  decltype(&HARBEX_END) end_export = nullptr;
  if (!DoorExport(v.door, "HARBEX_DLLGUI", &dllgui, &error) ||
      !DoorExport(v.door, "HARBEX_FRAME", &frame, &error) ||
      !DoorExport(v.door, "HARBEX_END", &end_export, &error)) {
    return Fail(error);
  }
  platform::InstallHostSignalHandlers();
  Session& s = *v.session;
  s.EndInput();

  DoorWindow door_window(s);
  const HostWindow window = door_window.handle();
  if (window == 0) return Fail("cannot create the host window");
  s.Log("graphical visit by " + v.user.name + " begins");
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
    if (!s.options().raw_cp437) {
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
    frame(window, id, buffer.data(), static_cast<uint16_t>(a.close_value));
    door_window.Drain([&closed](const WinMsgPosted& posted) {
      if (posted.message == WINMSG_COMMAND &&
          posted.wparam == host::kCmdGuiClose) {
        Out("close " + std::to_string(posted.lparam) + "\n");
        closed = true;
      }
    });
  }
  end_export(0, 0);
  const int status = FinishVisit(&v, &error) ? 0 : Fail(error);
  if (!fault.empty()) return Fail(fault);
  return status;
}

}  // namespace

void AddVisitCommands(CLI::App& app, int* status) {
  auto local_options = std::make_shared<LocalOptions>();
  CLI::App* local =
      app.add_subcommand("local", "one text visit to the store on this terminal");
  AddVisitOptions(local, &local_options->visit);
  local->add_flag("--plain", local_options->plain,
                  "a plain terminal: no colours, no escape sequences");
  local->add_flag("--ansi", local_options->ansi,
                  "an ANSI terminal, without asking the terminal");
  local->callback([local_options, status] { *status = RunLocal(*local_options); });

  auto gui_options = std::make_shared<GuiOptions>();
  CLI::App* gui = app.add_subcommand(
      "gui",
      "drive the graphical exports: frames in on standard input (\"id;data\" "
      "a line), the frames the door sends out on standard output");
  AddVisitOptions(gui, &gui_options->visit);
  gui->add_option("--close-value", gui_options->close_value,
                  "the value the door's close frame is asked to carry")
      ->check(CLI::Range(0, 65535));
  gui->callback([gui_options, status] { *status = RunGui(*gui_options); });
}

}  // namespace harbex
