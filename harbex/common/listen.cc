#include "harbex/common/listen.h"

#include <cerrno>

#include "platform/net.h"

namespace harbex {

std::string LowPortAdvice(int port, int cause) {
  if (cause != EACCES || port <= 0 || port >= 1024) return "";
  return " (a port below 1024 needs the capability CAP_NET_BIND_SERVICE; "
         "for a service, the drop-in "
         "/usr/share/doc/vendoria/examples/low-ports.conf gives it)";
}

int ListenForCallers(const std::string& address, int port, std::string* error) {
  const int fd = platform::ListenTcp(address, port, error);
  if (fd < 0) *error += LowPortAdvice(port, errno);
  return fd;
}

}  // namespace harbex
