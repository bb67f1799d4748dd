/*
 * Calls the library's two functions through HostBase while a CapturedRun is alive, and compares
 * their results with tables of expected texts. Both tests also watch the memory around the result,
 * by filling or marking the buffer beforehand.
 */
#include "tarvo/tarvo_library.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/support/capturing_platform.h"

namespace {

// The cast holds because the Library head is the first member of TarvoBase. HostBase must have
// been checked for null before the result is used.
const TarvoBase* Opened() {
  return reinterpret_cast<const TarvoBase*>(HostBase);
}

TEST(TarvoLibrary, FormatNumberGroupsThousandsRightAlignedToNine) {
  brix_test::CapturedRun run;
  ASSERT_NE(HostBase, nullptr);
  EXPECT_EQ(HostBase->lib_Version, 19);
  // Nine characters are a minimum width, not a limit: 123.456.789 takes eleven and gets no blanks.
  struct Case {
    std::int32_t value;
    const char* text;
  } cases[] = {
      {0, "        0"},
      {7, "        7"},
      {999, "      999"},
      {1000, "    1.000"},
      {1234, "    1.234"},
      {-1, "       -1"},
      {-999, "     -999"},
      {-1000, "   -1.000"},
      {123456789, "123.456.789"},
      {-1234567, "-1.234.567"},
      {2147483647, "2.147.483.647"},
      {-2147483647 - 1, "-2.147.483.648"},
  };
  for (const Case& c : cases) {
    char number_text[16];
    // The filling makes a missing NUL or an unwritten blank show up in the comparison.
    std::memset(number_text, 'x', sizeof number_text);
    char* result = Opened()->FormatNumber(number_text, c.value);
    EXPECT_EQ(result, number_text);
    EXPECT_STREQ(number_text, c.text) << c.value;
  }
}

TEST(TarvoLibrary, ProcessTextRemovesTrailingWhiteSpaceOnly) {
  brix_test::CapturedRun run;
  ASSERT_NE(HostBase, nullptr);
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},   {"AREA_001:", "AREA_001:"}, {"Name \t\r\n", "Name"},
      {"  ", ""}, {" a b ", " a b"},          {"x\n y", "x\n y"},
  };
  for (const Case& c : cases) {
    // The zeroed array supplies the NUL after the copied bytes. The marker goes one byte past it,
    // so an input may have at most 30 characters.
    char field[32] = {};
    std::memcpy(field, c.in.data(), c.in.size());
    field[c.in.size() + 1] = 'z';  // bytes after the NUL are never touched
    Opened()->ProcessText(field);
    EXPECT_EQ(std::string(field), c.out) << '"' << c.in << '"';
    EXPECT_EQ(field[c.in.size() + 1], 'z');
  }
}

}  // namespace
