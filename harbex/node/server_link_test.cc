#include "harbex/node/server_link.h"

#include <gtest/gtest.h>

#include <string>

namespace harbex {
namespace {

// A node's report of a failed login or of an account names the caller in
// the line; the server takes only a name a login could have taken.
TEST(LinkLineNameTest, TakesTheWordAloneOrWithACallersName) {
  const struct {
    std::string line;
    bool taken;
    const char* name;
  } cases[] = {
      {"failed", true, ""},
      {"failed Dee Caller", true, "Dee Caller"},
      {"failed ", false, ""},
      {"failedDee", false, ""},
      {"account Dee", false, ""},  // another word
      {"failed Dee\r", false, ""},
      {"failed Dee\x1b[2J", false, ""},
      {"failed " + std::string(140, 'x'), true, nullptr},
      {"failed " + std::string(141, 'x'), false, ""},
  };
  for (const auto& c : cases) {
    std::string name = "left over";
    EXPECT_EQ(LinkLineName(c.line, kLinkLoginFailed, &name), c.taken) << c.line;
    if (c.name != nullptr) {
      EXPECT_EQ(name, c.name) << c.line;
    }
  }
}

}  // namespace
}  // namespace harbex
