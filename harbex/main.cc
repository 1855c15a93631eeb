// harbex: our BBS host. See harbex/cli.h for its commands.
#include "harbex/cli.h"

int main(int argc, char** argv) { return harbex::RunHarbex(argc, argv); }
