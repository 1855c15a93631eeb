// Processes of the harbex server: starting a node program with a caller's
// descriptor, reaping it, signalling it, and the server's own signals.
#ifndef VENDORIA_PLATFORM_PROCESS_H_
#define VENDORIA_PLATFORM_PROCESS_H_

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// True while the process `pid` runs (or is not yet reaped).
bool ProcessAlive(int64_t pid);

// Starts `path` with `args` (args[0] included) as a new process that
// inherits the descriptor `keep_fd` (-1: none) and no other descriptor
// marked close-on-exec; the child's signals start at their defaults.
// The child's pid, or -1.
int64_t SpawnProgram(const std::string& path,
                     const std::vector<std::string>& args, int keep_fd);
// The same with every descriptor of `keep_fds` inherited.
int64_t SpawnProgram(const std::string& path,
                     const std::vector<std::string>& args,
                     const std::vector<int>& keep_fds);

// A child that has ended, without waiting: false when none has.
struct ChildEnd {
  int64_t pid = 0;
  int exit_status = -1;  // the exit status, or -1 when a signal ended it
  int signal = 0;        // the signal that ended it, or 0
};
bool ReapChild(ChildEnd* end);
// Waits up to `timeout_ms` for the child `pid` to end.
bool WaitChild(int64_t pid, int timeout_ms, ChildEnd* end);

enum class Signal { kTerminate, kKill, kHangUp };
bool SendSignal(int64_t pid, Signal signal);

// The path of the running program.
std::string SelfExecutable();

// The server's signals: SIGTERM and SIGINT ask it to stop, SIGCHLD says a
// node ended; each wakes WaitForServerEvent. SIGPIPE is ignored.
void InstallServerSignalHandlers();
bool ServerStopRequested();

// Waits up to `timeout_ms` (negative: without limit) until one of `fds`
// is readable or a server signal arrives. *ready gets the readable ones.
// False on a fault of the wait itself.
bool WaitForServerEvent(const std::vector<int>& fds, int timeout_ms,
                        std::vector<int>* ready);

}  // namespace platform

#endif  // VENDORIA_PLATFORM_PROCESS_H_
