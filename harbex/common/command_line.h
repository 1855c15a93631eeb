// The command line of harbex and of harbex-node: parses it with the
// commands added to `app` and runs the one named.
#ifndef VENDORIA_HARBEX_COMMON_COMMAND_LINE_H_
#define VENDORIA_HARBEX_COMMON_COMMAND_LINE_H_

namespace CLI {
class App;
}

namespace harbex {

// Parses argv against `app`'s commands (which set *status when they run)
// and returns the exit status: the command's, or 2 for a wrong command
// line (reported as one line on standard error), 0 after help.
int RunCommandLine(CLI::App& app, int argc, char** argv, const int* status);

}  // namespace harbex

#endif  // VENDORIA_HARBEX_COMMON_COMMAND_LINE_H_
