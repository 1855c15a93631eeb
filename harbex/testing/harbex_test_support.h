// Helpers for the tests and benchmarks that run the built harbex: where
// the program, the door and the demo store lie, running a program to its
// end within a time bound, scratch directories, and reading what a caller
// sees on the screen. Every wait here is bounded.
#ifndef VENDORIA_HARBEX_TESTING_HARBEX_TEST_SUPPORT_H_
#define VENDORIA_HARBEX_TESTING_HARBEX_TEST_SUPPORT_H_

#include <sys/types.h>
#include <termios.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "gtest/gtest.h"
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

// In a child after fork(): becomes `argv` (argv[0]: the program, looked
// up in PATH when it has no slash); exit status 127 when that fails.
[[noreturn]] void ExecOrExit(const std::vector<std::string>& argv);

// Runs `argv` (argv[0] is the program's path) with the file `input` as
// standard input, its output and errors collected; killed after `seconds`.
Result RunProgram(const std::vector<std::string>& argv, double seconds,
                  const std::string& input = "/dev/null");

// Runs the built harbex with `args` in the same way.
Result RunHarbex(const std::vector<std::string>& args, double seconds = 20,
                 const std::string& input = "/dev/null");

// Starts `argv` (argv[0] is the program's path) with its standard output
// on a pipe whose reading end goes to *out. The child's pid; -1 when it
// could not start.
pid_t StartWithOutput(const std::vector<std::string>& argv, int* out);
// Reads `fd` until `done` holds for what came, the pipe ends or `seconds`
// pass; what came.
std::string ReadUntil(int fd, const std::function<bool(const std::string&)>& done,
                      double seconds);
// Whether `text` holds `label` and the whole line after it.
bool HasLineAfter(const std::string& text, const std::string& label);
// The number right after `label` in `text` (a port a server announced);
// -1 when `label` is not there.
int PortAfter(const std::string& text, const std::string& label);

// Installs the demo store, with its display files and the built door, as
// the store `store`.
Result InstallDemoStore(const std::string& store, double seconds = 20);

// The user `name` (exactly so) from the host database at `db_path`: this
// host's own, else the first of another BBS; a test failure when it is
// not there.
harbex::UserRow StoredUser(const std::string& db_path, const std::string& name);

// A fixture with a fresh demo store, store_, in a scratch directory
// root_ of its own (/tmp/<prefix>_XXXXXX), removed after the test.
class DemoStoreTest : public ::testing::Test {
 protected:
  // `install_seconds`: how long the store's install may take.
  DemoStoreTest(std::string prefix, double install_seconds)
      : prefix_(std::move(prefix)), install_seconds_(install_seconds) {}
  void SetUp() override;
  void TearDown() override;

  // The user `name` from the store's host database.
  harbex::UserRow User(const std::string& name);

  std::string root_;
  std::string store_;

 private:
  std::string prefix_;
  double install_seconds_;
};

// The caller's side of the telnet layer, written apart from the host's
// connection so that the two do not share a mistake. Takes the layer off
// what the host sends: IAC IAC is a data byte of 255; option commands,
// other commands and subnegotiations (up to IAC SE) are no data.
class TelnetDecoder {
 public:
  // What a client that answers tells the host about its terminal.
  struct Terminal {
    std::string type;
    int cols = 80;
    int rows = 24;
  };

  // A decoder that answers nothing.
  TelnetDecoder() = default;
  // A decoder that answers as a client does: agrees to the host's WILLs,
  // takes DO TTYPE and DO NAWS (sending its window at once), refuses other
  // DOs and tells its terminal type when asked.
  explicit TelnetDecoder(Terminal terminal);

  // Takes one byte from the host: a data byte is appended to *data, an
  // answer to *reply.
  void Take(unsigned char b, std::string* data, std::string* reply);

  // Every whole command the host sent, as bytes, IAC first.
  const std::vector<std::string>& commands() const { return commands_; }

 private:
  void Answer(unsigned char verb, unsigned char option, std::string* reply);

  enum class State { kData, kIac, kOption, kSub, kSubIac };
  State state_ = State::kData;
  bool answers_ = false;
  Terminal terminal_;
  std::string command_;
  std::vector<std::string> commands_;
};

// `data` with each IAC doubled, as a telnet client sends it; with
// `cr_nul`, each CR followed by a NUL as a client in text mode sends it.
std::string TelnetEscape(std::string_view data, bool cr_nul);

// Something that shows a screen and takes keys: a telnet or SSH caller, a
// program on a pseudo-terminal.
class Caller {
 public:
  // `expect_seconds`: how long Expect waits unless told.
  explicit Caller(double expect_seconds) : expect_seconds_(expect_seconds) {}
  virtual ~Caller() = default;
  Caller(const Caller&) = delete;
  Caller& operator=(const Caller&) = delete;

  // Reads what came within `ms` into the screen; false when nothing came
  // (or the other end is gone: then gone() is set).
  virtual bool Pump(int ms) = 0;
  virtual void Send(const std::string& keys) = 0;
  // Sends bytes of a file-transfer protocol, as they are.
  virtual void SendData(const std::string& bytes) { Send(bytes); }

  bool gone() const { return gone_; }
  // What came, telnet commands taken out.
  const std::string& raw() const { return raw_; }
  std::string screen() const { return ScreenText(raw_); }

  // Waits until `text` shows on the screen after what earlier waits
  // consumed; a test failure after `seconds` (negative: the caller's own
  // wait) or once the other end is gone.
  bool Expect(const std::string& text, double seconds = -1);
  // Waits until the other end closes; false after `seconds`.
  bool ExpectClosed(double seconds = 20);

 protected:
  std::string raw_;
  bool gone_ = false;
  size_t seen_ = 0;

 private:
  double expect_seconds_;
};

// A child process and the caller's end of its terminal or connection.
// The child is killed when the object goes, so a test that ends early
// leaves nothing running.
class ChildCaller : public Caller {
 public:
  explicit ChildCaller(double expect_seconds = 10) : Caller(expect_seconds) {}
  ~ChildCaller() override;

  // Starts `argv` (argv[0]: the program, looked up in PATH when it has no
  // slash) on a new pseudo-terminal of `rows` x `cols`, with TERM=`term`
  // when that is not empty.
  void StartOnTerminal(const std::vector<std::string>& argv, int rows,
                       int cols, const std::string& term = "");
  // Answers the cursor-position request (ESC [ 6 n) as an ANSI terminal
  // does.
  void AnswerCursor() { answer_cursor_ = true; }

  bool started() const { return pid_ > 0 && fd_ >= 0; }
  int fd() const { return fd_; }
  pid_t pid() const { return pid_; }
  // The terminal's settings as the program left them.
  struct termios Settings() const;

  bool Pump(int ms) override;
  void Send(const std::string& keys) override;
  // Writes `bytes` as they are.
  void SendRaw(const std::string& bytes);
  void Kill();
  // The caller hangs up.
  void HangUp();
  // Waits for the program's end, reading on so it never blocks on a full
  // terminal. The exit status, or 128 + signal; -1 when it did not end.
  int Wait(double seconds = 10);

 protected:
  // Takes what the program sent; the screen gets it as it is.
  virtual void Take(const char* data, size_t size);

  int fd_ = -1;
  pid_t pid_ = -1;
  bool exited_ = false;

 private:
  bool answer_cursor_ = false;
  size_t answered_at_ = 0;
};

// Runs one of lrzsz's receivers, `args` (args[0]: its name in /usr/bin),
// in `dir` between a caller and the receiver's own stream, until it ends
// or `seconds` pass. `take(wait_ms, &data)` appends what reached the
// caller since the last call, waiting at most `wait_ms`; it returns false
// once the caller's line is gone, which ends the run. `give(bytes)` sends
// the receiver's answers to the host. The receiver's exit status; -1 when
// it did not end by itself.
int RunReceiver(const std::vector<std::string>& args, const std::string& dir,
                const std::function<bool(int wait_ms, std::string* data)>& take,
                const std::function<void(std::string_view bytes)>& give,
                double seconds = 20);

// A small file system of the test's own that can be filled up: a tmpfs
// in a mount namespace the test's process enters (so every program it
// starts sees it, and nothing outside does). Needs root; the test skips
// when Mount fails.
class SmallDisk {
 public:
  SmallDisk() = default;
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  ~SmallDisk();

  // Mounts a tmpfs of `kb` kB on the directory `dir` (made when missing);
  // false when this process cannot (no root, no mount namespaces).
  bool Mount(const std::string& dir, int kb);
  // Fills the disk until only `free_kb` kB are left.
  void Fill(int free_kb);
  // Takes the filling away again.
  void Free();

 private:
  std::string dir_;
};

// The demo store's dialogue in named steps, each from the screen the last
// one left to the next; a step that does not see its screen is a test
// failure (check HasFatalFailure before going on).
//
// From "Would you like to continue?" past the opening screen to the
// catalogue's menu.
void EnterStore(Caller& c);
// On the catalogue's menu: `keys` (an item's number, perhaps after keys
// the menu ignores) typed, until the amount shows `total` ("$25.00").
void BuyItem(Caller& c, const std::string& keys, const std::string& total);
// The choice made: checkout, and yes to "Is that correct?", on to the
// payment menu.
void CheckOut(Caller& c);
// From the payment's thank-you screen: no receipt, past the closing
// screen.
void DeclineReceipt(Caller& c);

// One field of the check form: its label and the keys typed into it.
struct FieldAnswer {
  std::string field;
  std::string keys;
};

// The check form as the demo's callers fill it in: John Smith of
// Springfield, IL, with a valid routing number.
std::vector<FieldAnswer> DemoCheckAnswers();

// From the payment menu ("(Q)uit :") to "Thank you for using Paywell
// Express": a personal check on a single account, each field of `answers`
// typed after its label and ": ", then the review, the driver's licence
// IL1234567 and yes. `review`, when not empty, must show on the review
// screen. `type`, when set, is called with each field's label and types
// the answer itself where it returns true. `before_yes`, when set, is
// called before the final yes (callers that confirm at one moment); when
// it returns false the yes is not sent and nothing more is read.
void PayByCheck(Caller& c, const std::vector<FieldAnswer>& answers,
                const std::string& review = "",
                const std::function<bool(const std::string& field)>& type =
                    nullptr,
                const std::function<bool()>& before_yes = nullptr);

// PayByCheck up to the final question, then, with the write lock of the
// host database of `store` taken on `blocker` (open on it), yes; returns
// once the door has appended its order. The purchase's commit waits for
// `blocker` to let go (CloseHostDb).
void ConfirmWithTheDatabaseHeld(Caller& c, const std::string& store,
                                harbex::HostDb* blocker);

}  // namespace harbex_test

#endif  // VENDORIA_HARBEX_TESTING_HARBEX_TEST_SUPPORT_H_
