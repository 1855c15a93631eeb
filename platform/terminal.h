// The terminal of a host that serves a caller on this machine: raw mode,
// reading with a timeout, writing, and putting the terminal back the way it
// was on every way out (normal return, exit, a fatal signal).
#ifndef VENDORIA_PLATFORM_TERMINAL_H_
#define VENDORIA_PLATFORM_TERMINAL_H_

#include <cstddef>
#include <cstdint>

namespace platform {

// True when `fd` is a terminal.
bool IsTerminal(int fd);

// True when `fd` is an open socket (a connection a BBS handed over).
bool IsSocket(int fd);

// Puts the terminal `fd` into raw mode: no echo, no line editing, no
// signals from keys, no output processing (the host writes its own line
// ends). The previous settings are kept so that RestoreTerminal can put
// them back. False when `fd` is not a terminal or cannot be set.
bool EnterRawMode(int fd);

// Turns echo off on the terminal `fd` and keeps its line editing, so that
// a password typed at the console does not show. The previous settings
// are kept as with EnterRawMode, and RestoreTerminal (or the host's signal
// handlers) puts them back. False when `fd` is not a terminal or cannot be
// set.
bool EnterNoEchoMode(int fd);

// Puts back the settings EnterRawMode or EnterNoEchoMode found; does
// nothing when neither is on. Safe to call from a signal handler and more
// than once.
void RestoreTerminal();

// Installs the host's signal handling once per process:
// - SIGINT, SIGTERM, SIGQUIT, SIGABRT: restore the terminal, then die of
//   the same signal (the parent sees the real cause);
// - SIGHUP: the caller has hung up; noted for HangUpSeen, the visit goes on
//   and ends through the door's own checks;
// - SIGPIPE: ignored, so a write to a closed output fails instead.
// Also makes a normal exit() restore the terminal.
void InstallHostSignalHandlers();

// True once SIGHUP has arrived.
bool HangUpSeen();

// A network node's signals: SIGHUP as above; SIGTERM and SIGINT ask the
// node to stop (the board shuts down): noted for StopRequested, and every
// ReadInput and WaitReadable from then on ends as at a hang-up, so the
// node can tell its caller and end the visit as on a hang-up. SIGPIPE is
// ignored.
void InstallNodeSignalHandlers();
bool StopRequested();

// A visit on this terminal or under a BBS: SIGTERM and SIGINT as for a
// node (the visit ends as at a hang-up: what the caller bought is saved
// and handed back before the exit), SIGHUP as above, SIGQUIT and SIGABRT
// restore the terminal and die; a normal exit() restores the terminal.
void InstallVisitSignalHandlers();

// Waits up to `timeout_ms` (negative: without limit) until `fd` can be
// read: 1 when it can, 0 when the time ran out, -1 after SIGHUP or a stop
// request (also while it waits).
int WaitReadable(int fd, int timeout_ms);

// Reads what is there, up to `size` bytes, waiting at most `timeout_ms`
// (negative: without limit). Returns the count read, 0 when the time ran
// out, -1 at end of input (end of file, a hung-up terminal, an error) and
// on every call once SIGHUP (or a node's stop request) has arrived, also
// while the call waits.
int64_t ReadInput(int fd, void* buffer, size_t size, int timeout_ms);

// Writes all of `data`; false when the output is gone.
bool WriteAll(int fd, const void* data, size_t size);

// Writes all of `data`, giving up when the descriptor takes nothing for
// `stall_ms`: a reader that stops reading must not hold the writer for
// ever. Puts the descriptor into non-blocking mode. False when the output
// is gone or stalled.
bool WriteAllWithin(int fd, const void* data, size_t size, int stall_ms);
// As WriteAllWithin, on a descriptor it has put into non-blocking mode
// already (the mode is not looked at again).
bool WriteAllWithinNonBlocking(int fd, const void* data, size_t size,
                               int stall_ms);

// Closes a descriptor; -1 does nothing.
void CloseDescriptor(int fd);
// For a server: blocks SIGINT, SIGTERM and SIGHUP in the calling thread,
// and so in every thread it starts afterwards, and ignores SIGPIPE. Call it
// before starting any thread; then WaitForServerSignal takes the signals.
void BlockStopSignals();
// Waits for SIGINT or SIGTERM (a stop) or SIGHUP (a reload: `systemctl
// reload`), blocked by BlockStopSignals.
enum class ServerSignal { kStop, kReload };
ServerSignal WaitForServerSignal();
// Sends this process SIGTERM, so that WaitForServerSignal returns.
void RequestStop();

}  // namespace platform

#endif  // VENDORIA_PLATFORM_TERMINAL_H_
