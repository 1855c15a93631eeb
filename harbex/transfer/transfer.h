// Sending a file to a caller on the network with a file-transfer protocol:
// Debian's lrzsz programs speak the protocol, this unit carries their
// bytes to and from the caller's connection.
//
// The program's stream is a socket pair; the relay reads what the program
// writes and hands it to the connection (which escapes it for telnet), and
// gives the program what the caller's receiver sends (unescaped by the
// connection, in raw mode for the transfer). It ends, in every case, with
// the program ended and reaped:
// - the program ends by itself: completed when it says so (exit status 0);
// - the caller sends Ctrl-X five times: the program gets the bytes and
//   cancels the protocol itself (it is stopped if it has not ended soon);
// - nothing comes from the caller for the stall time: failed;
// - the caller hangs up: failed, at once.
#ifndef VENDORIA_HARBEX_TRANSFER_TRANSFER_H_
#define VENDORIA_HARBEX_TRANSFER_TRANSFER_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "harbex/connection/connection.h"

namespace harbex {

// The door's protocol numbers.
enum class Protocol {
  kZmodem = 1,
  kXmodemCrc = 2,
  kXmodem1k = 3,
  kYmodem = 5,
  kYmodemG = 6,
};

// The protocol's name ("Zmodem", "XModem/crc", ...), or "an unknown
// protocol" for a number the door does not use.
const char* ProtocolName(int number);

struct TransferOptions {
  std::string store_dir;  // the real path; only files inside it are sent
  std::string programs_dir = "/usr/bin";  // where sz, sx and sb are
  // The transfer fails when the caller's receiver sends nothing for this
  // long. Every receiver answers at least once a file (each block for
  // XModem and YModem, each frame for Zmodem, the end for YModem-G); a
  // receipt is a few blocks.
  int stall_ms = 60 * 1000;
  // After the caller's cancel, the program gets this long to end by itself.
  int cancel_grace_ms = 3000;
  // After the transfer, the receiver's last bytes (a late answer, the rest
  // of a cancel) are dropped until the caller has been quiet this long
  // (at most ten times as long): they are not keys for the visit.
  int settle_ms = 300;
};

struct TransferResult {
  enum class End { kCompleted, kCancelled, kFailed, kRefused };
  End end = End::kFailed;
  std::string file;          // the real path of the file sent
  uint64_t file_bytes = 0;   // the file's size
  uint64_t line_bytes = 0;   // the bytes the program sent to the caller
  std::string reason;        // why it failed or was refused
  bool caller_gone = false;  // the caller hung up
  int64_t program_pid = -1;  // the program's process (ended and reaped)
};

// Sends `path` to the caller over `connection` with the door's protocol
// `protocol`. `pending` holds bytes the caller sent before the transfer
// began (read ahead with the last keys): they go to the program first.
// Refused, without starting anything, for an unknown protocol and for a
// file that does not lie inside the store directory.
TransferResult SendFileOver(Connection& connection, int protocol,
                            const std::string& path,
                            const TransferOptions& options,
                            std::string_view pending = {});

// The log line: protocol, file, size and how it ended.
std::string TransferLogLine(int protocol, const TransferResult& result);

}  // namespace harbex

#endif  // VENDORIA_HARBEX_TRANSFER_TRANSFER_H_
