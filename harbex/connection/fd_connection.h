// The connection on two plain descriptors: this machine's terminal (the
// caller puts it into raw mode) or a door's standard input and output.
#ifndef VENDORIA_HARBEX_CONNECTION_FD_CONNECTION_H_
#define VENDORIA_HARBEX_CONNECTION_FD_CONNECTION_H_

#include "harbex/connection/connection.h"

namespace harbex {

class FdConnection : public Connection {
 public:
  // `input_fd` may be -1 for a connection without input (it reads as
  // gone). The descriptors stay the caller's to close.
  FdConnection(int input_fd, int output_fd, TerminalFacts facts = {})
      : input_fd_(input_fd), output_fd_(output_fd), facts_(facts) {}

  int64_t Read(char* buffer, size_t size, int timeout_ms) override;
  bool Write(std::string_view bytes) override;
  TerminalFacts Terminal() const override { return facts_; }
  // Input and output are one descriptor only when the two are the same.
  int RawFd() const override {
    return input_fd_ == output_fd_ ? input_fd_ : -1;
  }

 private:
  int input_fd_;
  int output_fd_;
  TerminalFacts facts_;
  bool gone_ = false;
};

}  // namespace harbex

#endif  // VENDORIA_HARBEX_CONNECTION_FD_CONNECTION_H_
