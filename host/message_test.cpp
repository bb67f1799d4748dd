/*
 * Runs the escaping over a table of inputs and expected texts, from the empty string to bytes
 * above 0x7F.
 */
#include "host/message.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(EscapeForMessage, MakesControlBytesVisibleAndKeepsTheRest) {
  const struct {
    // Holds a length, so the NUL case keeps its 8 bytes.
    std::string text;
    std::string escaped;
  } cases[] = {
      {"", ""},
      {"QX_Sys: /srv/a b", "QX_Sys: /srv/a b"},
      {"two\nlines", "two\\nlines"},
      {"\x1b[2Jclear", "\\x1b[2Jclear"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"tab\tcr\r", "tab\\x09cr\\x0d"},
      {"\x1f\x7f", "\\x1f\\x7f"},
      {"back\\slash", "back\\\\slash"},
      {"\\n is not a newline", "\\\\n is not a newline"},
      {"~ and UTF-8 \xc3\xa4", "~ and UTF-8 \xc3\xa4"},
      {"\x80\xff", "\x80\xff"},
  };
  // EXPECT_EQ lets later rows run after a failure; the streamed text names the failing row.
  for (const auto& c : cases) EXPECT_EQ(EscapeForMessage(c.text), c.escaped) << c.escaped;
}

}  // namespace
