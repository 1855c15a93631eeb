#include "harbex/testing/harbex_test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "gtest/gtest.h"
#include "platform/child_program.h"
#include "store/records.h"

namespace harbex_test {

namespace fs = std::filesystem;

std::string BuildDir() {
  const char* dir = std::getenv("VENDORIA_BUILD_DIR");
  return dir != nullptr ? dir : VENDORIA_BUILD_DIR;
}
std::string HarbexPath() { return BuildDir() + "/harbex/harbex"; }
std::string DoorPath() { return BuildDir() + "/door/libvndra.so"; }
std::string DemoPath(const std::string& name) {
  return std::string(VENDORIA_SOURCE_DIR) + "/demo/" + name;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteAll(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

std::string MakeTempDir(const std::string& prefix) {
  std::string pattern = "/tmp/" + prefix + "_XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return "";
  return pattern;
}

std::string DatePlusDays(int days, const char* format) {
  std::time_t now = std::time(nullptr);
  struct tm t = {};
  localtime_r(&now, &t);
  t.tm_mday += days;
  t.tm_hour = 12;
  std::mktime(&t);
  char text[32];
  std::strftime(text, sizeof text, format, &t);
  return text;
}

std::string ScreenText(const std::string& raw) {
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\x1b' && i + 1 < raw.size() && raw[i + 1] == '[') {
      i += 2;
      while (i < raw.size() && !(raw[i] >= 0x40 && raw[i] <= 0x7e)) ++i;
      continue;
    }
    if (raw[i] != '\r') out += raw[i];
  }
  return out;
}

void ExecOrExit(const std::vector<std::string>& argv) {
  std::vector<std::string> copy = argv;
  std::vector<char*> args;
  for (std::string& a : copy) args.push_back(a.data());
  args.push_back(nullptr);
  execvp(args[0], args.data());
  _exit(127);
}

Result RunProgram(const std::vector<std::string>& argv, double seconds,
                  const std::string& input) {
  Result r;
  // Output goes to files, not pipes, so a program that writes much never
  // blocks on a reader that only looks once it has ended.
  const std::string out_path =
      fs::temp_directory_path() / ("hx_out_" + std::to_string(getpid()));
  const std::string err_path = out_path + ".err";
  pid_t pid = fork();
  if (pid == 0) {
    int in = open(input.c_str(), O_RDONLY);
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    ExecOrExit(argv);
  }
  const auto deadline =
      std::chrono::steady_clock::now() +
      std::chrono::milliseconds(static_cast<int>(seconds * 1000));
  int status = 0;
  bool ended = false;
  while (pid > 0 && std::chrono::steady_clock::now() < deadline) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      ended = true;
      r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      break;
    }
    usleep(10000);
  }
  if (pid > 0 && !ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  r.out = ReadAll(out_path);
  r.err = ReadAll(err_path);
  fs::remove(out_path);
  fs::remove(err_path);
  return r;
}

Result RunHarbex(const std::vector<std::string>& args, double seconds,
                 const std::string& input) {
  std::vector<std::string> argv = {HarbexPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, seconds, input);
}

pid_t StartWithOutput(const std::vector<std::string>& argv, int* out) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipe_fds[1], 1);
    close(pipe_fds[0]);
    ExecOrExit(argv);
  }
  close(pipe_fds[1]);
  if (pid < 0) {
    close(pipe_fds[0]);
    return -1;
  }
  *out = pipe_fds[0];
  return pid;
}

std::string ReadUntil(int fd, const std::function<bool(const std::string&)>& done,
                      double seconds) {
  std::string text;
  const auto deadline =
      std::chrono::steady_clock::now() +
      std::chrono::milliseconds(static_cast<int>(seconds * 1000));
  while (std::chrono::steady_clock::now() < deadline && !done(text)) {
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char chunk[512];
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    text.append(chunk, static_cast<size_t>(n));
  }
  return text;
}

bool HasLineAfter(const std::string& text, const std::string& label) {
  const size_t at = text.find(label);
  return at != std::string::npos && text.find('\n', at) != std::string::npos;
}

int PortAfter(const std::string& text, const std::string& label) {
  const size_t at = text.find(label);
  return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + label.size());
}

Result InstallDemoStore(const std::string& store, double seconds) {
  return RunHarbex({"store", "install", store, "--from", DemoPath("store.txt"),
                    "--display", DemoPath("display"), "--door", DoorPath()},
                   seconds);
}

harbex::UserRow StoredUser(const std::string& db_path, const std::string& name) {
  harbex::HostDb db;
  std::string error;
  harbex::UserRow user;
  bool found = false;
  EXPECT_TRUE(harbex::OpenHostDb(db, db_path, false, &error)) << error;
  EXPECT_TRUE(harbex::FindUser(db, name, &user, &found, &error)) << error;
  // Else a caller of another BBS, known by its user number.
  std::vector<harbex::UserRow> users;
  if (!found && harbex::ListUsers(db, &users, &error)) {
    for (const harbex::UserRow& u : users) {
      if (u.name != name) continue;
      user = u;
      found = true;
      break;
    }
  }
  harbex::CloseHostDb(db);
  // The lookup ignores case; the name must be stored as written.
  if (!found || user.name != name) {
    ADD_FAILURE() << "no user " << name;
    return harbex::UserRow();
  }
  return user;
}

namespace {

constexpr unsigned char kIac = 255, kDont = 254, kDo = 253, kWont = 252,
                        kWill = 251, kSb = 250, kSe = 240;
constexpr unsigned char kTtype = 24, kNaws = 31;

}  // namespace

void DemoStoreTest::SetUp() {
  root_ = MakeTempDir(prefix_);
  ASSERT_FALSE(root_.empty());
  store_ = root_ + "/store";
  const Result r = InstallDemoStore(store_, install_seconds_);
  ASSERT_EQ(r.status, 0) << r.err;
}

void DemoStoreTest::TearDown() {
  if (!root_.empty()) fs::remove_all(root_);
}

harbex::UserRow DemoStoreTest::User(const std::string& name) {
  return StoredUser(store_ + "/harbex.db", name);
}

TelnetDecoder::TelnetDecoder(Terminal terminal)
    : answers_(true), terminal_(std::move(terminal)) {}

void TelnetDecoder::Take(unsigned char b, std::string* data,
                         std::string* reply) {
  switch (state_) {
    case State::kData:
      if (b == kIac) {
        state_ = State::kIac;
        command_.assign(1, static_cast<char>(b));
      } else {
        *data += static_cast<char>(b);
      }
      return;
    case State::kIac:
      command_ += static_cast<char>(b);
      if (b == kIac) {  // a doubled IAC is a data byte
        *data += static_cast<char>(b);
        state_ = State::kData;
      } else if (b == kSb) {
        state_ = State::kSub;
      } else if (b >= kWill && b <= kDont) {
        state_ = State::kOption;
      } else {
        commands_.push_back(command_);
        state_ = State::kData;
      }
      return;
    case State::kOption:
      command_ += static_cast<char>(b);
      commands_.push_back(command_);
      Answer(static_cast<unsigned char>(command_[1]), b, reply);
      state_ = State::kData;
      return;
    case State::kSub:
      command_ += static_cast<char>(b);
      if (b == kIac) state_ = State::kSubIac;
      return;
    case State::kSubIac:
      command_ += static_cast<char>(b);
      if (b != kSe) {
        state_ = State::kSub;
        return;
      }
      commands_.push_back(command_);
      state_ = State::kData;
      // IAC SB TTYPE SEND IAC SE: the host asks for the terminal type.
      if (answers_ && command_.size() >= 4 &&
          static_cast<unsigned char>(command_[2]) == kTtype && command_[3] == 1) {
        *reply += std::string{char(kIac), char(kSb), char(kTtype), 0} +
                  terminal_.type + std::string{char(kIac), char(kSe)};
      }
      return;
  }
}

void TelnetDecoder::Answer(unsigned char verb, unsigned char option,
                           std::string* reply) {
  if (!answers_) return;
  if (verb == kDo && (option == kTtype || option == kNaws)) {
    *reply += std::string{char(kIac), char(kWill), char(option)};
    if (option == kNaws) {
      *reply += std::string{char(kIac), char(kSb), char(kNaws),
                            char(terminal_.cols >> 8), char(terminal_.cols & 0xff),
                            char(terminal_.rows >> 8), char(terminal_.rows & 0xff),
                            char(kIac), char(kSe)};
    }
  } else if (verb == kWill) {
    *reply += std::string{char(kIac), char(kDo), char(option)};
  } else if (verb == kDo) {
    *reply += std::string{char(kIac), char(kWont), char(option)};
  }
}

std::string TelnetEscape(std::string_view data, bool cr_nul) {
  std::string out;
  for (char c : data) {
    out += c;
    if (static_cast<unsigned char>(c) == kIac) out += c;
    if (cr_nul && c == '\r') out += '\0';
  }
  return out;
}

namespace {

std::chrono::steady_clock::time_point After(double seconds) {
  return std::chrono::steady_clock::now() +
         std::chrono::milliseconds(static_cast<int>(seconds * 1000));
}

}  // namespace

bool Caller::Expect(const std::string& text, double seconds) {
  const auto deadline = After(seconds < 0 ? expect_seconds_ : seconds);
  for (;;) {
    const std::string s = screen();
    const size_t at = s.find(text, seen_);
    if (at != std::string::npos) {
      seen_ = at + text.size();
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline || (gone_ && !Pump(0))) {
      ADD_FAILURE() << "never saw \"" << text << "\"; screen ends with:\n"
                    << s.substr(s.size() > 1500 ? s.size() - 1500 : 0);
      return false;
    }
    Pump(100);
  }
}

bool Caller::ExpectClosed(double seconds) {
  const auto deadline = After(seconds);
  while (!gone_ && std::chrono::steady_clock::now() < deadline) Pump(100);
  return gone_;
}

ChildCaller::~ChildCaller() {
  if (pid_ > 0 && !exited_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (fd_ >= 0) close(fd_);
}

void ChildCaller::StartOnTerminal(const std::vector<std::string>& argv,
                                  int rows, int cols, const std::string& term) {
  struct winsize size = {static_cast<unsigned short>(rows),
                         static_cast<unsigned short>(cols), 0, 0};
  pid_ = forkpty(&fd_, nullptr, nullptr, &size);
  if (pid_ == 0) {
    if (!term.empty()) setenv("TERM", term.c_str(), 1);
    ExecOrExit(argv);
  }
}

struct termios ChildCaller::Settings() const {
  struct termios t = {};
  tcgetattr(fd_, &t);
  return t;
}

bool ChildCaller::Pump(int ms) {
  if (fd_ < 0) return false;
  struct pollfd p = {fd_, POLLIN, 0};
  if (poll(&p, 1, ms) <= 0) return false;
  if ((p.revents & POLLIN) == 0) {
    // A pseudo-terminal whose program has gone, or a closed connection.
    if ((p.revents & (POLLHUP | POLLERR)) != 0) gone_ = true;
    return false;
  }
  char chunk[4096];
  const ssize_t n = read(fd_, chunk, sizeof chunk);
  if (n <= 0) {
    gone_ = true;
    return false;
  }
  Take(chunk, static_cast<size_t>(n));
  if (answer_cursor_ && raw_.find("\x1b[6n", answered_at_) != std::string::npos) {
    answered_at_ = raw_.find("\x1b[6n", answered_at_) + 4;
    const char reply[] = "\x1b[12;40R";
    (void)!write(fd_, reply, sizeof reply - 1);
  }
  return true;
}

void ChildCaller::Take(const char* data, size_t size) { raw_.append(data, size); }

void ChildCaller::Send(const std::string& keys) { SendRaw(keys); }

void ChildCaller::SendRaw(const std::string& bytes) {
  ASSERT_EQ(write(fd_, bytes.data(), bytes.size()),
            static_cast<ssize_t>(bytes.size()));
}

void ChildCaller::Kill() { kill(pid_, SIGKILL); }

void ChildCaller::HangUp() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  gone_ = true;
}

int ChildCaller::Wait(double seconds) {
  const auto deadline = After(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      exited_ = true;
      while (Pump(0)) {
      }
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (!Pump(20)) usleep(20000);
  }
  return -1;
}

int RunReceiver(const std::vector<std::string>& args, const std::string& dir,
                const std::function<bool(int wait_ms, std::string* data)>& take,
                const std::function<void(std::string_view bytes)>& give,
                double seconds) {
  platform::ChildProgram rx;
  std::string error;
  if (!platform::StartChildProgram("/usr/bin/" + args[0], args, dir,
                                   {"PATH=/usr/bin:/bin"}, &rx, &error)) {
    ADD_FAILURE() << error;
    return -1;
  }
  std::string to_rx;
  bool ended = false;
  const auto deadline = After(seconds);
  while (!ended && std::chrono::steady_clock::now() < deadline) {
    if (!take(to_rx.empty() ? 10 : 0, &to_rx)) break;
    if (!to_rx.empty()) {
      const int64_t n = platform::WriteChildStream(rx, to_rx.data(), to_rx.size());
      if (n > 0) to_rx.erase(0, static_cast<size_t>(n));
    }
    char chunk[4096];
    for (;;) {
      const int64_t n = platform::ReadChildStream(rx, chunk, sizeof chunk);
      if (n < 0) ended = true;
      if (n <= 0) break;
      give(std::string_view(chunk, static_cast<size_t>(n)));
    }
  }
  const platform::ChildExit exit = platform::WaitChildProgram(&rx, 5000);
  platform::StopChildProgram(&rx, 100);
  return exit.ended ? exit.status : -1;
}

std::vector<FieldAnswer> DemoCheckAnswers() {
  return {
      {"First Name", "JOHN\r"},          {"Last Name", "SMITH\r"},
      {"Street Address", "12 MAIN ST\r"}, {"City", "SPRINGFIELD\r"},
      {"State", "IL\r"},                 {"Zip Code", "62701\r"},
      {"Phone Number", "2175550100\r"},  {"Check Number", "1001\r"},
      {"Routing Number", "011000015\r"}, {"Checking Account Number", "987654321\r"},
  };
}

void EnterStore(Caller& c) {
  ASSERT_TRUE(c.Expect("Would you like to continue? (Y/n)"));
  c.Send("\r");
  ASSERT_TRUE(c.Expect("V E N D O R I A   D E M O"));
  c.Send("\r");
  ASSERT_TRUE(c.Expect("xit"));
}

void BuyItem(Caller& c, const std::string& keys, const std::string& total) {
  c.Send(keys);
  ASSERT_TRUE(c.Expect("Total Amount : " + total));
}

void CheckOut(Caller& c) {
  c.Send("c");
  ASSERT_TRUE(c.Expect("Is that correct? (y/N)"));
  c.Send("y");
}

void DeclineReceipt(Caller& c) {
  ASSERT_TRUE(c.Expect("Press Enter"));
  c.Send("\r");
  ASSERT_TRUE(c.Expect("Download a Receipt? (Y/n)"));
  c.Send("n");
  ASSERT_TRUE(c.Expect("Thank you for visiting"));
  c.Send("\r");
}

void PayByCheck(Caller& c, const std::vector<FieldAnswer>& answers,
                const std::string& review,
                const std::function<bool(const std::string& field)>& type,
                const std::function<bool()>& before_yes) {
  ASSERT_TRUE(c.Expect("(Q)uit :"));
  c.Send("1");
  ASSERT_TRUE(c.Expect("using your checking account? (Y/n)"));
  c.Send("\r");
  ASSERT_TRUE(c.Expect("usiness check?"));
  c.Send("p");
  ASSERT_TRUE(c.Expect("Joint Account? (Y/n)"));
  c.Send("n");
  for (const FieldAnswer& a : answers) {
    ASSERT_TRUE(c.Expect(a.field));
    ASSERT_TRUE(c.Expect(": "));
    if (!type || !type(a.field)) c.Send(a.keys);
  }
  if (!review.empty()) {
    ASSERT_TRUE(c.Expect(review));
  }
  ASSERT_TRUE(c.Expect("to Abort transaction"));
  c.Send("x");
  ASSERT_TRUE(c.Expect("bort transaction : "));
  c.Send("d");
  ASSERT_TRUE(c.Expect("State abbreviation : "));
  c.Send("IL1234567\r");
  ASSERT_TRUE(c.Expect("(Y)es (N)o (A)bort"));
  if (before_yes && !before_yes()) return;
  c.Send("y");
  ASSERT_TRUE(c.Expect("Thank you for using Paywell Express"));
}

void ConfirmWithTheDatabaseHeld(Caller& c, const std::string& store,
                                harbex::HostDb* blocker) {
  std::string error;
  ASSERT_TRUE(harbex::OpenHostDb(*blocker, store + "/harbex.db", false, &error))
      << error;
  PayByCheck(c, DemoCheckAnswers(), "", nullptr, [&] {
    EXPECT_TRUE(harbex::BeginGroup(*blocker, &error)) << error;
    c.Send("y");
    return false;
  });
  const std::string orders = store + "/VNDRAU.DAT";
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ReadAll(orders).size() < store::order::kSize &&
         std::chrono::steady_clock::now() < deadline) {
    usleep(10000);
  }
  ASSERT_EQ(ReadAll(orders).size(), store::order::kSize);
}

SmallDisk::~SmallDisk() {
  if (!dir_.empty()) umount2(dir_.c_str(), MNT_DETACH);
}

bool SmallDisk::Mount(const std::string& dir, int kb) {
  if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0) return false;
  // Mounts made here stay in this namespace.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return false;
  }
  std::filesystem::create_directories(dir);
  const std::string size = "size=" + std::to_string(kb) + "k";
  if (mount("tmpfs", dir.c_str(), "tmpfs", 0, size.c_str()) != 0) {
    return false;
  }
  dir_ = dir;
  return true;
}

void SmallDisk::Fill(int free_kb) {
  // A spare of the room to leave, then everything else, then the spare
  // given back.
  const std::string spare = dir_ + "/spare";
  const std::string block(4096, '\0');
  {
    std::ofstream out(spare, std::ios::binary);
    for (int i = 0; i < (free_kb + 3) / 4; ++i) out.write(block.data(), 4096);
  }
  const int fd = open((dir_ + "/fill").c_str(),
                      O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  // Bounded by the disk's size: a tmpfs of a few MB at most.
  for (int i = 0; i < 1 << 20; ++i) {
    if (write(fd, block.data(), block.size()) <= 0) break;
  }
  close(fd);
  std::filesystem::remove(spare);
}

void SmallDisk::Free() { std::filesystem::remove(dir_ + "/fill"); }

}  // namespace harbex_test
