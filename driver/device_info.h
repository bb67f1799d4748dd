// The companion command brix-info: every volume, further name and assign of the device
// table, with the figures of each volume and the table's problems.
#pragma once

#include <cstdint>
#include <string>

// Runs brix-info over its argument vector (argv[0] its name, never read; it takes no
// other) and returns the exit code: 0 when the table has no problems, 5 when it has some,
// 20 when it is given an argument.
int InfoMain(int argc, char** argv);

// A size as the listing shows it: in units of 1,024 (K, M, G, T), the largest in which it
// is at least 1 (K below that), to one decimal under 10 and whole from there, rounded to
// the nearest: 901120 is "880K", 10066329 is "9.6M".
std::string SizeText(std::uint64_t bytes);

// A DOS type as AmigaDOS writes it: three characters and the number of the fourth byte
// ("DOS\1", "PFS\3", "SFS\0"); a byte that is no printable character as "\xHH".
std::string DosTypeText(std::uint32_t dos_type);
