// Readiness of many sockets at once, for a server whose threads wait on
// thousands of slow connections together: each descriptor is armed for
// one event at a time, so only one thread has it, and re-armed once that
// thread has handled it.
#ifndef VENDORIA_PLATFORM_EVENT_POLL_H_
#define VENDORIA_PLATFORM_EVENT_POLL_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

class EventPoll {
 public:
  EventPoll();
  ~EventPoll();
  EventPoll(const EventPoll&) = delete;
  EventPoll& operator=(const EventPoll&) = delete;

  // False when the poll or its wake-up could not be made.
  bool ok() const { return poll_fd_ >= 0 && wake_fd_ >= 0; }
  // Arms `fd` (first time: Add) for one event: readable, or with `write`
  // writable; the event reports `tag` (never kWoken).
  bool Add(int fd, bool write, uint64_t tag);
  bool Rearm(int fd, bool write, uint64_t tag);
  void Remove(int fd);
  // Makes every Wait, now and later, return kWoken at once; safe from any
  // thread (a server's stop).
  void WakeAll();
  static constexpr uint64_t kWoken = ~uint64_t{0};
  static constexpr uint64_t kNothing = ~uint64_t{0} - 1;
  // Waits at most `timeout_ms` for one ready descriptor: its tag,
  // kNothing when none came, kWoken after WakeAll or when the poll failed.
  uint64_t Wait(int timeout_ms);

 private:
  int poll_fd_ = -1;
  int wake_fd_ = -1;
};

// What a non-blocking socket read or write did besides moving bytes.
constexpr int64_t kWouldBlock = -1;
constexpr int64_t kSocketFailed = -2;

// Moves what can be moved now: the bytes read (0 at the end of the
// stream) or written, kWouldBlock or kSocketFailed. Never raises SIGPIPE.
int64_t ReceiveNow(int fd, void* buffer, size_t size);
int64_t SendNow(int fd, const void* data, size_t size);

// Makes a socket's reads and writes non-blocking for libraries that use
// plain read and write on it (TLS).
bool SetNonBlocking(int fd);

// Ends the sending side, so that the peer reads the end of the stream
// after what was sent.
void ShutdownSending(int fd);

// A numeric IPv4 or IPv6 address as 16 bytes, an IPv4 address as the
// IPv6 address that maps it (::ffff:a.b.c.d); false when `text` is none.
bool ParseNumericAddress(const std::string& text, unsigned char out[16]);

// Raises this process's limit of open descriptors to the most it may
// have, and returns the limit now (a server's connections each take one).
int RaiseOpenFileLimit();

// A file's permission bits (0777 and the like), or -1 when it cannot be
// examined.
int FilePermissions(const std::string& path);

}  // namespace platform

#endif  // VENDORIA_PLATFORM_EVENT_POLL_H_
