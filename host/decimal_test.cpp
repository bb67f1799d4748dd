/*
 * Runs DecimalValue over a table of texts covering blanks, signs, missing digits and both ends of
 * the 32-bit range.
 */
#include "host/decimal.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

TEST(DecimalValue, ReadsLikeStrtolAndClamps) {
  const struct {
    const char* text;
    std::int32_t number;
  } cases[] = {
      {"42", 42},
      {" \t+7x", 7},
      {"-1\n", -1},
      {"abc", 0},
      {"", 0},
      {"- 5", 0},
      {"2147483647", INT32_MAX},
      {"2147483648", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"-99999999999999999999", INT32_MIN},
      {"00042", 42},
  };
  // Printing the text shows which row failed.
  for (const auto& c : cases) EXPECT_EQ(DecimalValue(c.text), c.number) << c.text;
}

}  // namespace
