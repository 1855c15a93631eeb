// The connection to a caller on a telnet socket, with Debian's libtelnet.
//
// As the server of a new connection it offers WILL ECHO, WILL
// SUPPRESS-GO-AHEAD and BINARY both ways, and asks DO NAWS and DO TTYPE;
// the window size and terminal type the client reports go into
// TerminalFacts. On a socket a BBS already negotiated (a door's inherited
// handle) it sends no offers of its own but still answers the client.
//
// Either way, IAC bytes in output are doubled and every telnet command and
// negotiation is taken out of the input: a client cannot type a key, hang
// itself up or interrupt the visit by negotiating. In text mode CR NUL and
// CR LF arrive as one carriage return (one Enter); in raw mode (for a file
// transfer) the data bytes pass as they are, IAC undoubled.
#ifndef VENDORIA_HARBEX_CONNECTION_TELNET_CONNECTION_H_
#define VENDORIA_HARBEX_CONNECTION_TELNET_CONNECTION_H_

#include <string>

#include "harbex/connection/connection.h"

struct telnet_t;
union telnet_event_t;

namespace harbex {

// The terminal facts a terminal type name implies: code page 437 with ANSI
// for BBS terminal programs ("ansi", "ansi-bbs", "pcansi", "syncterm" and
// the like), UTF-8 with ANSI for xterm-like types, plain for "dumb", and
// nothing known for an empty or unfamiliar name. Compared without regard
// to case.
TerminalFacts FactsForTerminalType(const std::string& type);

class TelnetConnection : public Connection {
 public:
  enum class Start { kNegotiate, kAlreadyNegotiated };

  // Takes over `fd` (closed with the object unless Release() is called).
  TelnetConnection(int fd, Start start);
  ~TelnetConnection() override;
  TelnetConnection(const TelnetConnection&) = delete;
  TelnetConnection& operator=(const TelnetConnection&) = delete;

  // Waits up to `wait_ms` for the client's answers to the offers (the
  // terminal type and window size), keeping any data bytes that come
  // meanwhile for the next Read. A client that never answers only costs
  // the wait. Returns false when the client is gone.
  bool AwaitNegotiation(int wait_ms);

  int64_t Read(char* buffer, size_t size, int timeout_ms) override;
  bool Write(std::string_view bytes) override;
  TerminalFacts Terminal() const override { return facts_; }
  // Telnet escapes bytes: a transfer needs this connection, not the socket.
  int RawFd() const override { return -1; }

  // Raw mode passes data bytes unchanged (no CR NUL or CR LF folding).
  void SetRawMode(bool raw) override { raw_ = raw; }

  // A client that takes no output for this long is gone (default two
  // minutes), so a caller whose program stopped reading cannot hold the
  // node.
  void SetWriteStallLimit(int ms) { write_stall_ms_ = ms; }

  int fd() const { return fd_; }
  // Gives up the socket: the object no longer closes it.
  int Release();

  // How many telnet commands and negotiations the client sent (for the
  // log and for tests).
  uint64_t commands_seen() const { return commands_seen_; }

 private:
  static void OnEvent(telnet_t* telnet, telnet_event_t* event, void* self);
  void Handle(telnet_event_t* event);
  // Reads once from the socket (waiting at most timeout_ms) and feeds the
  // bytes through the telnet parser. False when the client is gone.
  bool Pump(int timeout_ms);
  void AddData(const char* data, size_t size);
  // Writes bytes the telnet layer made to the socket.
  void Send(const char* data, size_t size);

  int fd_;
  telnet_t* telnet_ = nullptr;
  TerminalFacts facts_;
  std::string decoded_;  // data bytes not yet read
  bool gone_ = false;
  bool raw_ = false;
  bool after_cr_ = false;  // the last data byte was a carriage return
  bool got_type_ = false;
  bool got_size_ = false;
  bool asked_type_ = false;
  uint64_t commands_seen_ = 0;
  int write_stall_ms_ = 120000;
  // While Write runs, the telnet layer's pieces gather here and go out in
  // one write.
  bool gathering_ = false;
  std::string outgoing_;
  bool nonblocking_ = false;  // the socket was put into non-blocking mode
};

}  // namespace harbex

#endif  // VENDORIA_HARBEX_CONNECTION_TELNET_CONNECTION_H_
