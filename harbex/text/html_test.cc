#include "harbex/text/html.h"

#include <gtest/gtest.h>

#include <string>

namespace harbex {
namespace {

TEST(HtmlTest, EscapesMarkupAndReplacesWhatIsNoText) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"<script>x('1')</script>", "&lt;script&gt;x(&#39;1&#39;)&lt;/script&gt;"},
      {"a \"b\" & c", "a &quot;b&quot; &amp; c"},
      {"caf\xc3\xa9 \xe2\x94\x80", "caf\xc3\xa9 \xe2\x94\x80"},  // UTF-8 kept
      {"bell\x07 esc\x1b[2J", "bell? esc?[2J"},
      {"\xff\xc3", "??"},  // no UTF-8, a cut sequence
  };
  for (const auto& c : cases) EXPECT_EQ(Html(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace harbex
