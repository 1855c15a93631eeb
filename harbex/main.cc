// harbex: our BBS host. The commands are listed in harbex/commands.h.
#include <CLI/CLI.hpp>

#include <string>
#include <vector>

#include "harbex/commands.h"
#include "harbex/common/command_line.h"
#include "harbex/serve/server.h"
#include "platform/process.h"

namespace {

int RunHarbex(int argc, char** argv) {
  // The board runs as harbex-node, which loads only what the server and
  // its nodes need, so that every node forked from it is small; here only
  // when that program is missing.
  if (argc >= 2 && std::string(argv[1]) == "serve") {
    const std::string board = harbex::BoardProgram();
    if (!board.empty()) {
      std::vector<std::string> args = {"harbex-node"};
      for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
      platform::ExecProgram(board, args);
    }
  }
  CLI::App app("harbex: a BBS host for the Vendoria store door", "harbex");
  int status = 0;
  harbex::AddVisitCommands(app, &status);
  harbex::AddOrdersCommands(app, &status);
  harbex::AddDbCommands(app, &status);
  harbex::AddStoreCommands(app, &status);
  harbex::AddDoorCommands(app, &status);
  harbex::AddServeCommands(app, &status);
  harbex::AddWebCommands(app, &status);
  harbex::AddConsoleCommands(app, &status);
  return harbex::RunCommandLine(app, argc, argv, &status);
}

}  // namespace

int main(int argc, char** argv) { return RunHarbex(argc, argv); }
