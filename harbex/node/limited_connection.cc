#include "harbex/node/limited_connection.h"

#include <algorithm>

#include "platform/terminal.h"

namespace harbex {
namespace {

std::string MinutesText(int ms) {
  const int minutes = std::max(1, (ms + 30 * 1000) / (60 * 1000));
  return std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
}

std::string SecondsText(int ms) {
  const int seconds = std::max(1, (ms + 500) / 1000);
  return seconds >= 120 ? MinutesText(ms)
                        : std::to_string(seconds) +
                              (seconds == 1 ? " second" : " seconds");
}

}  // namespace

LimitedConnection::LimitedConnection(Connection& inner, CallLimits limits,
                                     Connection* notice)
    : inner_(inner),
      notice_(notice != nullptr ? notice : &inner),
      limits_(std::move(limits)),
      start_(Clock::now()),
      last_input_(start_) {
  std::sort(limits_.call_warnings_ms.rbegin(), limits_.call_warnings_ms.rend());
  // Warnings for more time than the call has are never due.
  while (limits_.call_ms > 0 &&
         call_warnings_given_ < limits_.call_warnings_ms.size() &&
         limits_.call_warnings_ms[call_warnings_given_] >= limits_.call_ms) {
    ++call_warnings_given_;
  }
}

const char* LimitedConnection::EndName(End end) {
  switch (end) {
    case End::kNone:
      return "still on";
    case End::kIdle:
      return "idle timeout";
    case End::kTimeLimit:
      return "time limit";
    case End::kStopped:
      return "server shutdown";
    case End::kGone:
      return "hung up";
  }
  return "unknown";
}

void LimitedConnection::Finish(End end, const std::string& notice) {
  if (end_ != End::kNone) return;
  end_ = end;
  if (!notice.empty()) notice_->Write(notice);
}

bool LimitedConnection::Check(Clock::time_point now) {
  if (end_ != End::kNone) return false;
  if (platform::StopRequested()) {
    Finish(End::kStopped,
           "\r\n\r\n*** The board is shutting down now. Please call again "
           "later. Goodbye! ***\r\n");
    return false;
  }
  auto ms_since = [now](Clock::time_point t) {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now - t)
            .count());
  };
  const int idle = ms_since(last_input_);
  if (limits_.idle_ms > 0 && idle >= limits_.idle_ms) {
    Finish(End::kIdle,
           "\r\n\r\n*** No keys for too long: the call ends now. Goodbye! "
           "***\r\n");
    return false;
  }
  if (limits_.call_ms > 0 && ms_since(start_) >= limits_.call_ms) {
    Finish(End::kTimeLimit,
           "\r\n\r\n*** Your time for this call is up. Goodbye! ***\r\n");
    return false;
  }
  if (limits_.idle_ms > 0 && !idle_warned_ && !raw_ &&
      idle >= limits_.idle_ms - limits_.idle_warning_ms) {
    idle_warned_ = true;
    inner_.Write("\a\r\n*** Are you still there? Press a key within " +
                 SecondsText(limits_.idle_ms - idle) +
                 " or the call ends. ***\r\n");
  }
  if (limits_.call_ms > 0 && !raw_) {
    const int left = limits_.call_ms - ms_since(start_);
    bool due = false;
    while (call_warnings_given_ < limits_.call_warnings_ms.size() &&
           left <= limits_.call_warnings_ms[call_warnings_given_]) {
      ++call_warnings_given_;
      due = true;
    }
    if (due) {
      inner_.Write("\a\r\n*** " + SecondsText(left) +
                   " left in this call. ***\r\n");
    }
  }
  return true;
}

int64_t LimitedConnection::Read(char* buffer, size_t size, int timeout_ms) {
  const Clock::time_point asked = Clock::now();
  for (;;) {
    const Clock::time_point now = Clock::now();
    if (!Check(now)) return kGone;
    // Wait until the caller's timeout or the next warning or limit,
    // whichever comes first.
    auto at = [](Clock::time_point t, int ms) {
      return t + std::chrono::milliseconds(ms);
    };
    Clock::time_point until = Clock::time_point::max();
    if (timeout_ms >= 0) until = at(asked, timeout_ms);
    if (limits_.idle_ms > 0) {
      until = std::min(until, at(last_input_, idle_warned_ || raw_
                                                  ? limits_.idle_ms
                                                  : limits_.idle_ms -
                                                        limits_.idle_warning_ms));
    }
    if (limits_.call_ms > 0) {
      until = std::min(until, at(start_, limits_.call_ms));
      if (!raw_ && call_warnings_given_ < limits_.call_warnings_ms.size()) {
        until = std::min(
            until,
            at(start_, limits_.call_ms -
                           limits_.call_warnings_ms[call_warnings_given_]));
      }
    }
    int wait = -1;
    if (until != Clock::time_point::max()) {
      const int64_t left =
          std::chrono::duration_cast<std::chrono::milliseconds>(until - now)
              .count();
      // A millisecond more, so the wait ends after the moment, not before.
      wait = left <= 0 ? 0 : static_cast<int>(left + 1);
    }
    const int64_t n = inner_.Read(buffer, size, wait);
    if (n > 0) {
      last_input_ = Clock::now();
      idle_warned_ = false;
      return n;
    }
    if (n < 0) {
      // The board's stop ends a read as a hang-up does: tell the caller.
      if (!Check(Clock::now())) return kGone;
      end_ = End::kGone;
      return kGone;
    }
    if (timeout_ms >= 0 && Clock::now() >= at(asked, timeout_ms)) {
      Check(Clock::now());
      return end_ == End::kNone ? kTimedOut : kGone;
    }
  }
}

bool LimitedConnection::Write(std::string_view bytes) {
  if (end_ != End::kNone) return false;
  return inner_.Write(bytes);
}

}  // namespace harbex
