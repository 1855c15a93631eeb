#include "harbex/console/console_server.h"

#include <gtest/gtest.h>

namespace harbex::console {
namespace {

TEST(ConsoleServerTest, ListensBeyondLoopbackOnlyOverTls) {
  const struct {
    const char* listen;
    bool tls;
    bool allowed;
  } cases[] = {
      {"127.0.0.1:8081", false, true}, {"127.0.0.2:0", false, true},
      {"[::1]:8081", false, true},     {"localhost:8081", false, true},
      {"0.0.0.0:8081", false, false},  {"[::]:8081", false, false},
      {"192.0.2.7:8081", false, false}, {"0.0.0.0:8081", true, true},
      {"no port", false, false},
  };
  for (const auto& c : cases) {
    ConsoleOptions o;
    o.front.listen = c.listen;
    if (c.tls) o.front.tls = {"cert.pem", "key.pem"};
    EXPECT_EQ(ListenProblem(o).empty(), c.allowed) << c.listen << " " << c.tls;
  }
}

}  // namespace
}  // namespace harbex::console
