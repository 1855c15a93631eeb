// harbex's telnet input path: any bytes from a client, through the
// connection's telnet parser over a socket pair.
//
// Input: byte 0 holds options (bit 0: the connection negotiates as a new
// server, else it takes a socket that was already negotiated; bit 1: raw
// mode; bit 2: wait for the client's answers first). The rest is what the
// client sends, then it hangs up.
//
// Checked beyond not crashing: the caller's data never holds more bytes
// than the client sent; once the client has hung up the connection says
// so; without IAC bytes the data is what the client typed, in text mode
// with CR NUL and CR LF taken as one CR; and output written to the caller
// arrives with every IAC byte doubled and nothing else changed.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <thread>

#include "fuzz/support/fuzz_host.h"
#include "harbex/connection/telnet_connection.h"

namespace {

using fuzzsupport::Shown;

// Reads everything the connection sends to the client until it closes,
// on a thread of its own: a client that did not read would fill the
// socket and stop the connection's writes.
class Drain {
 public:
  explicit Drain(int fd)
      : thread_([this, fd] {
          char buffer[4096];
          for (;;) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0) return;
            got_.append(buffer, static_cast<size_t>(n));
          }
        }) {}
  // Waits for the end of the stream.
  const std::string& Take() {
    if (thread_.joinable()) thread_.join();
    return got_;
  }
  ~Drain() { Take(); }

 private:
  std::string got_;
  std::thread thread_;
};

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size < 1) return 0;
  const bool negotiate = bytes[0] & 1;
  const bool raw = bytes[0] & 2;
  const bool await = bytes[0] & 4;
  const std::string sent(reinterpret_cast<const char*>(bytes + 1), size - 1);

  int fds[2];
  FUZZ_CHECK(socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0, "socketpair");
  const int client = fds[1];
  FUZZ_CHECK(WriteAll(client, sent), "cannot send the client's bytes");
  shutdown(client, SHUT_WR);

  std::string data;
  Drain replies(client);
  {
    harbex::TelnetConnection connection(
        fds[0], negotiate ? harbex::TelnetConnection::Start::kNegotiate
                          : harbex::TelnetConnection::Start::kAlreadyNegotiated);
    connection.SetRawMode(raw);
    if (await) connection.AwaitNegotiation(0);
    char buffer[97];
    bool gone = false;
    for (int reads = 0; reads < 100000; ++reads) {
      const int64_t n = connection.Read(buffer, sizeof buffer, 1000);
      if (n == harbex::Connection::kGone) {
        gone = true;
        break;
      }
      FUZZ_CHECK(n > 0, "a read timed out although the client has hung up");
      FUZZ_CHECK(static_cast<size_t>(n) <= sizeof buffer, "read too much");
      data.append(buffer, static_cast<size_t>(n));
    }
    FUZZ_CHECK(gone, "the hang-up was never reported");
    FUZZ_CHECK(connection.Read(buffer, sizeof buffer, 0) ==
                   harbex::Connection::kGone,
               "gone is not reported again");
    const harbex::TerminalFacts facts = connection.Terminal();
    (void)facts;
  }
  replies.Take();
  close(client);

  FUZZ_CHECK(data.size() <= sent.size(), "more data than the client sent");
  if (sent.find('\xff') == std::string::npos) {
    std::string expected;
    bool after_cr = false;
    for (char c : sent) {
      if (!raw && after_cr && (c == '\0' || c == '\n')) {
        after_cr = false;
        continue;
      }
      after_cr = !raw && c == '\r';
      expected += c;
    }
    FUZZ_CHECK(data == expected, "data " + Shown(data) + " for " + Shown(sent));
  }

  // Output: IAC doubled, nothing else changed, no offers on a socket that
  // was already negotiated.
  FUZZ_CHECK(socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0, "socketpair");
  Drain output(fds[1]);
  {
    harbex::TelnetConnection connection(
        fds[0], harbex::TelnetConnection::Start::kAlreadyNegotiated);
    connection.SetRawMode(raw);
    FUZZ_CHECK(connection.Write(sent), "write failed");
  }
  const std::string out = output.Take();
  close(fds[1]);
  std::string expected;
  for (char c : sent) {
    expected += c;
    if (c == '\xff') expected += c;
  }
  FUZZ_CHECK(out == expected, "output " + Shown(out) + " for " + Shown(sent));
  return 0;
}
