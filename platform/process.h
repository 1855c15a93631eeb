// Processes of the harbex server: forking a node with a caller's
// descriptor, reaping it, signalling it, and the server's own signals.
#ifndef VENDORIA_PLATFORM_PROCESS_H_
#define VENDORIA_PLATFORM_PROCESS_H_

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// True while the process `pid` runs (or is not yet reaped).
bool ProcessAlive(int64_t pid);

// When the process `pid` started, in the system's clock ticks since boot:
// with its pid it names one process, also after the pid is used again. 0
// when no such process runs (one that ended and waits to be reaped
// included) or the system does not say.
int64_t ProcessStartTime(int64_t pid);

// Replaces this process by the program `path` with `args` (args[0]
// included), keeping its pid and descriptors. Returns only when it could
// not.
void ExecProgram(const std::string& path, const std::vector<std::string>& args);

// Starts a copy of this process (a fork without a new program): returns
// its pid in the parent, 0 in the child, -1 when it cannot. The child keeps
// standard input, output and error and the descriptors of `keep_fds`, no
// other; its signals start at their defaults and the server's wake-up
// pipe is not its own. Call it from a process with one thread only.
int64_t ForkChild(const std::vector<int>& keep_fds);
// Gives the pages of this process's heap that hold nothing back to the
// system, so that a child forked after it does not start with them.
void ReturnFreeMemory();
// Ends this process at once with `status` (a forked child's end).
[[noreturn]] void ExitProcess(int status);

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

// The file `name` that ships with the running program: beside it, or in
// ../lib/vendoria/ from it (where the package puts what bin/harbex runs).
// Never the program itself; empty when neither is there.
std::string ShippedFile(const std::string& name);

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
