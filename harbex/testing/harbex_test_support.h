// Helpers for the tests and benchmarks that run the built harbex: where
// the program, the door and the demo store lie, running a program to its
// end within a time bound, scratch directories, and reading what a caller
// sees on the screen. Every wait here is bounded.
#ifndef VENDORIA_HARBEX_TESTING_HARBEX_TEST_SUPPORT_H_
#define VENDORIA_HARBEX_TESTING_HARBEX_TEST_SUPPORT_H_

#include <string>
#include <vector>

#include "harbex/db/host_db.h"

namespace harbex_test {

// The build folder: $VENDORIA_BUILD_DIR (ctest sets it), else the one this
// library was built in.
std::string BuildDir();
std::string HarbexPath();  // the built harbex program
std::string DoorPath();    // the built door
// A file or folder of the demo store in the source tree.
std::string DemoPath(const std::string& name);

// A whole file's bytes; "" when it cannot be read.
std::string ReadAll(const std::string& path);
void WriteAll(const std::string& path, const std::string& data);

// A fresh directory /tmp/<prefix>_XXXXXX; "" when none could be made.
std::string MakeTempDir(const std::string& prefix);

// Today plus `days` at noon, local time, in the form `format` (strftime).
std::string DatePlusDays(int days, const char* format = "%m-%d-%y");

// Drops ESC [ ... sequences and carriage returns, so a test reads the
// screen's words.
std::string ScreenText(const std::string& raw);

struct Result {
  int status = -1;  // exit status, or -1 when killed or ended by a signal
  std::string out;
  std::string err;
};

// Runs `argv` (argv[0] is the program's path) with the file `input` as
// standard input, its output and errors collected; killed after `seconds`.
Result RunProgram(const std::vector<std::string>& argv, double seconds,
                  const std::string& input = "/dev/null");

// Runs the built harbex with `args` in the same way.
Result RunHarbex(const std::vector<std::string>& args, double seconds = 20,
                 const std::string& input = "/dev/null");

// Installs the demo store, with its display files and the built door, as
// the store `store`.
Result InstallDemoStore(const std::string& store, double seconds = 20);

// The user `name` (exactly so) from the host database at `db_path`; a
// test failure when it is not there.
harbex::UserRow StoredUser(const std::string& db_path, const std::string& name);

}  // namespace harbex_test

#endif  // VENDORIA_HARBEX_TESTING_HARBEX_TEST_SUPPORT_H_
