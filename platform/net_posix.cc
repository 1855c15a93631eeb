// POSIX implementation of net.h.
#include "platform/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

// Connections the kernel keeps waiting for accept: enough for a burst of
// callers at once. The kernel cuts it to net.core.somaxconn.
constexpr int kListenBacklog = 4096;

// `address` and `port` as a socket address; false when it is no numeric
// address.
bool MakeAddress(const std::string& address, int port,
                 struct sockaddr_storage* out, socklen_t* length) {
  std::memset(out, 0, sizeof *out);
  auto* v4 = reinterpret_cast<struct sockaddr_in*>(out);
  if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    *length = sizeof *v4;
    return true;
  }
  auto* v6 = reinterpret_cast<struct sockaddr_in6*>(out);
  if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    *length = sizeof *v6;
    return true;
  }
  return false;
}

std::string AddressText(const struct sockaddr_storage& a) {
  char text[INET6_ADDRSTRLEN] = "";
  if (a.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const struct sockaddr_in*>(&a);
    ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(v4->sin_port));
  }
  if (a.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const struct sockaddr_in6*>(&a);
    ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    return "[" + std::string(text) + "]:" +
           std::to_string(ntohs(v6->sin6_port));
  }
  return "unknown";
}

}  // namespace

int ListenTcp(const std::string& address, int port, std::string* error) {
  struct sockaddr_storage a;
  socklen_t length = 0;
  if (port < 0 || port > 65535 || !MakeAddress(address, port, &a, &length)) {
    *error = "'" + address + ":" + std::to_string(port) +
             "' is no numeric address and port";
    return -1;
  }
  const int fd =
      ::socket(a.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    *error = std::strerror(errno);
    return -1;
  }
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<struct sockaddr*>(&a), length) != 0 ||
      ::listen(fd, kListenBacklog) != 0) {
    const int cause = errno;
    *error = "cannot listen on " + address + ":" + std::to_string(port) +
             ": " + std::strerror(cause);
    ::close(fd);
    errno = cause;
    return -1;
  }
  return fd;
}

int AcceptTcp(int listen_fd, std::string* peer) {
  struct sockaddr_storage a;
  socklen_t length = sizeof a;
  const int fd = ::accept4(listen_fd, reinterpret_cast<struct sockaddr*>(&a),
                           &length, SOCK_CLOEXEC);
  if (fd < 0) return -1;
  *peer = AddressText(a);
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

int ListenQueueLimit() {
  const int fd = ::open("/proc/sys/net/core/somaxconn", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char text[32] = {};
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  return n > 0 ? std::atoi(text) : -1;
}

bool SocketPair(int fds[2]) {
  return ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0;
}

int LocalPort(int fd) {
  struct sockaddr_storage a;
  socklen_t length = sizeof a;
  if (::getsockname(fd, reinterpret_cast<struct sockaddr*>(&a), &length) != 0)
    return -1;
  if (a.ss_family == AF_INET)
    return ntohs(reinterpret_cast<struct sockaddr_in*>(&a)->sin_port);
  if (a.ss_family == AF_INET6)
    return ntohs(reinterpret_cast<struct sockaddr_in6*>(&a)->sin6_port);
  return -1;
}

int ConnectTcp(const std::string& address, int port) {
  struct sockaddr_storage a;
  socklen_t length = 0;
  if (!MakeAddress(address, port, &a, &length)) return -1;
  const int fd = ::socket(a.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<struct sockaddr*>(&a), length) != 0) {
    ::close(fd);
    return -1;
  }
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

bool SendAll(int fd, const std::string& data, int timeout_ms) {
  size_t at = 0;
  while (at < data.size()) {
    const ssize_t n =
        ::send(fd, data.data() + at, data.size() - at,
               MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      at += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      struct pollfd p = {fd, POLLOUT, 0};
      if (::poll(&p, 1, timeout_ms) <= 0) return false;
      continue;
    }
    return false;
  }
  return true;
}

void ShutdownSocket(int fd) {
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

}  // namespace platform
