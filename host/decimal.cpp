/*
 * Accumulates the digits in 64 bits and saturates, so that text of any length converts without
 * overflow.
 */
#include "host/decimal.h"

#include <limits>

std::int32_t DecimalValue(const char* text) {
  constexpr std::int64_t high = std::numeric_limits<std::int32_t>::max();
  constexpr std::int64_t low = std::numeric_limits<std::int32_t>::min();
  const char* p = text;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r') ++p;
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  std::int64_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    // Stopping at 2147483648, one past the maximum, keeps "-2147483648" exact once negated, while
    // value * 10 stays small.
    if (value > high + 1) value = high + 1;  // enough to know it is out of range
  }
  if (negative) value = -value;
  return static_cast<std::int32_t>(value < low ? low : value > high ? high : value);
}
