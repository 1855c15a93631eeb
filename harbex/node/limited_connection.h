// A caller's connection with the limits a board puts on a call: an
// inactivity timeout (a warning and a bell a while before the caller is
// dropped) and a time limit per call (warnings as the end comes near), and
// the board's own shutdown. It wraps any connection, so every way of
// starting a node gets the same limits.
//
// When a limit is reached, or the board stops, the caller is told so and
// the connection reads as gone from then on: the door sees the caller gone
// (HostCallerGone) and ends the visit without storing anything half-done.
#ifndef VENDORIA_HARBEX_NODE_LIMITED_CONNECTION_H_
#define VENDORIA_HARBEX_NODE_LIMITED_CONNECTION_H_

#include <chrono>
#include <string>
#include <vector>

#include "harbex/connection/connection.h"

namespace harbex {

struct CallLimits {
  int idle_ms = 300 * 1000;        // no key for this long ends the call
  int idle_warning_ms = 60 * 1000;  // the warning comes this long before
  int call_ms = 60 * 60 * 1000;    // the call's length; 0 for no limit
  // Warnings when this much of the call is left, longest first.
  std::vector<int> call_warnings_ms = {5 * 60 * 1000, 60 * 1000};
};

class LimitedConnection : public Connection {
 public:
  enum class End { kNone, kIdle, kTimeLimit, kStopped, kGone };

  // `inner` stays the caller's. `notice` carries the last words to the
  // caller when the board stops (the inner connection may read as gone by
  // then); null: `inner`.
  LimitedConnection(Connection& inner, CallLimits limits,
                    Connection* notice = nullptr);

  int64_t Read(char* buffer, size_t size, int timeout_ms) override;
  bool Write(std::string_view bytes) override;
  TerminalFacts Terminal() const override { return inner_.Terminal(); }
  int RawFd() const override { return inner_.RawFd(); }
  // A file transfer: the warnings wait until it is over (they would break
  // the protocol's stream); the limits still end the call.
  void SetRawMode(bool raw) override {
    raw_ = raw;
    inner_.SetRawMode(raw);
  }

  // Why the connection ended, kNone while it goes on.
  End end() const { return end_; }
  // A few words for the log.
  static const char* EndName(End end);

 private:
  using Clock = std::chrono::steady_clock;
  // Gives the warnings that are due, and ends the call at a limit. True
  // when the call goes on.
  bool Check(Clock::time_point now);
  void Finish(End end, const std::string& notice);

  Connection& inner_;
  Connection* notice_;
  CallLimits limits_;
  Clock::time_point start_;
  Clock::time_point last_input_;
  bool idle_warned_ = false;
  bool raw_ = false;
  size_t call_warnings_given_ = 0;
  End end_ = End::kNone;
};

}  // namespace harbex

#endif  // VENDORIA_HARBEX_NODE_LIMITED_CONNECTION_H_
