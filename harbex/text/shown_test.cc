#include "harbex/text/shown.h"

#include "gtest/gtest.h"

namespace harbex {
namespace {

TEST(Shown, ControlCharactersAndBrokenBytesBecomeMarks) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"JOHN SMITH", "JOHN SMITH"},
      {"Ren\xc3\xa9 \xe2\x96\x88 \xf0\x9f\x99\x82", "Ren\xc3\xa9 \xe2\x96\x88 \xf0\x9f\x99\x82"},
      {"a\x1b[2Jb\x07\x7f", "a?[2Jb??"},
      {"\r\n\t", "???"},
      // C1 controls: as UTF-8 (CSI is U+009B) and as lone bytes.
      {"x\xc2\x9b" "31mY", "x?31mY"},
      {"x\x9b" "31m", "x?31m"},
      {"\xc2\x80\xc2\x9f\xc2\xa0", "??\xc2\xa0"},
      // Overlong forms, surrogates, cut sequences.
      {"\xc0\x9b\xe0\x82\x9b", "?????"},
      {"\xed\xa0\x80", "???"},
      {"end\xe2\x96", "end??"},
  };
  for (const auto& c : cases) EXPECT_EQ(Shown(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace harbex
