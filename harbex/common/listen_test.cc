#include "harbex/common/listen.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace harbex {
namespace {

// Only a low port refused for want of the privilege gets the advice; a
// port in use, or a high one refused, has another cause.
TEST(LowPortAdvice, NamesTheDropInOnlyForALowPortRefused) {
  struct Case {
    int port;
    int cause;
    bool advised;
  } cases[] = {
      {23, EACCES, true},   {1023, EACCES, true},  {1024, EACCES, false},
      {2323, EACCES, false}, {23, EADDRINUSE, false}, {0, EACCES, false},
  };
  for (const Case& c : cases) {
    const std::string advice = LowPortAdvice(c.port, c.cause);
    EXPECT_EQ(advice.find("/usr/share/doc/vendoria/examples/low-ports.conf") !=
                  std::string::npos,
              c.advised)
        << c.port << " " << c.cause;
  }
}

}  // namespace
}  // namespace harbex
