// POSIX implementation of child_program.h.
#include "platform/child_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/pidfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

int MsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - Clock::now())
                        .count();
  return left > 0 ? static_cast<int>(left) : 0;
}

ChildExit ExitOf(int wait_status) {
  ChildExit e;
  e.ended = true;
  if (WIFEXITED(wait_status)) {
    e.status = WEXITSTATUS(wait_status);
  } else if (WIFSIGNALED(wait_status)) {
    e.signal = WTERMSIG(wait_status);
  }
  return e;
}

// Reaps the child if it has ended, without waiting.
bool ReapNow(ChildProgram* child) {
  if (child->pid <= 0) return true;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(static_cast<pid_t>(child->pid), &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return false;
  // r < 0: not our child any more (reaped elsewhere); nothing is left.
  child->exit = r > 0 ? ExitOf(status) : ChildExit{true, -1, 0};
  child->pid = -1;
  return true;
}

}  // namespace

bool StartChildProgram(const std::string& path,
                       const std::vector<std::string>& args,
                       const std::string& dir,
                       const std::vector<std::string>& env, ChildProgram* child,
                       std::string* error) {
  *child = ChildProgram();
  if (args.empty()) {
    *error = "no program arguments";
    return false;
  }
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
    *error = std::string("socketpair: ") + std::strerror(errno);
    return false;
  }
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  // dup2 leaves the copies without close-on-exec; every other descriptor
  // of the host (the caller's socket, the database) is closed.
  posix_spawn_file_actions_adddup2(&actions, sv[1], 0);
  posix_spawn_file_actions_adddup2(&actions, sv[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // A session of its own (no terminal to write to, a process group to
  // signal as one), every signal at its default and none blocked: the host
  // ignores SIGPIPE, the program must not inherit that.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF |
                                      POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr,
                               argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(sv[1]);
  if (rc != 0) {
    ::close(sv[0]);
    *error = "cannot start " + path + ": " + std::strerror(rc);
    return false;
  }
  const int flags = ::fcntl(sv[0], F_GETFL);
  ::fcntl(sv[0], F_SETFL, flags | O_NONBLOCK);
  child->pid = pid;
  child->stream = sv[0];
  return true;
}

bool WaitChildStream(const ChildProgram& child, bool want_write,
                     int timeout_ms, StreamReady* ready) {
  *ready = StreamReady();
  if (child.stream < 0) return false;
  struct pollfd p = {child.stream,
                     static_cast<short>(POLLIN | (want_write ? POLLOUT : 0)),
                     0};
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const int n = ::poll(&p, 1, MsLeft(deadline));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    break;
  }
  ready->readable = (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
  ready->writable = (p.revents & (POLLOUT | POLLERR)) != 0;
  return true;
}

int64_t ReadChildStream(const ChildProgram& child, void* buffer, size_t size) {
  if (child.stream < 0) return -1;
  for (;;) {
    const ssize_t n = ::recv(child.stream, buffer, size, MSG_DONTWAIT);
    if (n > 0) return n;
    if (n == 0) return -1;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return -1;
  }
}

int64_t WriteChildStream(const ChildProgram& child, const void* data,
                         size_t size) {
  if (child.stream < 0) return -1;
  if (size == 0) return 0;
  for (;;) {
    const ssize_t n =
        ::send(child.stream, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return -1;
  }
}

ChildExit WaitChildProgram(ChildProgram* child, int timeout_ms) {
  if (ReapNow(child)) return child->exit;
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(timeout_ms);
  // A pidfd becomes readable when the process ends: wait on that.
  const int pidfd = ::pidfd_open(static_cast<pid_t>(child->pid), 0);
  for (;;) {
    if (ReapNow(child)) break;
    const int left = MsLeft(deadline);
    if (left == 0) break;
    if (pidfd >= 0) {
      struct pollfd p = {pidfd, POLLIN, 0};
      ::poll(&p, 1, left);
    } else {
      // No pidfd (an old kernel): look again in a moment.
      struct timespec step = {0, 5 * 1000 * 1000};
      ::nanosleep(&step, nullptr);
    }
  }
  if (pidfd >= 0) ::close(pidfd);
  return child->pid > 0 ? ChildExit() : child->exit;
}

ChildExit StopChildProgram(ChildProgram* child, int grace_ms) {
  if (child->pid > 0 && !ReapNow(child)) {
    // The program leads its own process group (its own session).
    ::kill(-static_cast<pid_t>(child->pid), SIGTERM);
    ::kill(static_cast<pid_t>(child->pid), SIGTERM);
    if (!WaitChildProgram(child, grace_ms).ended) {
      ::kill(-static_cast<pid_t>(child->pid), SIGKILL);
      ::kill(static_cast<pid_t>(child->pid), SIGKILL);
      // SIGKILL cannot be caught: the wait ends at once (bounded all the
      // same, for a process stuck in the kernel).
      for (int i = 0; i < 10 && child->pid > 0; ++i) {
        WaitChildProgram(child, 1000);
      }
    }
  }
  if (child->stream >= 0) {
    ::close(child->stream);
    child->stream = -1;
  }
  return child->exit;
}

bool ProcessExists(int64_t pid) {
  return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

}  // namespace platform
