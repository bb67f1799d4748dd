/*
 * Turns a Unix time into the days, minutes and ticks of an AmigaDOS date.
 */
#include "host/amiga/fib_values.h"

namespace {

// Seconds from the Unix epoch to the AmigaDOS one, 1 January 1978.
constexpr std::time_t AmigaEpoch = 252460800;

}  // namespace

DateStamp ToDateStamp(std::time_t when) {
  long long since = static_cast<long long>(when) - AmigaEpoch;
  // Times before 1978 must become 0 ahead of the unsigned conversion, which would make them huge.
  auto seconds = static_cast<unsigned long long>(since < 0 ? 0 : since);
  unsigned long long days = seconds / 86400;
  auto in_day = static_cast<unsigned>(seconds - days * 86400);
  unsigned minute = in_day / 60;
  // Ticks are fiftieths of a second: 90061 seconds give day 1, minute 61, tick 50.
  return {days > 0x7fffffffULL ? 0x7fffffff : static_cast<LONG>(days), static_cast<LONG>(minute),
          static_cast<LONG>((in_day - minute * 60) * 50)};
}
