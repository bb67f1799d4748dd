// The numbers every file system puts into a FileInfoBlock and an InfoData, computed once
// here: clamped to a LONG, data blocks rounded up, dates from Unix times.
#pragma once

#include <cstdint>
#include <ctime>

#include "host/dos.h"

constexpr LONG ClampLong(long long value) {
  return value > 0x7fffffffLL ? 0x7fffffff : value < 0 ? 0 : static_cast<LONG>(value);
}

// The blocks of bytes_per_block that size bytes take, rounded up, without overflow near
// 2^63; 0 when the block size is unknown.
constexpr std::int64_t BlocksFor(std::int64_t size, std::int64_t bytes_per_block) {
  if (bytes_per_block <= 0 || size <= 0) return 0;
  return size / bytes_per_block + (size % bytes_per_block != 0);
}

// A Unix time as an AmigaDOS date: days since 1 January 1978, minutes and ticks. Times
// before that day are that day; days past 2^31 are held there.
DateStamp ToDateStamp(std::time_t when);
