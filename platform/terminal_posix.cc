// POSIX implementation of terminal.h.
#include "platform/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <initializer_list>

namespace platform {
namespace {

// What EnterRawMode found. Read by a signal handler, so plain data that is
// written before `raw_on` is set.
struct termios saved_settings;
int saved_fd = -1;
std::atomic<bool> raw_on{false};
std::atomic<bool> hang_up{false};
std::atomic<bool> stop_requested{false};
std::atomic<bool> handlers_installed{false};

void OnFatalSignal(int signal_number) {
  RestoreTerminal();
  // The handler was installed with SA_RESETHAND: this raise takes the
  // default action and ends the process.
  ::raise(signal_number);
}

// A byte lands here on SIGHUP, so that a read waiting in poll() wakes up
// even when the signal came just before poll() started.
int hang_up_pipe[2] = {-1, -1};

void OnHangUp(int) {
  hang_up.store(true);
  if (hang_up_pipe[1] >= 0) {
    const char byte = 1;
    (void)!::write(hang_up_pipe[1], &byte, 1);
  }
}

void OnStop(int) {
  stop_requested.store(true);
  if (hang_up_pipe[1] >= 0) {
    const char byte = 1;
    (void)!::write(hang_up_pipe[1], &byte, 1);
  }
}

bool Ended() { return hang_up.load() || stop_requested.load(); }

void RestoreAtExit() { RestoreTerminal(); }

void IgnoreSignal(int signal_number) {
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(signal_number, &ignore, nullptr);
}

// SIGHUP sets `hang_up` and wakes the waits through the hang-up pipe;
// SIGPIPE is ignored, so a write to a caller who is gone fails instead of
// ending the process.
void InstallHangUpHandlers() {
  if (::pipe2(hang_up_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    hang_up_pipe[0] = hang_up_pipe[1] = -1;
  }
  struct sigaction hup = {};
  hup.sa_handler = OnHangUp;
  sigemptyset(&hup.sa_mask);
  ::sigaction(SIGHUP, &hup, nullptr);
  IgnoreSignal(SIGPIPE);
}

// Writes all of `data`. When the descriptor is in non-blocking mode and
// takes nothing, waits until it takes more, at most `stall_ms` (negative:
// as long as it takes). False when the output is gone or stalled.
bool WriteWaiting(int fd, const void* data, size_t size, int stall_ms) {
  const char* in = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, in, size);
    if (n > 0) {
      in += n;
      size -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      struct pollfd p = {fd, POLLOUT, 0};
      const int ready = ::poll(&p, 1, stall_ms);
      if (ready > 0 || (ready < 0 && errno == EINTR)) continue;
    }
    return false;  // gone, or nothing taken for stall_ms
  }
  return true;
}

}  // namespace

bool IsTerminal(int fd) { return ::isatty(fd) == 1; }

bool IsSocket(int fd) {
  struct stat st;
  return fd >= 0 && ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

namespace {

// Sets the terminal `fd` as `change` makes its settings. The settings
// found first are kept for RestoreTerminal.
bool ChangeMode(int fd, void (*change)(struct termios*)) {
  if (!IsTerminal(fd)) return false;
  struct termios settings;
  if (::tcgetattr(fd, &settings) != 0) return false;
  if (!raw_on.load()) {
    saved_settings = settings;
    saved_fd = fd;
  }
  change(&settings);
  if (::tcsetattr(fd, TCSAFLUSH, &settings) != 0) return false;
  raw_on.store(true);
  return true;
}

void MakeRaw(struct termios* raw) {
  raw->c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP |
                                         INLCR | IGNCR | ICRNL | IXON);
  raw->c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw->c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw->c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw->c_cflag |= CS8;
  raw->c_cc[VMIN] = 1;
  raw->c_cc[VTIME] = 0;
}

void MakeNoEcho(struct termios* settings) {
  settings->c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
}

}  // namespace

bool EnterRawMode(int fd) { return ChangeMode(fd, MakeRaw); }

bool EnterNoEchoMode(int fd) { return ChangeMode(fd, MakeNoEcho); }

void RestoreTerminal() {
  if (!raw_on.exchange(false)) return;
  ::tcsetattr(saved_fd, TCSAFLUSH, &saved_settings);
}

namespace {

// Each of `signals` restores the terminal, then kills the process.
void InstallFatal(std::initializer_list<int> signals) {
  struct sigaction fatal = {};
  fatal.sa_handler = OnFatalSignal;
  fatal.sa_flags = SA_RESETHAND;
  sigemptyset(&fatal.sa_mask);
  for (int s : signals) ::sigaction(s, &fatal, nullptr);
}

// SIGTERM and SIGINT ask the process to stop (StopRequested).
void InstallStop() {
  struct sigaction stop = {};
  stop.sa_handler = OnStop;
  sigemptyset(&stop.sa_mask);
  ::sigaction(SIGTERM, &stop, nullptr);
  ::sigaction(SIGINT, &stop, nullptr);
}

}  // namespace

void InstallHostSignalHandlers() {
  if (handlers_installed.exchange(true)) return;
  InstallFatal({SIGINT, SIGTERM, SIGQUIT, SIGABRT});
  InstallHangUpHandlers();
  std::atexit(RestoreAtExit);
}

bool HangUpSeen() { return hang_up.load(); }

void InstallNodeSignalHandlers() {
  if (handlers_installed.exchange(true)) return;
  InstallHangUpHandlers();
  InstallStop();
}

void InstallVisitSignalHandlers() {
  if (handlers_installed.exchange(true)) return;
  InstallFatal({SIGQUIT, SIGABRT});
  InstallHangUpHandlers();
  InstallStop();
  std::atexit(RestoreAtExit);
}

bool StopRequested() { return stop_requested.load(); }

int WaitReadable(int fd, int timeout_ms) {
  struct pollfd p[2] = {{fd, POLLIN, 0}, {hang_up_pipe[0], POLLIN, 0}};
  const nfds_t count = hang_up_pipe[0] >= 0 ? 2 : 1;
  for (;;) {
    if (Ended()) return -1;
    int ready = ::poll(p, count, timeout_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (ready == 0) return 0;
    if (Ended()) return -1;
    if (p[0].revents != 0) return 1;
  }
}

int64_t ReadInput(int fd, void* buffer, size_t size, int timeout_ms) {
  if (size == 0) return 0;
  for (;;) {
    // The hang-up pipe is watched too: the byte it holds after SIGHUP
    // stays, so every later read ends at once as well.
    const int ready = WaitReadable(fd, timeout_ms);
    if (ready <= 0) return ready;
    ssize_t n = ::read(fd, buffer, size);
    if (n > 0) return n;
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return -1;  // end of file, or EIO from a terminal that hung up
  }
}

bool WriteAll(int fd, const void* data, size_t size) {
  // A descriptor in non-blocking mode (BBS software may hand a door its
  // socket so) is waited on as a blocking write waits.
  return WriteWaiting(fd, data, size, -1);
}

bool WriteAllWithin(int fd, const void* data, size_t size, int stall_ms) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  if ((flags & O_NONBLOCK) == 0 &&
      ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    return false;
  }
  return WriteWaiting(fd, data, size, stall_ms);
}

bool WriteAllWithinNonBlocking(int fd, const void* data, size_t size,
                               int stall_ms) {
  return WriteWaiting(fd, data, size, stall_ms);
}

void CloseDescriptor(int fd) {
  if (fd >= 0) ::close(fd);
}

namespace {

sigset_t ServerSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  return signals;
}

}  // namespace

void BlockStopSignals() {
  const sigset_t signals = ServerSignals();
  ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  IgnoreSignal(SIGPIPE);
}

ServerSignal WaitForServerSignal() {
  const sigset_t signals = ServerSignals();
  int number = 0;
  while (::sigwait(&signals, &number) != 0) {
  }
  return number == SIGHUP ? ServerSignal::kReload : ServerSignal::kStop;
}

void RequestStop() { ::kill(::getpid(), SIGTERM); }

}  // namespace platform
