// POSIX implementation of process.h.
#include "platform/process.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/platform.h"

namespace platform {
namespace {

std::atomic<bool> stop_requested{false};
int wake_pipe[2] = {-1, -1};

void Wake() {
  if (wake_pipe[1] >= 0) {
    const char byte = 1;
    (void)!::write(wake_pipe[1], &byte, 1);
  }
}

void OnStop(int) {
  stop_requested.store(true);
  Wake();
}

void OnChild(int) { Wake(); }

// A new child's signals: the server's handlers and mask are not its own.
// Async-signal-safe calls only.
void SignalsAtTheirDefaults() {
  struct sigaction defaults = {};
  defaults.sa_handler = SIG_DFL;
  sigemptyset(&defaults.sa_mask);
  for (int s : {SIGTERM, SIGINT, SIGCHLD, SIGPIPE, SIGHUP, SIGQUIT}) {
    ::sigaction(s, &defaults, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace

bool ProcessAlive(int64_t pid) {
  if (pid <= 0) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

int64_t ProcessStartTime(int64_t pid) {
  if (pid <= 0) return 0;
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buffer[1024];
  const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
  ::close(fd);
  if (n <= 0) return 0;
  const std::string stat(buffer, static_cast<size_t>(n));
  // "pid (name) state ..." with the name in parentheses that may hold
  // anything: the fields count from the last ')'. The state is field 3,
  // the start time field 22.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  size_t at = close + 1;
  int field = 2;
  int64_t start = 0;
  while (at < stat.size() && field < 22) {
    while (at < stat.size() && stat[at] == ' ') ++at;
    ++field;
    const size_t end = std::min(stat.find(' ', at), stat.size());
    if (field == 3 && (stat.compare(at, end - at, "Z") == 0 ||
                       stat.compare(at, end - at, "X") == 0)) {
      return 0;  // ended, waiting to be reaped
    }
    if (field == 22) {
      for (size_t i = at; i < end; ++i) {
        if (stat[i] < '0' || stat[i] > '9' || start > (INT64_MAX - 9) / 10) {
          return 0;
        }
        start = start * 10 + (stat[i] - '0');
      }
    }
    at = end;
  }
  return field == 22 ? start : 0;
}

void ExecProgram(const std::string& path,
                 const std::vector<std::string>& args) {
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(path.c_str(), argv.data());
}

int64_t ForkChild(const std::vector<int>& keep_fds) {
  std::fflush(nullptr);  // nothing buffered is written twice
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  // Every descriptor above standard error but the kept ones goes.
  std::vector<int> keep = keep_fds;
  std::sort(keep.begin(), keep.end());
  unsigned int from = 3;
  for (const int fd : keep) {
    if (fd < static_cast<int>(from)) continue;
    if (static_cast<unsigned int>(fd) > from) ::close_range(from, fd - 1, 0);
    from = static_cast<unsigned int>(fd) + 1;
  }
  ::close_range(from, ~0U, 0);
  wake_pipe[0] = wake_pipe[1] = -1;
  stop_requested.store(false);
  SignalsAtTheirDefaults();
  return 0;
}

void ReturnFreeMemory() { ::malloc_trim(0); }

void ExitProcess(int status) {
  std::fflush(nullptr);
  ::_exit(status);
}

bool ReapChild(ChildEnd* end) {
  int status = 0;
  const pid_t pid = ::waitpid(-1, &status, WNOHANG);
  if (pid <= 0) return false;
  end->pid = pid;
  end->exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  end->signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return true;
}

bool WaitChild(int64_t pid, int timeout_ms, ChildEnd* end) {
  // Bounded: checks every 10 ms until the time is up.
  for (int waited = 0;; waited += 10) {
    int status = 0;
    const pid_t got = ::waitpid(static_cast<pid_t>(pid), &status, WNOHANG);
    if (got == pid) {
      end->pid = pid;
      end->exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      end->signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
      return true;
    }
    if (got < 0 || waited >= timeout_ms) return false;
    ::usleep(10000);
  }
}

bool SendSignal(int64_t pid, Signal signal) {
  if (pid <= 0) return false;
  const int number = signal == Signal::kTerminate ? SIGTERM
                     : signal == Signal::kKill    ? SIGKILL
                                                  : SIGHUP;
  return ::kill(static_cast<pid_t>(pid), number) == 0;
}

std::string SelfExecutable() {
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return std::string();
  return std::string(path, static_cast<size_t>(n));
}

std::string ShippedFile(const std::string& name) {
  const std::string self = SelfExecutable();
  if (self.empty()) return std::string();
  const std::string dir = self.substr(0, self.rfind('/') + 1);
  for (const std::string& path :
       {dir + name, dir + "../lib/vendoria/" + name}) {
    if (path != self && FileExists(path)) return path;
  }
  return std::string();
}

void InstallServerSignalHandlers() {
  if (wake_pipe[0] < 0 && ::pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    wake_pipe[0] = wake_pipe[1] = -1;
  }
  struct sigaction stop = {};
  stop.sa_handler = OnStop;
  sigemptyset(&stop.sa_mask);
  ::sigaction(SIGTERM, &stop, nullptr);
  ::sigaction(SIGINT, &stop, nullptr);
  struct sigaction child = {};
  child.sa_handler = OnChild;
  child.sa_flags = SA_NOCLDSTOP;
  sigemptyset(&child.sa_mask);
  ::sigaction(SIGCHLD, &child, nullptr);
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
}

bool ServerStopRequested() { return stop_requested.load(); }

bool WaitForServerEvent(const std::vector<int>& fds, int timeout_ms,
                        std::vector<int>* ready) {
  ready->clear();
  std::vector<struct pollfd> p;
  for (int fd : fds) p.push_back({fd, POLLIN, 0});
  if (wake_pipe[0] >= 0) p.push_back({wake_pipe[0], POLLIN, 0});
  if (stop_requested.load()) return true;
  const int n = ::poll(p.data(), p.size(), timeout_ms);
  if (n < 0) return errno == EINTR;
  for (size_t i = 0; i < fds.size(); ++i) {
    if (p[i].revents != 0) ready->push_back(fds[i]);
  }
  if (wake_pipe[0] >= 0 && p.back().revents != 0) {
    char drain[64];
    while (::read(wake_pipe[0], drain, sizeof drain) > 0) {
    }
  }
  return true;
}

}  // namespace platform
