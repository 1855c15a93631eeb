// Listening for callers, with a fault that says what to do about it.
#ifndef VENDORIA_HARBEX_COMMON_LISTEN_H_
#define VENDORIA_HARBEX_COMMON_LISTEN_H_

#include <string>

namespace harbex {

// platform::ListenTcp, whose fault for a port below 1024 that the process
// may not bind also names what lets it: the capability, and the service
// drop-in the package brings for it.
int ListenForCallers(const std::string& address, int port, std::string* error);

// What ListenForCallers adds to the fault of `port` refused with errno
// `cause`: empty unless it is a low port refused for want of the privilege.
std::string LowPortAdvice(int port, int cause);

}  // namespace harbex

#endif  // VENDORIA_HARBEX_COMMON_LISTEN_H_
