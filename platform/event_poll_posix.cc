// POSIX implementation of event_poll.h (Linux epoll).
#include "platform/event_poll.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>

namespace platform {

EventPoll::EventPoll() {
  poll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (poll_fd_ >= 0 && wake_fd_ >= 0) {
    struct epoll_event e = {};
    e.events = EPOLLIN;
    e.data.u64 = kWoken;
    ::epoll_ctl(poll_fd_, EPOLL_CTL_ADD, wake_fd_, &e);
  }
}

EventPoll::~EventPoll() {
  if (wake_fd_ >= 0) ::close(wake_fd_);
  if (poll_fd_ >= 0) ::close(poll_fd_);
}

namespace {

bool Control(int poll_fd, int op, int fd, bool write, uint64_t tag) {
  struct epoll_event e = {};
  e.events = (write ? EPOLLOUT : EPOLLIN) | EPOLLONESHOT | EPOLLRDHUP;
  e.data.u64 = tag;
  return ::epoll_ctl(poll_fd, op, fd, &e) == 0;
}

}  // namespace

bool EventPoll::Add(int fd, bool write, uint64_t tag) {
  return Control(poll_fd_, EPOLL_CTL_ADD, fd, write, tag);
}

bool EventPoll::Rearm(int fd, bool write, uint64_t tag) {
  return Control(poll_fd_, EPOLL_CTL_MOD, fd, write, tag);
}

void EventPoll::Remove(int fd) {
  ::epoll_ctl(poll_fd_, EPOLL_CTL_DEL, fd, nullptr);
}

void EventPoll::WakeAll() {
  // Never read back: the wake-up stays readable for every waiting thread.
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wake_fd_, &one, sizeof one);
}

uint64_t EventPoll::Wait(int timeout_ms) {
  struct epoll_event e;
  const int n = ::epoll_wait(poll_fd_, &e, 1, timeout_ms);
  if (n < 0) return errno == EINTR ? kNothing : kWoken;
  return n == 0 ? kNothing : e.data.u64;
}

int64_t ReceiveNow(int fd, void* buffer, size_t size) {
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, size, MSG_DONTWAIT);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? kWouldBlock
                                                   : kSocketFailed;
  }
}

int64_t SendNow(int fd, const void* data, size_t size) {
  for (;;) {
    const ssize_t n = ::send(fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? kWouldBlock
                                                   : kSocketFailed;
  }
}

bool SetNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

void ShutdownSending(int fd) { ::shutdown(fd, SHUT_WR); }

bool ParseNumericAddress(const std::string& text, unsigned char out[16]) {
  struct in_addr v4;
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    std::memset(out, 0, 10);
    out[10] = 0xff;
    out[11] = 0xff;
    std::memcpy(out + 12, &v4, 4);
    return true;
  }
  struct in6_addr v6;
  if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    std::memcpy(out, &v6, 16);
    return true;
  }
  return false;
}

int RaiseOpenFileLimit() {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_cur < limit.rlim_max) {
    struct rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  constexpr rlim_t kMost = 1 << 20;
  return static_cast<int>(std::min<rlim_t>(limit.rlim_cur, kMost));
}

int FilePermissions(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

}  // namespace platform
