// harbex-node: the program the board's server starts for each caller.
// It links only the connection, session, node and database pieces, so a
// node starts without loading the storefront's HTTP and TLS libraries.
#include "harbex/commands.h"

int main(int argc, char** argv) { return harbex::RunNodeProgram(argc, argv); }
