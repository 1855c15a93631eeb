// A helper program that the host runs for a while and talks to over one
// stream (a file-transfer program speaking to the caller through the
// host): its standard input and output are one end of a socket pair, the
// host holds the other. The program runs in a session of its own, without
// a controlling terminal and without any other descriptor of the host.
#ifndef VENDORIA_PLATFORM_CHILD_PROGRAM_H_
#define VENDORIA_PLATFORM_CHILD_PROGRAM_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct ChildProgram {
  int64_t pid = -1;
  // The host's end of the program's stream: reads what the program wrote
  // to its standard output, writes reach its standard input. Non-blocking.
  int stream = -1;
  // Set once the program has been reaped (pid is then -1).
  struct Exit {
    bool ended = false;
    int status = -1;  // its exit status, or -1 when a signal ended it
    int signal = 0;   // the signal that ended it, or 0
  } exit;
};

// Starts `path` with `args` (args[0] first) in the directory `dir`, with
// exactly the environment `env` ("NAME=value" entries) and its standard
// error on /dev/null. False with *error when it cannot be started (no such
// program, no such directory, out of processes).
bool StartChildProgram(const std::string& path,
                       const std::vector<std::string>& args,
                       const std::string& dir,
                       const std::vector<std::string>& env, ChildProgram* child,
                       std::string* error);

// What WaitChildStream found.
struct StreamReady {
  bool readable = false;  // data, or the program's end of the stream closed
  bool writable = false;
};

// Waits up to `timeout_ms` (0: only looks) until the stream can be read
// or, when `want_write`, written. False on a fault of the wait itself.
bool WaitChildStream(const ChildProgram& child, bool want_write,
                     int timeout_ms, StreamReady* ready);

// Reads what the program wrote, without waiting: a count, 0 when nothing
// is there, -1 once the program's end is closed (it ended).
int64_t ReadChildStream(const ChildProgram& child, void* buffer, size_t size);

// Writes as much of `data` as the stream takes now, without waiting: the
// count taken (0 when it is full), -1 once the program's end is closed.
int64_t WriteChildStream(const ChildProgram& child, const void* data,
                         size_t size);

using ChildExit = ChildProgram::Exit;

// Waits up to `timeout_ms` for the program to end and reaps it; the
// result (also kept in child->exit) says whether it ended.
ChildExit WaitChildProgram(ChildProgram* child, int timeout_ms);

// Ends the program and everything it started: SIGTERM to its process
// group, SIGKILL after `grace_ms` if it is still there, then reaps it and
// closes the stream. Safe on a program that already ended or was reaped;
// afterwards no process of it is left.
ChildExit StopChildProgram(ChildProgram* child, int grace_ms);

// True while a process `pid` exists (a zombie counts: it is not reaped).
bool ProcessExists(int64_t pid);

}  // namespace platform

#endif  // VENDORIA_PLATFORM_CHILD_PROGRAM_H_
