#include "harbex/connection/fd_connection.h"

#include "platform/terminal.h"

namespace harbex {

int64_t FdConnection::Read(char* buffer, size_t size, int timeout_ms) {
  if (gone_ || input_fd_ < 0) return kGone;
  const int64_t n = platform::ReadInput(input_fd_, buffer, size, timeout_ms);
  if (n < 0) {
    gone_ = true;
    return kGone;
  }
  return n;
}

bool FdConnection::Write(std::string_view bytes) {
  return platform::WriteAll(output_fd_, bytes.data(), bytes.size());
}

}  // namespace harbex
