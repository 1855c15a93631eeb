#include "harbex/common/command_line.h"

#include <CLI/CLI.hpp>

#include <string>

#include "harbex/common/console.h"

namespace harbex {

int RunCommandLine(CLI::App& app, int argc, char** argv, const int* status) {
  app.require_subcommand(1);
  if (argc < 2) return UsageError("name a command");
  const std::string first = argv[1];
  if (first.rfind("-", 0) != 0) {
    try {
      app.get_subcommand(first);
    } catch (const CLI::OptionNotFound&) {
      return UsageError("unknown command " + first);
    }
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    return UsageError(e.what());
  }
  return *status;
}

}  // namespace harbex
