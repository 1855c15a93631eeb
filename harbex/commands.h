// The harbex program's commands, one family a folder. Each Add* function
// adds its commands (with their options and help) to the program's
// command line; the command that runs sets *status to its exit status.
//
// Every fault is reported as one line "harbex: ..." on standard error with
// exit status 1 (2 for a wrong command line); the terminal is restored
// first. `harbex --help` and `harbex COMMAND --help` list them all.
#ifndef VENDORIA_HARBEX_COMMANDS_H_
#define VENDORIA_HARBEX_COMMANDS_H_

namespace CLI {
class App;
}

namespace harbex {

// local, gui: a visit on this terminal, or the graphical exports driven by
// "id;data" lines.
void AddVisitCommands(CLI::App& app, int* status);
// orders: list the store's orders, export them for the bank, mark them
// processed.
void AddOrdersCommands(CLI::App& app, int* status);
// users, messages, nodes: what the host database holds; passwd: the sysop
// sets a caller's password; sysop add|remove: the console's accounts.
void AddDbCommands(CLI::App& app, int* status);
// store check|build|print|install: the sysop's store tool.
void AddStoreCommands(CLI::App& app, int* status);
// door: one visit under other BBS software, from its drop file.
void AddDoorCommands(CLI::App& app, int* status);
// web: the storefront for web browsers.
void AddWebCommands(CLI::App& app, int* status);

// console: the sysop's console in the browser.
void AddConsoleCommands(CLI::App& app, int* status);

// serve: the board on the network, a node process for each caller.
void AddServeCommands(CLI::App& app, int* status);

}  // namespace harbex

#endif  // VENDORIA_HARBEX_COMMANDS_H_
