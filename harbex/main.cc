// harbex: our BBS host. The commands are listed in harbex/commands.h.
#include <CLI/CLI.hpp>

#include <string>

#include "harbex/commands.h"
#include "harbex/common/console.h"

namespace {

int RunHarbex(int argc, char** argv) {
  CLI::App app("harbex: a BBS host for the Vendoria store door", "harbex");
  app.require_subcommand(1);
  int status = 0;
  harbex::AddVisitCommands(app, &status);
  harbex::AddOrdersCommands(app, &status);
  harbex::AddDbCommands(app, &status);
  harbex::AddStoreCommands(app, &status);
  harbex::AddDoorCommands(app, &status);
  harbex::AddServeCommands(app, &status);
  harbex::AddWebCommands(app, &status);

  if (argc < 2) return harbex::UsageError("name a command");
  const std::string first = argv[1];
  if (first.rfind("-", 0) != 0) {
    try {
      app.get_subcommand(first);
    } catch (const CLI::OptionNotFound&) {
      return harbex::UsageError("unknown command " + first);
    }
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    return harbex::UsageError(e.what());
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) { return RunHarbex(argc, argv); }
