#include "harbex/text/display_file.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace harbex {
namespace {

TEST(FindDisplayFile, PrefersTheFormOfTheTerminal) {
  const std::vector<std::string> names = {"open.txt", "OPEN.ANS", "Open.Asc",
                                          "OPENC"};
  EXPECT_EQ(FindDisplayFile(names, "OPEN", false), "OPEN.ANS");
  EXPECT_EQ(FindDisplayFile(names, "OPEN", true), "Open.Asc");
  EXPECT_EQ(FindDisplayFile({"OPEN.ANS"}, "OPEN", true), "");
  EXPECT_EQ(FindDisplayFile(names, "openc", false), "OPENC");
  // The longest closing screen name in its ANSI form.
  const std::string longest(129, 'L');
  EXPECT_EQ(FindDisplayFile({longest + "C.ANS"}, longest + "C", false),
            longest + "C.ANS");
  EXPECT_EQ(FindDisplayFile({"X.ANS"}, "../X", false), "");
}

}  // namespace
}  // namespace harbex
