// TCP sockets for the harbex server: listening, accepting, the addresses
// of both ends.
#ifndef VENDORIA_PLATFORM_NET_H_
#define VENDORIA_PLATFORM_NET_H_

#include <string>

namespace platform {

// Listens on `address` (a numeric IPv4 or IPv6 address) and `port` (0: a
// free one), with a backlog for a burst of connections (as deep as the
// kernel's net.core.somaxconn allows). The descriptor, or -1 with *error
// saying why (and errno the cause).
int ListenTcp(const std::string& address, int port, std::string* error);

// The most connections the kernel keeps waiting for accept on one socket
// (net.core.somaxconn), or -1 when it cannot be read.
int ListenQueueLimit();

// Accepts one waiting connection: its descriptor (close-on-exec) and the
// caller's address as "ADDRESS:PORT", or -1 when none waits.
int AcceptTcp(int listen_fd, std::string* peer);

// The port a socket is bound to, or -1.
int LocalPort(int fd);

// A connected pair of local stream sockets (close-on-exec), for a server
// and a process it starts to talk over. False when none can be made.
bool SocketPair(int fds[2]);

// (CloseDescriptor is in terminal.h.)

// Connects to `address`:`port` (a numeric address): for a door whose BBS
// listens for it, and for tests and benchmarks. -1 on failure.
int ConnectTcp(const std::string& address, int port);

// Ends both directions of a connected socket: the peer sees the end of
// the connection while the descriptor stays open until it is closed.
void ShutdownSocket(int fd);

// Writes all of `data` to a socket without raising SIGPIPE, waiting at
// most `timeout_ms` for room; false when it could not.
bool SendAll(int fd, const std::string& data, int timeout_ms);

}  // namespace platform

#endif  // VENDORIA_PLATFORM_NET_H_
