// A caller's connection: the byte stream between the host and one caller,
// whatever carries it (this machine's terminal, standard streams, a telnet
// or SSH session, a socket a BBS handed over). Everything above it (the
// session that answers the door's host commands, transfers, time limits)
// works on a Connection& and never asks which kind it is.
#ifndef VENDORIA_HARBEX_CONNECTION_CONNECTION_H_
#define VENDORIA_HARBEX_CONNECTION_CONNECTION_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace harbex {

// What is known of the caller's terminal. Unknown facts keep their
// defaults; the session then finds out for itself (the ANSI check).
struct TerminalFacts {
  enum class Emulation { kUnknown, kPlain, kAnsi };
  Emulation emulation = Emulation::kUnknown;
  enum class Charset { kUnknown, kCp437, kUtf8 };
  Charset charset = Charset::kUnknown;
  int columns = 80;
  int rows = 24;
  std::string type;  // the terminal type the client named, if any
};

class Connection {
 public:
  // Read results besides a count of bytes.
  static constexpr int64_t kTimedOut = 0;
  static constexpr int64_t kGone = -1;

  virtual ~Connection() = default;

  // Reads what the caller sent, up to `size` bytes, waiting at most
  // `timeout_ms` (negative: without limit). Returns the count read (never
  // more than `size`), kTimedOut when nothing came in time, kGone once the
  // caller has hung up (on this and every later call). Protocol bytes
  // (option negotiation and the like) never reach the caller's data.
  virtual int64_t Read(char* buffer, size_t size, int timeout_ms) = 0;

  // Writes all of `bytes` to the caller; escaping them for the protocol is
  // the connection's job. False when the caller is gone.
  virtual bool Write(std::string_view bytes) = 0;

  // What the connection knows of the caller's terminal.
  virtual TerminalFacts Terminal() const { return TerminalFacts(); }

  // Raw mode, for a file transfer: data bytes pass unchanged both ways (no
  // line-end folding); turned off again after it. Connections that never
  // change data bytes have nothing to do. Wrappers pass it on.
  virtual void SetRawMode(bool raw) { (void)raw; }

  // The descriptor that carries the stream as it is, for handing it to a
  // transfer program directly; -1 when the stream needs the connection's
  // own escaping (or there is no single descriptor).
  virtual int RawFd() const { return -1; }
};

}  // namespace harbex

#endif  // VENDORIA_HARBEX_CONNECTION_CONNECTION_H_
