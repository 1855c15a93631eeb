// Waits of the connections are bounded by a deadline; poll() takes what
// is left of it in milliseconds.
#ifndef VENDORIA_HARBEX_CONNECTION_DEADLINE_H_
#define VENDORIA_HARBEX_CONNECTION_DEADLINE_H_

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace harbex {

// Milliseconds from now to `deadline`: 0 once it has passed, at most
// 2^30 so that a far deadline still fits an int.
inline int MsLeft(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
  return left > 0 ? static_cast<int>(std::min<int64_t>(left, 1 << 30)) : 0;
}

}  // namespace harbex

#endif  // VENDORIA_HARBEX_CONNECTION_DEADLINE_H_
