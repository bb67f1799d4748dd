#include "driver/device_info.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

TEST(DeviceInfo, SizeTextPicksTheLargestUnitAndRoundsToTheNearest) {
  const struct {
    std::uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0.0K"},
      {511, "0.5K"},
      {1024, "1.0K"},
      {10188, "9.9K"},
      {10189, "10K"},  // 9.95K rounds up past the one decimal
      {901120, "880K"},
      {1048575, "1024K"},  // short of 1M, so still counted in K
      {1048576, "1.0M"},
      {10066329, "9.6M"},
      {125829120, "120M"},
      {std::uint64_t{252} << 30, "252G"},
      {std::uint64_t{3} << 40, "3.0T"},
      {std::uint64_t{5000} << 40, "5000T"},
      {UINT32_MAX * std::uint64_t{65536}, "256T"},  // the most that Info's figures can give
  };
  for (const auto& c : cases) EXPECT_EQ(SizeText(c.bytes), c.text) << c.bytes;
}

TEST(DeviceInfo, DosTypeTextGivesThreeCharactersAndTheNumberOfTheFourth) {
  const struct {
    std::uint32_t dos_type;
    const char* text;
  } cases[] = {
      {0x444F5300, "DOS\\0"},
      {0x444F5301, "DOS\\1"},
      {0x444F5307, "DOS\\7"},
      {0x50465303, "PFS\\3"},
      {0x53465300, "SFS\\0"},
      {0x4B49434B, "KIC\\75"},
      {0x0A1B7F00, "\\x0a\\x1b\\x7f\\0"},  // no byte that could steer a terminal
  };
  for (const auto& c : cases) EXPECT_EQ(DosTypeText(c.dos_type), c.text) << c.dos_type;
}

}  // namespace
