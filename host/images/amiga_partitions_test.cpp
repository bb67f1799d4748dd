/*
 * Checks how ReadAmigaPartitions turns an image into volumes: from a sound partition table,
 * without a table, from a damaged one, and where nothing can be used. Apart from the first test,
 * which opens a file, the images are bytes in memory, cut from or modelled on the fixtures. The
 * helpers change single longs of a table block and then make its checksum sound again, so that the
 * reader gets past the checksum to the field under test.
 */
#include "host/images/amiga_partitions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/images/image_source.h"
#include "tests/support/test_support.h"

namespace {

// The letters DOS in the upper three bytes and n in the version byte: Dos(5) is 0x444F5305.
constexpr std::uint32_t Dos(int n) {
  return 0x444F5300u + static_cast<std::uint32_t>(n);
}

// Writes value most significant byte first, with shifts of 24, 16, 8 and 0; the string must
// already hold the four bytes, as nothing here grows it.
void PutLong(std::string& bytes, std::size_t offset, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<char>(value >> (24 - 8 * i));
}

std::uint32_t GetLong(const std::string& bytes, std::size_t offset) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[offset + i]);
  return value;
}

// Makes the checksum (long 2) of the table block number sound again over its summed longs.
void Resum(std::string& bytes, std::uint32_t number) {
  std::size_t start = std::size_t{number} * 512;
  // The old checksum must not count in the new sum, so it is zeroed first.
  PutLong(bytes, start + 8, 0);
  std::uint32_t sum = 0;
  // Long 1 says how many longs are summed; with more than 128 there, the sum would run on into the
  // next block.
  for (std::uint32_t i = 0; i < GetLong(bytes, start + 4); ++i)
    sum += GetLong(bytes, start + 4 * i);
  // The negative, modulo 2^32, brings the sum to 0: for a sum of 5 it is 0xFFFFFFFB.
  PutLong(bytes, start + 8, 0 - sum);
}

// Sets long index of the DosEnvec of the PART block number, checksum kept sound.
void PutEnv(std::string& bytes, std::uint32_t number, std::size_t index, std::uint32_t value) {
  // The DosEnvec starts at byte 128 of the block, so index 10, de_HighCyl, lies at byte 168.
  PutLong(bytes, std::size_t{number} * 512 + 128 + 4 * index, value);
  Resum(bytes, number);
}

std::vector<std::string> DriveNames(const std::vector<AmigaPartition>& partitions) {
  std::vector<std::string> names;
  for (const AmigaPartition& partition : partitions) names.push_back(partition.drive_name);
  return names;
}

TEST(ReadAmigaPartitions, ReadsTheSixPartitionsOfAHardDisk) {
  std::string problem;
  auto image = ImageSource::Open(brix_test::FixturesDir() + "/adf/a590_6parts.hdd.gz", problem);
  BRIX_NEED_FIXTURES(image != nullptr);
  std::vector<AmigaPartition> partitions;
  ASSERT_TRUE(ReadAmigaPartitions(*image, partitions, problem)) << problem;
  // Two surfaces of 27 blocks a cylinder; the partitions lie at cylinders 2, 116, 230, 344,
  // 458 and 572.
  const struct {
    const char* drive_name;
    // Low cylinder times 54 blocks times 512 bytes: cylinder 2 gives 55296, cylinder 116 gives
    // 3207168.
    std::uint64_t first_byte;
    std::uint64_t block_count;
    std::uint32_t dos_type;
  } expected[] = {
      {"OFS", 55296, 6156, Dos(0)},
      {"OFS INTL", 3207168, 6156, Dos(2)},
      {"OFS DirCache", 6359040, 6156, Dos(4)},
      {"FFS", 9510912, 6156, Dos(1)},
      {"FFS INTL", 12662784, 6156, Dos(3)},
      {"FFS DirCache", 15814656, 11340, Dos(5)},
  };
  ASSERT_EQ(partitions.size(), std::size(expected));
  for (std::size_t i = 0; i < partitions.size(); ++i) {
    EXPECT_EQ(partitions[i].drive_name, expected[i].drive_name) << i;
    EXPECT_EQ(partitions[i].first_byte, expected[i].first_byte) << i;
    EXPECT_EQ(partitions[i].block_count, expected[i].block_count) << i;
    EXPECT_EQ(partitions[i].dos_type, expected[i].dos_type) << i;
    EXPECT_EQ(partitions[i].block_bytes, 512u) << i;
    EXPECT_EQ(partitions[i].reserved, 2u) << i;
  }
}

TEST(ReadAmigaPartitions, TakesAnImageWithoutTableAsOneVolume) {
  const struct {
    std::string bytes;
    // A short floppy image gets the full floppy's count: of 1000 blocks, the root block is found
    // at (2 + 1760 - 1) / 2 = 880; of 1761 blocks, at 1760, the very last one left. The last case
    // has no root block, so its 20584 bytes give 40 whole blocks and the 104 bytes over are
    // dropped.
    std::uint64_t block_count;
    std::uint32_t dos_type;
  } cases[] = {
      {brix_test::FixtureImageBytes("testffs.adf"), 1760, Dos(5)},
      {brix_test::FixtureImageBytes("testhd.adf"), 3520, Dos(5)},
      // Floppy images cut short, their root blocks still there.
      {brix_test::FixtureImageBytes("testffs.adf").substr(0, 1000 * 512), 1760, Dos(5)},
      {brix_test::FixtureImageBytes("testhd.adf").substr(0, 1761 * 512), 3520, Dos(5)},
      {std::string("DOS\x01", 4) + std::string(512 * 40 + 100, '\0'), 40, Dos(1)},
  };
  BRIX_NEED_FIXTURES(!cases[0].bytes.empty());
  for (const auto& c : cases) {
    auto image = ImageSource::FromBytes(c.bytes);
    std::vector<AmigaPartition> partitions;
    std::string problem;
    ASSERT_TRUE(ReadAmigaPartitions(*image, partitions, problem)) << problem;
    ASSERT_EQ(partitions.size(), 1u);
    EXPECT_EQ(partitions[0].drive_name, "");
    EXPECT_EQ(partitions[0].first_byte, 0u);
    EXPECT_EQ(partitions[0].block_count, c.block_count);
    EXPECT_EQ(partitions[0].reserved, 2u);
    EXPECT_EQ(partitions[0].dos_type, c.dos_type);
  }
}

TEST(ReadAmigaPartitions, ReadsADamagedTableAsFarAsItIsSound) {
  // The table blocks of the hard disk: RDSK in block 0, PART blocks 1 to 6 in a list. The
  // image is cut after them, so every partition lies past its end and is kept all the same.
  std::string table = brix_test::FixtureImageBytes("a590_6parts.hdd.gz").substr(0, 16 * 512);
  BRIX_NEED_FIXTURES(!table.empty());
  const std::vector<std::string> all = {"OFS", "OFS INTL", "OFS DirCache",
                                        "FFS", "FFS INTL", "FFS DirCache"};
  // Some values sit right at a limit: the last partition ends with cylinder 781, so 782 is the
  // first one past the disk, and 11340 reserved blocks are exactly the blocks of that partition.
  const struct {
    const char* what;
    // The case with 129 summed longs needs no new checksum: the count is refused before anything
    // is summed.
    std::function<void(std::string&)> damage;
    // A lone empty name means that RDSK was not accepted and the whole image became one volume.
    // With the long drive name, length 40 is over the 31 allowed: the name is dropped, the
    // partition stays.
    std::vector<std::string> drive_names;
    // Filled here when a block is sound but its geometry is refused. A block that fails its
    // checks, or a list that comes back to a block already read, ends the list without a note.
    std::vector<std::string> notes;  // what is said of the partitions passed over
  } cases[] = {
      {"sound", [](std::string&) {}, all, {}},
      {"table in block 9",
       [](std::string& b) { b.replace(9 * 512, 512, b, 0, 512), b.replace(0, 512, 512, '\0'); },
       all,
       {}},
      {"RDSK checksum bad", [](std::string& b) { b[12] ^= 1; }, {""}, {}},
      {"list loops back",
       [](std::string& b) { PutLong(b, 3 * 512 + 16, 1), Resum(b, 3); },
       {"OFS", "OFS INTL", "OFS DirCache"},
       {}},
      {"PART points to itself",
       [](std::string& b) { PutLong(b, 512 + 16, 1), Resum(b, 1); },
       {"OFS"},
       {}},
      {"PART checksum bad", [](std::string& b) { b[3 * 512 + 40] ^= 1; }, {"OFS", "OFS INTL"}, {}},
      {"PART id bad",
       [](std::string& b) { b[4 * 512] = 'X', Resum(b, 4); },
       {"OFS", "OFS INTL", "OFS DirCache"},
       {}},
      {"PART summed longs too many",
       [](std::string& b) { PutLong(b, 2 * 512 + 4, 129); },
       {"OFS"},
       {}},
      {"next past the image",
       [](std::string& b) { PutLong(b, 2 * 512 + 16, 100000), Resum(b, 2); },
       {"OFS", "OFS INTL"},
       {}},
      // A partition that cannot be used is passed over; the list goes on.
      {"past the disk's cylinders",
       [](std::string& b) { PutEnv(b, 2, 10, 782); },
       {"OFS", "OFS DirCache", "FFS", "FFS INTL", "FFS DirCache"},
       {"partition table: partition OFS INTL: de_HighCyl 782 lies past the end of the disk"}},
      {"high cylinder below low",
       [](std::string& b) { PutEnv(b, 2, 10, 100); },
       {"OFS", "OFS DirCache", "FFS", "FFS INTL", "FFS DirCache"},
       {"partition table: partition OFS INTL: de_HighCyl 100 is below de_LowCyl 116"}},
      {"no block size",
       [](std::string& b) { PutEnv(b, 1, 1, 0); },
       {"OFS INTL", "OFS DirCache", "FFS", "FFS INTL", "FFS DirCache"},
       {"partition table: partition OFS: de_SizeBlock is 0"}},
      {"block of 3 sectors",
       [](std::string& b) { PutEnv(b, 1, 4, 3); },
       {"OFS INTL", "OFS DirCache", "FFS", "FFS INTL", "FFS DirCache"},
       {"partition table: partition OFS: de_SizeBlock and de_SectorPerBlock give no block of 512 "
        "bytes times a power of two"}},
      {"sizes that overflow",
       [](std::string& b) {
         // The product of the first two, (2^32 - 1)^2, still fits in 64 bits; it is the step from
         // sectors to bytes that overflows.
         PutEnv(b, 1, 3, 0xFFFFFFFF), PutEnv(b, 1, 5, 0xFFFFFFFF), PutEnv(b, 1, 10, 0xFFFFFFFF);
       },
       {"OFS INTL", "OFS DirCache", "FFS", "FFS INTL", "FFS DirCache"},
       {"partition table: partition OFS: de_Surfaces, de_BlocksPerTrack and de_HighCyl give more "
        "bytes than a disk holds"}},
      {"reserved blocks fill it",
       [](std::string& b) { PutEnv(b, 6, 6, 11340); },
       {"OFS", "OFS INTL", "OFS DirCache", "FFS", "FFS INTL"},
       {"partition table: partition FFS DirCache: de_Reserved 11340 leaves no block for the "
        "volume"}},
      {"drive name too long",
       [](std::string& b) { b[512 + 36] = 40, Resum(b, 1); },
       {"", "OFS INTL", "OFS DirCache", "FFS", "FFS INTL", "FFS DirCache"},
       {}},
  };
  for (const auto& c : cases) {
    std::string bytes = table;
    c.damage(bytes);
    auto image = ImageSource::FromBytes(bytes);
    std::vector<AmigaPartition> partitions;
    std::string problem;
    EXPECT_TRUE(ReadAmigaPartitions(*image, partitions, problem)) << c.what << ": " << problem;
    EXPECT_EQ(DriveNames(partitions), c.drive_names) << c.what;
    // New for each case, since a successful read appends to notes and does not clear them, while
    // partitions is emptied at the start of each call.
    std::vector<std::string> notes;
    ASSERT_TRUE(ReadAmigaPartitions(*image, partitions, problem, &notes)) << c.what;
    EXPECT_EQ(notes, c.notes) << c.what;
  }
}

// A list that goes on past any real table is read to its 128th partition, and the rest is
// said to be left out.
TEST(ReadAmigaPartitions, SaysThatPartitionsPastThe128thAreNotRead) {
  std::string bytes = brix_test::FixtureImageBytes("a590_6parts.hdd.gz").substr(0, 16 * 512);
  BRIX_NEED_FIXTURES(!bytes.empty());
  // Each PART block of the long list is a copy of this one; overlapping partitions are not
  // refused, so each copy counts as usable.
  const std::string part = bytes.substr(512, 512);
  const struct {
    std::uint32_t parts;
    // The limit is checked only when the list names another block, so 128 parts end without a note
    // and the 129th brings one.
    std::size_t read;
    std::vector<std::string> notes;
  } cases[] = {
      {128, 128, {}},
      {129, 128, {"partition table: more than 128 partitions, those past the 128th are not read"}},
  };
  for (const auto& c : cases) {
    std::string disk = bytes.substr(0, 512);
    disk.resize(std::size_t{c.parts + 1} * 512, '\0');
    for (std::uint32_t block = 1; block <= c.parts; ++block) {
      disk.replace(std::size_t{block} * 512, 512, part);
      PutLong(disk, std::size_t{block} * 512 + 16, block < c.parts ? block + 1 : 0xFFFFFFFF);
      Resum(disk, block);
    }
    auto image = ImageSource::FromBytes(disk);
    std::vector<AmigaPartition> partitions;
    std::vector<std::string> notes;
    std::string problem;
    ASSERT_TRUE(ReadAmigaPartitions(*image, partitions, problem, &notes)) << problem;
    EXPECT_EQ(partitions.size(), c.read) << c.parts;
    EXPECT_EQ(notes, c.notes) << c.parts;
  }
}

TEST(ReadAmigaPartitions, FailsWithoutAUsablePartition) {
  std::string table = brix_test::FixtureImageBytes("a590_6parts.hdd.gz").substr(0, 16 * 512);
  BRIX_NEED_FIXTURES(!table.empty());
  // Long 5 is de_BlocksPerTrack: at 0 it makes all six partitions unusable while their blocks stay
  // sound, so the list is still read to its end.
  for (std::uint32_t block = 1; block <= 6; ++block) PutEnv(table, block, 5, 0);
  const struct {
    std::string bytes;
    // Names the first partition refused, though all six are. An image of 511 bytes is one short of
    // the block that is read before any table is looked for.
    const char* problem;
  } cases[] = {
      {table, "partition table: no partition can be used: partition OFS: de_BlocksPerTrack is 0"},
      {std::string(511, '\0'), "not a disk image: smaller than one block of 512 bytes"},
      {"", "not a disk image: smaller than one block of 512 bytes"},
  };
  for (const auto& c : cases) {
    auto image = ImageSource::FromBytes(c.bytes);
    std::vector<AmigaPartition> partitions;
    std::string problem;
    EXPECT_FALSE(ReadAmigaPartitions(*image, partitions, problem)) << c.problem;
    EXPECT_EQ(problem, c.problem);
    EXPECT_TRUE(partitions.empty());
  }
}

}  // namespace
