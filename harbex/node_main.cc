// harbex-node: the board's server (`harbex serve` runs as this program),
// which forks a node for each caller. It links only the connection,
// session, node, database and server pieces, so the server and every node
// forked from it hold none of the storefront's HTTP and TLS libraries; an
// SSH caller's node loads libssh with the SSH module (harbex/ssh/).
#include <CLI/CLI.hpp>

#include "harbex/commands.h"
#include "harbex/common/command_line.h"

int main(int argc, char** argv) {
  // Named as harbex, whose serve command it runs.
  CLI::App app("harbex-node: the board of harbex serve", "harbex");
  int status = 0;
  harbex::AddServeCommands(app, &status);
  return harbex::RunCommandLine(app, argc, argv, &status);
}
