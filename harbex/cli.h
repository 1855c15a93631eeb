// The harbex program's commands:
//
//   harbex local STORE [--user NAME] [--plain|--ansi] [--cp437]
//                      [--db FILE] [--downloads DIR]
//       one text visit to the store on this terminal
//   harbex gui STORE [--user NAME] [--db FILE] [--downloads DIR] [--cp437]
//                    [--close-value N]
//       drives the graphical exports: frames in on standard input
//       ("id;data" a line), the frames the door sends out on standard output
//   harbex users STORE [--db FILE]      the callers, their levels and expiry
//   harbex messages STORE [--db FILE]   the messages left for the sysop
//   harbex store check FILE             checks a store text file
//   harbex store build FILE DIR         writes VNDRAC.DAT and VNDRAD.DAT
//   harbex store print DIR              prints them back as a store text file
//   harbex store install DIR [--from FILE] [--display FOLDER] [--door FILE]
//       makes a new store directory with the door (and its data files and
//       display files)
//
// Every fault is reported as one line "harbex: ..." on standard error with
// exit status 1 (2 for a wrong command line); the terminal is restored first.
#ifndef VENDORIA_HARBEX_CLI_H_
#define VENDORIA_HARBEX_CLI_H_

namespace harbex {

int RunHarbex(int argc, char** argv);

}  // namespace harbex

#endif  // VENDORIA_HARBEX_CLI_H_
