/*
 * Tests an OFS and FFS volume reader against disk-image fixtures and against copies of them with
 * chosen bytes changed. Image bytes go into Mount, which finds the partitions, opens the volume of
 * one and reads its root entry; helpers then find entries by path, list the tree as text or
 * checksum file data. The damage tests take their block keys from the sound image, change a fresh
 * copy per case through Patch, and mount it again, so cases do not affect each other. Expected
 * listings and checksums come from another tool, unadf, not from the reader under test.
 */
#include "host/images/ffs/ffs_volume.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/images/amiga_partitions.h"
#include "host/images/image_source.h"
#include "tests/support/test_support.h"

namespace {

// Secondary types as a header block's last long holds them, compared with VolumeEntry::type as
// signed numbers: files and links to files are negative, directories, soft links and links to
// directories positive.
constexpr std::int32_t ST_USERDIR = 2;
constexpr std::int32_t ST_SOFTLINK = 3;
constexpr std::int32_t ST_LINKDIR = 4;
constexpr std::int32_t ST_FILE = -3;
constexpr std::int32_t ST_LINKFILE = -4;
// The DOS type as a big-endian long: the letters D, O, S in the upper three bytes and n in the
// lowest, so Dos(5) is 0x444F5305. An odd n means FFS, and n from 2 on means international names.
// Dos(8) is used below as the first type that must be refused.
constexpr std::uint32_t Dos(int n) {
  return 0x444F5300u + static_cast<std::uint32_t>(n);
}

// The listings of the fixtures as `unadf -l -r` gives them (links left out, comments
// dropped): size or "dir", date and time, path.
const std::vector<std::string> OfsListing = {
    "173847 1991/12/11 09:52:00 MOON.GIF",
    "1 1997/08/18 19:35:42 fran\xE7"
    "ais",
};
// The order is that of the hash tables and their chains, not of names, and the tests compare it as
// it stands. The name with \xE7 is written as two literals because a hex escape takes in each hex
// digit that follows, and the "a" of "ais" would be one.
const std::vector<std::string> FfsListing = {
    "dir 1997/09/07 14:35:31 dir_1/",
    "12 1997/09/07 14:35:32 dir_1/textfile.txt",
    "dir 1997/09/07 14:30:19 dir_2/",
    "dir 1997/09/07 14:29:50 dir_2/dir_21/",
    "3330 1996/01/25 22:08:37 dir_2/blue2c.gif",
    "1092 1988/01/20 05:17:23 secret.S",
    "dir 1998/01/06 22:06:41 same_hash2/",
    "0 1997/09/07 14:29:35 same_hash2/file_1a",
    "0 1997/09/07 14:29:35 same_hash2/file_24",
    "dir 1998/01/06 22:20:40 same_hash3/",
    "dir 1998/01/06 22:19:15 same_hash3/dir_3/",
    "dir 1998/01/06 22:20:40 same_hash3/dir_5u/",
    "145360 1997/09/07 14:37:37 mod.And.DistantCall",
    "0 1997/09/07 14:29:35 emptyfile",
    "dir 1998/01/06 21:53:15 same_hash/",
    "1822 1980/01/04 15:25:04 same_hash/file_3a",
    "dir 1998/01/06 21:50:39 same_hash/dir_3/",
    "1 1998/01/08 22:26:05 fran\xE7"
    "ais",
    "dir 1997/09/07 14:28:25 empty_dir/",
};
// The image also holds linkfile2 and dir1/dir12/dir121/linkfile1, which FollowsHardAndSoftLinks
// looks up; they are missing here because List leaves links out.
const std::vector<std::string> LinksListing = {
    "dir 1999/05/23 20:55:42 dir1/",
    "dir 1999/05/23 20:57:00 dir1/dir11/",
    "1 1999/05/23 20:57:00 dir1/dir11/file2",
    "dir 1999/05/23 20:55:51 dir1/dir12/",
    "dir 1999/05/23 20:56:29 dir1/dir12/dir121/",
    "1 1999/05/23 20:55:15 file1",
};
const std::vector<std::string> HdListing = {
    "12 1997/09/07 14:35:32 textfile.txt",       "dir 1999/01/10 12:05:25 dir_1/",
    "3330 1996/01/25 22:08:37 dir_1/blue2c.gif", "145360 1997/09/07 14:37:37 mod.And.DistantCall",
    "0 1997/09/07 14:29:35 emptyfile",           "dir 1999/01/10 12:04:34 empty_dir/",
};
// Names that Windows reserves or forbids, with trailing dots, leading spaces, backslashes and
// wildcards. The reader must give them byte for byte as the disk has them; a backslash is an
// ordinary character of a name here, not a separator.
const std::vector<std::string> Win32Listing = {
    "3398 2023/05/26 11:43:32 win32-names.sh",
    "dir 2023/05/26 11:43:32 forbidden-files/",
    "0 2023/05/26 11:43:32 forbidden-files/com6.txt",
    "0 2023/05/26 11:43:32 forbidden-files/lpt5.txt",
    "0 2023/05/26 11:43:32 forbidden-files/com4.txt",
    "0 2023/05/26 11:43:32 forbidden-files/lpt3.txt",
    "0 2023/05/26 11:43:32 forbidden-files/CON",
    "0 2023/05/26 11:43:32 forbidden-files/nul.txt",
    "0 2023/05/26 11:43:32 forbidden-files/com2.txt",
    "0 2023/05/26 11:43:32 forbidden-files/lpt1.txt",
    "0 2023/05/26 11:43:32 forbidden-files/prn.txt",
    "0 2023/05/26 11:43:32 forbidden-files/LPT1",
    "0 2023/05/26 11:43:32 forbidden-files/LPT2",
    "0 2023/05/26 11:43:32 forbidden-files/lpt8.txt",
    "0 2023/05/26 11:43:32 forbidden-files/LPT3",
    "0 2023/05/26 11:43:32 forbidden-files/LPT4",
    "0 2023/05/26 11:43:32 forbidden-files/LPT5",
    "0 2023/05/26 11:43:32 forbidden-files/LPT6",
    "0 2023/05/26 11:43:32 forbidden-files/LPT7",
    "0 2023/05/26 11:43:32 forbidden-files/LPT8",
    "0 2023/05/26 11:43:32 forbidden-files/com7.txt",
    "0 2023/05/26 11:43:32 forbidden-files/lpt6.txt",
    "0 2023/05/26 11:43:32 forbidden-files/LPT9",
    "0 2023/05/26 11:43:32 forbidden-files/NUL",
    "0 2023/05/26 11:43:32 forbidden-files/com5.txt",
    "0 2023/05/26 11:43:32 forbidden-files/lpt4.txt",
    "0 2023/05/26 11:43:32 forbidden-files/COM1",
    "0 2023/05/26 11:43:32 forbidden-files/COM2",
    "0 2023/05/26 11:43:32 forbidden-files/con.txt",
    "0 2023/05/26 11:43:32 forbidden-files/COM3",
    "0 2023/05/26 11:43:32 forbidden-files/COM4",
    "0 2023/05/26 11:43:32 forbidden-files/COM5",
    "0 2023/05/26 11:43:32 forbidden-files/com3.txt",
    "0 2023/05/26 11:43:32 forbidden-files/lpt2.txt",
    "0 2023/05/26 11:43:32 forbidden-files/AUX",
    "0 2023/05/26 11:43:32 forbidden-files/COM6",
    "0 2023/05/26 11:43:32 forbidden-files/COM7",
    "0 2023/05/26 11:43:32 forbidden-files/COM8",
    "0 2023/05/26 11:43:32 forbidden-files/COM9",
    "0 2023/05/26 11:43:32 forbidden-files/com1.txt",
    "0 2023/05/26 11:43:32 forbidden-files/PRN",
    "0 2023/05/26 11:43:32 forbidden-files/aux.txt",
    "0 2023/05/26 11:43:32 forbidden-files/com9.txt",
    "0 2023/05/26 11:43:33 forbidden-files/lpt9.txt",
    "0 2023/05/26 11:43:32 forbidden-files/com8.txt",
    "0 2023/05/26 11:43:32 forbidden-files/lpt7.txt",
    "dir 2023/05/26 11:43:33 not-forbidden/",
    "0 2023/05/26 11:43:33 not-forbidden/auxx.txt",
    "0 2023/05/26 11:43:33 not-forbidden/prnn.txt",
    "0 2023/05/26 11:43:33 not-forbidden/CONN",
    "0 2023/05/26 11:43:33 not-forbidden/NULL",
    "0 2023/05/26 11:43:33 not-forbidden/null.txt",
    "0 2023/05/26 11:43:33 not-forbidden/AUXX",
    "0 2023/05/26 11:43:33 not-forbidden/LPT11",
    "0 2023/05/26 11:43:33 not-forbidden/lpt11.txt",
    "0 2023/05/26 11:43:33 not-forbidden/PRNN",
    "0 2023/05/26 11:43:33 not-forbidden/conn.txt",
    "dir 2023/05/26 11:43:32 forbidden-suffixes/",
    "0 2023/05/26 11:43:32 forbidden-suffixes/test. . . .",
    "0 2023/05/26 11:43:32 forbidden-suffixes/...   ",
    "0 2023/05/26 11:43:32 forbidden-suffixes/R.E.M.",
    "0 2023/05/26 11:43:32 forbidden-suffixes/   hello   ",
    "dir 2023/05/26 11:43:32 forbidden-chars/",
    "0 2023/05/26 11:43:32 forbidden-chars/test>test<test.txt",
    "0 2023/05/26 11:43:32 forbidden-chars/test|test|test.txt",
    "0 2023/05/26 11:43:32 forbidden-chars/test\\test\\test.txt",
    "0 2023/05/26 11:43:32 forbidden-chars/test?test?test.txt",
    "0 2023/05/26 11:43:32 forbidden-chars/test\"test\"test.txt",
    "0 2023/05/26 11:43:32 forbidden-chars/test*test*test.txt",
    "0 2023/05/26 11:43:32 forbidden-chars/test<test>test.txt",
};

// An image with the volume of one of its partitions opened.
struct Mounted {
  // The volume reads from this image for as long as it lives. Members are destroyed in reverse
  // order, so declaring image before volume makes the volume go first; swapping the two would
  // break that.
  std::unique_ptr<ImageSource> image;
  std::vector<AmigaPartition> partitions;
  std::unique_ptr<FfsVolume> volume;
  // Set by whichever step failed, the partition table or the volume. RefusesWhatItCannotRead
  // expects it to be empty after a volume has opened.
  std::string problem;
  // Filled only when volume is not null; otherwise it stays a default entry.
  VolumeEntry root;
};

// The result itself is never null; a failure shows as a null volume. Callers therefore check
// volume before using it, and can read problem for the reason. A floppy image is mounted as
// partition 0, as the .adf fixtures show.
std::unique_ptr<Mounted> Mount(const std::string& bytes, std::size_t partition = 0) {
  auto mounted = std::make_unique<Mounted>();
  mounted->image = ImageSource::FromBytes(bytes);
  // The order matters: partitions has its final size only after the table was read, so the index
  // is checked second. An index past the last partition returns without a volume too.
  if (!ReadAmigaPartitions(*mounted->image, mounted->partitions, mounted->problem) ||
      partition >= mounted->partitions.size())
    return mounted;
  mounted->volume =
      FfsVolume::Open(*mounted->image, mounted->partitions[partition], mounted->problem);
  if (mounted->volume != nullptr) {
    // EXPECT and not ASSERT, since the ASSERT macros return without a value and do not compile in
    // a function that returns one.
    EXPECT_TRUE(mounted->volume->ReadEntry(mounted->volume->RootKey(), mounted->root));
  }
  return mounted;
}

// The entry at path ("dir/name") below the root, found name by name; key 0 when there is
// none.
VolumeEntry Find(FfsVolume& volume, const VolumeEntry& root, const std::string& path) {
  // Each round takes one path component and looks it up in the entry found before. For
  // "dir_1/textfile.txt", 18 bytes long, the first round takes bytes 0 to 4 and the second starts
  // at 6; start then becomes 19, which is past the size and ends the loop. An empty path still
  // makes one round, with an empty name, which FindEntry does not find.
  VolumeEntry entry = root;
  for (std::size_t start = 0; start <= path.size();) {
    // With no further slash find gives npos, the largest size_t, and min turns it into the end of
    // the path, so the last component needs no case of its own.
    std::size_t slash = std::min(path.find('/', start), path.size());
    // A copy, because entry is about to be overwritten with the result while FindEntry still reads
    // the directory from its first argument.
    VolumeEntry dir = entry;
    if (!volume.FindEntry(dir, path.substr(start, slash - start), entry)) return VolumeEntry{};
    start = slash + 1;
  }
  return entry;
}

// The header key of the entry at path below the root; 0 when there is none.
std::uint32_t KeyAt(FfsVolume& volume, const VolumeEntry& root, const std::string& path) {
  // The id of an entry is the block number of its header, so it fits 32 bits and can be handed to
  // Patch as a block key.
  return static_cast<std::uint32_t>(Find(volume, root, path).id);
}

// An AmigaDOS date as unadf prints it: "1997/09/07 14:35:31".
std::string DateText(const VolumeEntry& entry) {
  using namespace std::chrono;
  // AmigaDOS counts days from 1 January 1978, so day 0 is that date and day 7189 is 1997/09/07.
  year_month_day date{sys_days{1978y / January / 1} + days{entry.days}};
  char text[64];
  // The time is minutes since midnight plus ticks of a fiftieth of a second within the minute. 875
  // minutes and 1550 ticks give 14:35:31, as 875 is 14 * 60 + 35 and 1550 / 50 is 31.
  std::snprintf(text, sizeof text, "%04d/%02u/%02u %02d:%02d:%02d", int{date.year()},
                unsigned{date.month()}, unsigned{date.day()}, entry.minutes / 60,
                entry.minutes % 60, entry.ticks / 50);
  return text;
}

// The directories and files below dir, depth first in hash-table order, as unadf lists
// them; links are left out as unadf leaves them out.
void List(FfsVolume& volume, const VolumeEntry& dir, const std::string& prefix,
          std::vector<std::string>& lines) {
  // Each level of the recursion has its own cursor and its own entry, so a directory's walk goes
  // on where it stopped once its subdirectory has been listed.
  std::unique_ptr<EntryCursor> cursor = volume.ListDirectory(dir);
  VolumeEntry entry;
  while (cursor->Next(entry)) {
    std::string path = prefix + std::string(entry.Name());
    if (entry.type == ST_FILE)
      lines.push_back(std::to_string(entry.size_bytes) + " " + DateText(entry) + " " + path);
    // Leaves out links of all three kinds, and so does not descend through a link to a directory
    // either. Following one would list the same tree again under a second path, and without end if
    // the link led to a directory above it.
    if (entry.type != ST_USERDIR) continue;
    // The directory's line is added before the recursion, so a parent stands ahead of its
    // contents, as in the expected listings.
    lines.push_back("dir " + DateText(entry) + " " + path + "/");
    List(volume, entry, path + "/", lines);
  }
}

// The empty prefix gives paths relative to the root, without a leading slash; the root itself gets
// no line.
std::vector<std::string> Listing(FfsVolume& volume, const VolumeEntry& root) {
  std::vector<std::string> lines;
  List(volume, root, "", lines);
  return lines;
}

// The CRC-32 of a file's bytes, read in pieces of piece bytes from offset on, and how many
// bytes came.
std::pair<std::uint32_t, long> Checksum(FfsVolume& volume, const VolumeEntry& file,
                                        std::size_t piece, std::uint64_t offset = 0) {
  std::vector<unsigned char> buffer(piece);
  // With a null buffer zlib's crc32 returns the start value that the following calls continue
  // from.
  uLong crc = crc32(0, nullptr, 0);
  long total = 0;
  for (;;) {
    long got = volume.ReadFile(file, offset, buffer.data(), piece);
    // The end of the file (0) and a failed read (negative) both stop the loop. A failure before
    // the first byte is returned as it came, while one after some data gives the count so far, so
    // a test has to compare the count along with the checksum to notice a file that ended early.
    if (got <= 0) return {static_cast<std::uint32_t>(crc), total == 0 ? got : total};
    crc = crc32(crc, buffer.data(), static_cast<uInt>(got));
    total += got;
    // Moves on by what came, not by piece, as a read may give fewer bytes than asked for, at the
    // latest at the end of the file.
    offset += static_cast<std::uint64_t>(got);
  }
}

// Covers each DOS type from 0 to 5, on floppies and on hard disk partitions. A root key follows
// from the volume's size: a floppy of 1760 blocks with 2 reserved has its root at (2 + 1760 - 1) /
// 2 = 880.
TEST(FfsVolume, ListsTheFixturesAsUnadfDoes) {
  const struct {
    const char* image;
    std::size_t partition;
    const char* volume_name;
    std::uint32_t dos_type;
    std::uint32_t root_key;
    std::uint64_t blocks_used;  // unadf's "Filled at" per cent of the volume's blocks
    std::vector<std::string> listing;
  } cases[] = {
      {"testofs.adf", 0, "testofs", Dos(2), 880, 368, OfsListing},
      {"testffs.adf", 0, "ffs_cache", Dos(5), 880, 345, FfsListing},
      {"links.adf", 0, "links", Dos(1), 880, 14, LinksListing},
      {"testhd.adf", 0, "hd_ffs_intl_dircache", Dos(5), 1760, 308, HdListing},
      {"win32-names.adf", 0, "win32-names", Dos(5), 880, 88, Win32Listing},
      // unadf hangs on this image; its partitions, cut out, give these listings.
      {"a590_6parts.hdd.gz",
       0,
       "VolOFS",
       Dos(0),
       3078,
       10,
       {"dir 2025/03/25 17:32:19 Trashcan/", "1172 2025/03/25 17:32:19 Trashcan.info"}},
      {"a590_6parts.hdd.gz",
       1,
       "VolOFSIntl",
       Dos(2),
       3078,
       10,
       {"dir 2025/03/25 17:32:58 Trashcan/", "1172 2025/03/25 17:32:58 Trashcan.info"}},
      {"a590_6parts.hdd.gz",
       2,
       "VolOFSDirCache",
       Dos(4),
       3078,
       13,
       {"dir 2025/03/25 17:33:36 Trashcan/", "1172 2025/03/25 17:33:36 Trashcan.info"}},
      {"a590_6parts.hdd.gz",
       3,
       "VolFFS",
       Dos(1),
       3078,
       10,
       {"dir 2025/03/25 17:33:59 Trashcan/", "1172 2025/03/25 17:33:59 Trashcan.info"}},
      {"a590_6parts.hdd.gz",
       4,
       "VolFFSIntl",
       Dos(3),
       3078,
       10,
       {"dir 2025/03/25 17:34:21 Trashcan/", "1172 2025/03/25 17:34:21 Trashcan.info"}},
      {"a590_6parts.hdd.gz",
       5,
       "VolFFSDirCache",
       Dos(5),
       5670,
       14,
       {"dir 2025/03/25 17:34:47 Trashcan/", "1172 2025/03/25 17:34:47 Trashcan.info"}},
  };
  for (const auto& c : cases) {
    std::string bytes = brix_test::FixtureImageBytes(c.image);
    BRIX_NEED_FIXTURES(!bytes.empty());
    auto mounted = Mount(bytes, c.partition);
    // Must be an ASSERT: the lines after it use the volume, and a null one would end the whole
    // test program instead of this test.
    ASSERT_NE(mounted->volume, nullptr) << c.image << ": " << mounted->problem;
    FfsVolume& volume = *mounted->volume;
    EXPECT_EQ(volume.VolumeName(), c.volume_name) << c.image;
    EXPECT_EQ(volume.DosType(), c.dos_type) << c.image;
    // The lowest bit of the DOS type tells FFS from OFS, whatever the other bits say about names
    // and directory caches.
    EXPECT_EQ(volume.IsFastFileSystem(), (c.dos_type & 1) != 0) << c.image;
    EXPECT_EQ(volume.IsInternational(), c.dos_type >= Dos(2)) << c.image;
    // An OFS data block gives 24 of its 512 bytes to its own header, which leaves 488 for the
    // file; an FFS data block is all data.
    EXPECT_EQ(volume.DataBytesPerBlock(), (c.dos_type & 1) != 0 ? 512u : 488u) << c.image;
    EXPECT_EQ(volume.RootKey(), c.root_key) << c.image;
    EXPECT_EQ(volume.BlocksUsed(), c.blocks_used) << c.image;
    // Compares order as well as content, so this also checks that slots are walked in turn and
    // each chain from its head.
    EXPECT_EQ(Listing(volume, mounted->root), c.listing) << c.image << " " << c.partition;
  }
}

// The files are chosen by how their blocks are listed: a header's table has room for 72 data
// blocks, which is 36864 bytes on FFS and 35136 on OFS. A longer file goes on in extension blocks,
// and the file of 3330 bytes needs none.
TEST(FfsVolume, ReadsFilesThroughTheirBlockLists) {
  // Sizes and CRC-32s of the files as unadf extracts them.
  const struct {
    const char* image;
    const char* path;
    long size;
    std::uint32_t crc;
  } cases[] = {
      {"testofs.adf", "MOON.GIF", 173847, 0xF58889AD},             // OFS, extension blocks
      {"testffs.adf", "mod.And.DistantCall", 145360, 0x90B265DC},  // FFS, extension blocks
      {"testhd.adf", "dir_1/blue2c.gif", 3330, 0x78BF0969},        // FFS, header only
  };
  for (const auto& c : cases) {
    std::string bytes = brix_test::FixtureImageBytes(c.image);
    BRIX_NEED_FIXTURES(!bytes.empty());
    auto mounted = Mount(bytes);
    ASSERT_NE(mounted->volume, nullptr) << mounted->problem;
    VolumeEntry file = Find(*mounted->volume, mounted->root, c.path);
    ASSERT_EQ(file.type, ST_FILE) << c.path;
    EXPECT_EQ(file.size_bytes, static_cast<std::uint32_t>(c.size));
    // The first piece is larger than any of the files, so one call reads it all. 1000 crosses
    // block borders at changing places, 512 matches an FFS block but drifts against the 488 bytes
    // of an OFS one, and 7 makes many calls within one block: 24836 of them that bring data for
    // MOON.GIF.
    for (std::size_t piece :
         {std::size_t{1} << 20, std::size_t{1000}, std::size_t{512}, std::size_t{7}}) {
      EXPECT_EQ(Checksum(*mounted->volume, file, piece), std::make_pair(c.crc, c.size))
          << c.path << " in pieces of " << piece;
    }
    // From the middle, after a read of the end, the bytes are the same as read in order.
    std::vector<unsigned char> whole(static_cast<std::size_t>(c.size));
    // Reads to the end first, so that the next read has to go backwards and cannot simply go on
    // from where the last one stopped.
    ASSERT_EQ(mounted->volume->ReadFile(file, 0, whole.data(), whole.size()), c.size);
    std::vector<unsigned char> part(600);
    // The 3 added keeps the offset off a block's start for these sizes. For 145360 bytes it is
    // 72683, which is byte 491 of data block 141, and the 600 bytes asked for then run through
    // blocks 141, 142 and 143.
    std::uint64_t middle = static_cast<std::uint64_t>(c.size) / 2 + 3;
    ASSERT_EQ(mounted->volume->ReadFile(file, middle, part.data(), part.size()), 600);
    EXPECT_TRUE(std::equal(part.begin(), part.end(), whole.begin() + static_cast<long>(middle)));
    // A read that starts at the end of the file gives 0 and not an error, while one that starts a
    // byte before it is cut to that single byte, even though 9 were asked for.
    EXPECT_EQ(mounted->volume->ReadFile(file, file.size_bytes, part.data(), 1), 0);
    EXPECT_EQ(mounted->volume->ReadFile(file, file.size_bytes - 1, part.data(), 9), 1);
  }
}

// The two images differ in their rules for case: testofs is DOS\2 and folds Latin-1 letters, links
// is DOS\1 and folds ASCII only. A name is a single component, so one with a slash or a colon in
// it is not found, even where the rest would match.
TEST(FfsVolume, FindsNamesByTheVolumesRules) {
  std::string ofs = brix_test::FixtureImageBytes("testofs.adf");
  std::string links = brix_test::FixtureImageBytes("links.adf");
  BRIX_NEED_FIXTURES(!ofs.empty() && !links.empty());
  auto international = Mount(ofs);
  auto plain = Mount(links);
  ASSERT_NE(international->volume, nullptr);
  ASSERT_NE(plain->volume, nullptr);
  const struct {
    Mounted* mounted;
    const char* name;
    const char* found;  // "" for none
  } cases[] = {
      {international.get(), "moon.gif", "MOON.GIF"},
      {international.get(),
       "FRAN\xC7"
       "AIS",
       "fran\xE7"
       "ais"},
      {international.get(),
       "fran\xE7"
       "ai",
       ""},
      {international.get(), "MOON.GIF/", ""},
      {international.get(), "", ""},
      {international.get(), "MOON.GIF and thirty-one bytes", ""},
      {plain.get(), "FILE1", "file1"},
      {plain.get(), "Dir1", "dir1"},
      {plain.get(), "dir1:", ""},
  };
  for (const auto& c : cases) {
    VolumeEntry entry;
    bool found = c.mounted->volume->FindEntry(c.mounted->root, c.name, entry);
    EXPECT_EQ(found, *c.found != '\0') << c.name;
    if (found) {
      // The entry carries the name as the disk spells it, not as the caller asked for it:
      // "moon.gif" gives MOON.GIF.
      EXPECT_EQ(entry.Name(), c.found) << c.name;
    }
  }
  // Latin-1 letters fold in international mode only; 247 and 215 are no letters.
  FfsVolume& intl = *international->volume;
  FfsVolume& ascii = *plain->volume;
  EXPECT_TRUE(intl.SameName("\xE9t\xE9", "\xC9T\xC9"));
  EXPECT_FALSE(ascii.SameName("\xE9t\xE9", "\xC9T\xC9"));
  EXPECT_TRUE(ascii.SameName("ABC", "abc"));
  // The division sign 0xF7 and the multiplication sign 0xD7 are 0x20 apart, just like a small
  // letter and its capital. Folding the whole range from 0xE0 by subtracting 0x20 would make them
  // equal.
  EXPECT_FALSE(intl.SameName("\xF7", "\xD7"));
  EXPECT_FALSE(intl.SameName("ab", "abc"));
  // The hash has to fold case by the same rule as SameName. Otherwise a name in another case would
  // be looked for in the wrong slot and not be found, although the comparison would have accepted
  // it.
  EXPECT_EQ(intl.HashSlot("\xE9"), intl.HashSlot("\xC9"));
  EXPECT_NE(ascii.HashSlot("\xE9"), ascii.HashSlot("\xC9"));
  // The hash of AmigaDOS: (1 * 13 + 'A') & 0x7FF = 78, in a table of 72 slots.
  EXPECT_EQ(ascii.HashSlot("a"), 6u);
  // ASCII letters fold alike in both modes, so the two volumes agree on the slot of a plain ASCII
  // name.
  EXPECT_EQ(ascii.HashSlot("MOON.GIF"), intl.HashSlot("moon.gif"));
  // The names of testffs's same_hash folders were chosen to share a slot.
  for (const char* name : {"file_24", "file_5u", "FILE_1A"})
    EXPECT_EQ(intl.HashSlot(name), intl.HashSlot("file_1a")) << name;
  EXPECT_EQ(intl.HashSlot("dir_1a"), intl.HashSlot("dir_3"));
}

// A hard link names the header block of its object, a soft link holds a path as text. FollowLink
// and ReadSoftLink are checked against each other's kind as well, since each must refuse or leave
// alone what belongs to the other.
TEST(FfsVolume, FollowsHardAndSoftLinks) {
  std::string ffs = brix_test::FixtureImageBytes("testffs.adf");
  std::string links = brix_test::FixtureImageBytes("links.adf");
  BRIX_NEED_FIXTURES(!ffs.empty() && !links.empty());
  auto cache = Mount(ffs);
  auto plain = Mount(links);
  ASSERT_NE(cache->volume, nullptr);
  ASSERT_NE(plain->volume, nullptr);
  const struct {
    Mounted* mounted;
    const char* link;
    std::int32_t type;
    const char* target;  // the object's path, or a soft link's text
  } cases[] = {
      {cache.get(), "hlink_dir1", ST_LINKDIR, "dir_1"},
      {cache.get(), "hlink_dir2", ST_LINKDIR, "dir_2"},
      {cache.get(), "hlink_blue", ST_LINKFILE, "dir_2/blue2c.gif"},
      {cache.get(), "same_hash2/file_5u", ST_LINKFILE, "same_hash2/file_1a"},
      {cache.get(), "same_hash/dir_1a", ST_LINKDIR, "same_hash/dir_3"},
      {cache.get(), "slink_dir1", ST_SOFTLINK, "dir_1"},
      {cache.get(), "same_hash3/dir_1a", ST_SOFTLINK, "dir_3"},
      {plain.get(), "linkfile2", ST_LINKFILE, "dir1/dir11/file2"},
      {plain.get(), "dir1/dir12/dir121/linkfile1", ST_LINKFILE, "file1"},
  };
  for (const auto& c : cases) {
    FfsVolume& volume = *c.mounted->volume;
    VolumeEntry link = Find(volume, c.mounted->root, c.link);
    ASSERT_EQ(link.type, c.type) << c.link;
    VolumeEntry object;
    std::string text;
    // The text is compared as stored and not looked up: the "dir_3" of same_hash3/dir_1a is
    // relative to the directory of the link, and the root has no such entry.
    if (c.type == ST_SOFTLINK) {
      EXPECT_TRUE(volume.ReadSoftLink(link, text)) << c.link;
      EXPECT_EQ(text, c.target) << c.link;
      // Two outcomes are accepted for a soft link: FollowLink fails, or it gives back the link
      // itself. What it must not do is lead to another object.
      EXPECT_FALSE(volume.FollowLink(link, object) && object.id != link.id) << c.link;
      continue;
    }
    EXPECT_FALSE(volume.ReadSoftLink(link, text)) << c.link;
    ASSERT_TRUE(volume.FollowLink(link, object)) << c.link;
    // Equal ids mean the same header block, so this shows that the link leads to the very object
    // the path names and not to one that looks like it.
    EXPECT_EQ(object.id, Find(volume, c.mounted->root, c.target).id) << c.link;
    EXPECT_EQ(object.type, c.type == ST_LINKDIR ? ST_USERDIR : ST_FILE) << c.link;
  }
}

// Byte patches of an image's blocks, as damage would leave them.
class Patch {
 public:
  // Keeps a reference, so the string must outlive the patch and is changed in place. first_byte is
  // where block 0 of the volume lies in the image; 0 suits a floppy, and also the partition table
  // at the start of a hard disk.
  explicit Patch(std::string& bytes, std::uint64_t first_byte = 0)
      : bytes_(bytes), first_byte_(first_byte) {}
  // Long index of block key; a negative index counts from the block's end.
  std::uint32_t Get(std::uint32_t key, int index) const {
    // Longs on an Amiga disk are big-endian. The cast to unsigned char is needed because a char of
    // 0x80 or more may be negative, and its sign bits would then overwrite the bytes already
    // shifted up.
    std::size_t at = Offset(key, index);
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes_[at + i]);
    return value;
  }
  // Leaves the block's checksum as it was, so a changed value alone makes the block unsound. Tests
  // that want just that call Set; those that want a later check to find the damage use SetSound or
  // call Resum.
  void Set(std::uint32_t key, int index, std::uint32_t value) {
    std::size_t at = Offset(key, index);
    for (int i = 0; i < 4; ++i) bytes_[at + i] = static_cast<char>(value >> (24 - 8 * i));
  }
  // Makes the checksum at long checksum_index of block key sound again.
  void Resum(std::uint32_t key, int checksum_index = 5) {
    // The 128 longs of a sound block add up to 0 modulo 2^32. The checksum's own long is cleared
    // first so that its old value does not count, and then takes the negative of the sum: if the
    // others add up to 0x10, it becomes 0xFFFFFFF0. Its place depends on the kind of block: long 5
    // in headers and OFS data blocks, 0 in bitmap blocks, 2 in partition blocks.
    Set(key, checksum_index, 0);
    std::uint32_t sum = 0;
    for (int i = 0; i < 128; ++i) sum += Get(key, i);
    Set(key, checksum_index, 0 - sum);
  }
  // For damage that the checksum must not give away, so that the check of the changed field itself
  // is what gets tested.
  void SetSound(std::uint32_t key, int index, std::uint32_t value) {
    Set(key, index, value);
    Resum(key);
  }

 private:
  std::size_t Offset(std::uint32_t key, int index) const {
    // A block is 512 bytes or 128 longs, so index -1 is long 127: for block 880 that is byte 880 *
    // 512 + 508 = 451068. The sum is done in 64 bits, as a block number times 512 can pass 32
    // bits.
    return static_cast<std::size_t>(
        first_byte_ + std::uint64_t{key} * 512 +
        4 * static_cast<std::uint64_t>(index < 0 ? 128 + index : index));
  }
  std::string& bytes_;
  std::uint64_t first_byte_;
};

// Long indices counted back from a block's end (as negative indices of Patch).
constexpr int HashChain = -4;
// The key of the directory that holds the entry; in an extension block, the key of the file's
// header.
constexpr int ParentKey = -3;
// The next block with more of a file's data block numbers, chained from the header on.
constexpr int Extension = -2;
constexpr int SecondaryType = -1;
// In a hard link's header, the key of the object it stands for.
constexpr int RealEntry = -11;
// Long 108 of the block, at byte 432. Its top byte is the length of the name and the characters
// start at byte 433, so the first three of them share this long.
constexpr int NameField = -20;

TEST(FfsVolume, RefusesAPartitionPastTheImagesEnd) {
  // The table of the hard disk alone: every partition lies past the image's end.
  std::string table = brix_test::FixtureImageBytes("a590_6parts.hdd.gz").substr(0, 16 * 512);
  BRIX_NEED_FIXTURES(!table.empty());
  // The partition table's DOS type stands for the boot block that is not there.
  auto mounted = Mount(table, 0);
  EXPECT_EQ(mounted->volume, nullptr);
  // The type was taken from the partition table, so opening gets as far as the root block before
  // it fails. Compare the message below, where no type is left at all.
  EXPECT_EQ(mounted->problem, "root block 3078: cannot be read");
  Patch patch(table);
  // Long 32 is where the partition's environment vector starts and 16 is the index of the DOS type
  // in it. With 0 there, neither the table nor the boot block gives a type.
  patch.Set(1, 32 + 16, 0);  // the first PART block's de_DosType
  patch.Resum(1, 2);
  mounted = Mount(table, 0);
  EXPECT_EQ(mounted->volume, nullptr);
  EXPECT_EQ(mounted->problem, "boot block cannot be read");
}

// Each case changes a copy of a floppy that opens. The boot block's checksum and root pointer may
// be wrong, as the root is found from the volume's size. Cut to 880 whole blocks and 511 bytes,
// the image has its root expected at (2 + 880 - 1) / 2 = 440. The byte patched to a colon, 433 of
// the root block, is the first character of the volume's name.
TEST(FfsVolume, RefusesWhatItCannotRead) {
  std::string ofs = brix_test::FixtureImageBytes("testofs.adf");
  BRIX_NEED_FIXTURES(!ofs.empty());
  const struct {
    const char* what;
    std::function<void(std::string&)> damage;
    // The whole message is compared. Where a version byte is 0 the expected text is put together
    // from parts, as a string made from a literal would stop at the zero byte.
    std::string problem;  // "" when the volume opens
  } cases[] = {
      {"sound", [](std::string&) {}, ""},
      {"boot block checksum bad", [](std::string& b) { b[4] ^= 1; }, ""},
      {"boot block's root pointer garbage", [](std::string& b) { Patch(b).Set(0, 2, 12345); }, ""},
      {"root checksum bad", [](std::string& b) { b[880 * 512 + 100] ^= 1; },
       "root block 880: bad checksum"},
      {"root of another type", [](std::string& b) { Patch(b).SetSound(880, SecondaryType, 2); },
       "root block 880: not a root block"},
      {"root hash table size", [](std::string& b) { Patch(b).SetSound(880, 3, 71); },
       "root block 880: bad hash table size"},
      {"root name with a colon",
       [](std::string& b) { b[880 * 512 + 433] = ':', Patch(b).Resum(880); },
       "root block 880: damaged"},
      // Without its root, the image is no floppy cut short but a volume of 880 blocks.
      {"cut before the root", [](std::string& b) { b.resize(880 * 512 + 511); },
       "root block 440: not a root block"},
      {"PFS", [](std::string& b) { Patch(b).Set(0, 0, 0x50465301); },
       std::string("PFS\x01 is not an OFS or FFS volume")},
      {"SFS", [](std::string& b) { Patch(b).Set(0, 0, 0x53465300); },
       std::string("SFS") + '\0' + " is not an OFS or FFS volume"},
      {"no type", [](std::string& b) { Patch(b).Set(0, 0, 0x5C7F0AFF); },
       "not a disk image: no partition table and no file-system type in its first block"},
      {"DOS\\8", [](std::string& b) { Patch(b).Set(0, 0, Dos(8)); },
       std::string("DOS\x08 is not an OFS or FFS volume")},
  };
  for (const auto& c : cases) {
    std::string bytes = ofs;
    c.damage(bytes);
    auto mounted = Mount(bytes);
    EXPECT_EQ(mounted->volume == nullptr, !c.problem.empty()) << c.what;
    EXPECT_EQ(mounted->problem, c.problem) << c.what;
    if (mounted->volume != nullptr) {
      // Damage that the reader puts up with must not change what it lists either.
      EXPECT_EQ(Listing(*mounted->volume, mounted->root), OfsListing) << c.what;
    }
  }
}

TEST(FfsVolume, TakesThePartitionsTypeWhenTheBootBlockHasNone) {
  std::string disk = brix_test::FixtureImageBytes("a590_6parts.hdd.gz");
  BRIX_NEED_FIXTURES(!disk.empty());
  // A byte offset into the disk, equal to block 24732, where the partition's boot block starts.
  std::uint64_t ffs_intl = 12662784;  // the fifth partition, DOS\3 in the table
  // The count of 4 is needed: without it the literal would be taken as a C string that ends at its
  // first zero byte, and the type would be cut out of the disk instead of cleared, moving all the
  // data behind it.
  disk.replace(ffs_intl, 4, "\0\0\0\0", 4);
  auto mounted = Mount(disk, 4);
  ASSERT_NE(mounted->volume, nullptr) << mounted->problem;
  EXPECT_EQ(mounted->volume->DosType(), Dos(3));
  EXPECT_EQ(mounted->volume->VolumeName(), "VolFFSIntl");
}

// The listing without the lines of these paths.
std::vector<std::string> Without(std::vector<std::string> lines,
                                 const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    // A line goes when it ends in the path and a space stands right before it, the one after the
    // time. So "same_hash2/" takes out the directory's own line but not those of the files in it,
    // which have to be named one by one.
    std::erase_if(lines, [&](const std::string& line) {
      return line.size() >= path.size() &&
             line.compare(line.size() - path.size(), path.size(), path) == 0 &&
             line[line.size() - path.size() - 1] == ' ';
    });
  }
  return lines;
}

// Keys are looked up once in the intact image and stay right for the copies, as damage does not
// move blocks. A bad header must cost its own entry, and for a directory what lies below it, while
// the rest of the listing keeps its lines and order.
TEST(FfsVolume, WalksPastDamagedHeaders) {
  std::string ffs = brix_test::FixtureImageBytes("testffs.adf");
  BRIX_NEED_FIXTURES(!ffs.empty());
  auto intact = Mount(ffs);
  ASSERT_NE(intact->volume, nullptr);
  auto key = [&](const char* path) { return KeyAt(*intact->volume, intact->root, path); };
  const std::uint32_t secret = key("secret.S"), dir_1 = key("dir_1"),
                      file_1a = key("same_hash2/file_1a"), file_24 = key("same_hash2/file_24"),
                      same_hash2 = key("same_hash2");
  // The hash table starts at long 6 of a directory's block, so the root's pointer to secret.S is
  // long 6 + secret_slot. The cases that overwrite it lose that entry without touching its header.
  const std::uint32_t secret_slot = intact->volume->HashSlot("secret.S");
  ASSERT_NE(secret, 0u);
  ASSERT_EQ(intact->volume->ReadEntry(file_24, *std::make_unique<VolumeEntry>()), true);
  const struct {
    const char* what;
    std::function<void(Patch&)> damage;
    // Empty for the two chain cases: file_24 is the last on its chain, so a bad pointer there
    // comes after all the real entries. The walk must end without listing file_1a a second time or
    // taking in dir_1, whose parent is the root.
    std::vector<std::string> missing;
  } cases[] = {
      // same_hash2 holds file_1a, the link file_5u and file_24 on one chain, in that order.
      {"hash chain loops", [&](Patch& p) { p.SetSound(file_24, HashChain, file_1a); }, {}},
      {"hash chain runs into another directory's chain",
       [&](Patch& p) { p.SetSound(file_24, HashChain, dir_1); },
       {}},
      {"header checksum bad",
       [&](Patch& p) { p.Set(secret, 7, p.Get(secret, 7) ^ 1); },
       {"secret.S"}},
      {"header of another type", [&](Patch& p) { p.SetSound(secret, 0, 8); }, {"secret.S"}},
      {"header of an unknown secondary type",
       [&](Patch& p) { p.SetSound(secret, SecondaryType, 7); },
       {"secret.S"}},
      {"header's own key wrong",
       [&](Patch& p) { p.SetSound(secret, 1, secret + 1); },
       {"secret.S"}},
      {"block number past the end",
       [&](Patch& p) { p.SetSound(880, 6 + static_cast<int>(secret_slot), 5000); },
       {"secret.S"}},
      {"block number in the boot blocks",
       [&](Patch& p) { p.SetSound(880, 6 + static_cast<int>(secret_slot), 1); },
       {"secret.S"}},
      {"parent is not the directory",
       [&](Patch& p) { p.SetSound(secret, ParentKey, dir_1); },
       {"secret.S"}},
      {"parent outside the volume",
       [&](Patch& p) { p.SetSound(secret, ParentKey, 99999); },
       {"secret.S"}},
      {"name with a slash",
       [&](Patch& p) {
         // The first long is the length 8 and "sec", the second "/et.", so the name becomes
         // "sec/et.S" at an unchanged length. The checksum is mended after both, which leaves the
         // slash as the only thing wrong.
         p.Set(secret, NameField, 0x08736563), p.Set(secret, NameField + 1, 0x2F65742E),
             p.Resum(secret);
       },
       {"secret.S"}},
      {"name of 31 bytes",
       [&](Patch& p) {
         // Puts 31 into the length byte and keeps the three characters beside it. 30 is the
         // longest name on this volume, so this is the first length to be refused.
         p.SetSound(secret, NameField, (31u << 24) | (p.Get(secret, NameField) & 0xFFFFFF));
       },
       {"secret.S"}},
      {"empty name",
       [&](Patch& p) { p.SetSound(secret, NameField, p.Get(secret, NameField) & 0xFFFFFF); },
       {"secret.S"}},
      {"directory header damaged",
       [&](Patch& p) { p.Set(same_hash2, 9, ~p.Get(same_hash2, 9)); },
       {"same_hash2/", "same_hash2/file_1a", "same_hash2/file_24"}},
  };
  for (const auto& c : cases) {
    std::string bytes = ffs;
    Patch patch(bytes);
    c.damage(patch);
    auto mounted = Mount(bytes);
    ASSERT_NE(mounted->volume, nullptr) << c.what;
    EXPECT_EQ(Listing(*mounted->volume, mounted->root), Without(FfsListing, c.missing)) << c.what;
  }
}

// File data ends at the first block that fails a check, and what came before it is still given.
// The expected counts are therefore whole blocks: 488 bytes each on OFS and 512 on FFS.
TEST(FfsVolume, EndsFileDataWhereItIsDamaged) {
  std::string ofs = brix_test::FixtureImageBytes("testofs.adf");
  std::string ffs = brix_test::FixtureImageBytes("testffs.adf");
  BRIX_NEED_FIXTURES(!ofs.empty() && !ffs.empty());
  auto key = [](const std::string& bytes, const char* path) {
    auto mounted = Mount(bytes);
    return KeyAt(*mounted->volume, mounted->root, path);
  };
  const std::uint32_t moon = key(ofs, "MOON.GIF"), mod = key(ffs, "mod.And.DistantCall");
  // The data block number i of a header's table lies at long 6 + 71 - i.
  auto data = [](Patch& p, std::uint32_t header, int i) { return p.Get(header, 6 + 71 - i); };
  const struct {
    const char* what;
    const std::string* image;
    const char* path;
    std::function<void(Patch&)> damage;
    // -1 when even the first data block is bad and there is nothing to give. Otherwise the bytes
    // before the damage: with data block 2 bad on OFS, blocks 0 and 1 give 2 * 488 = 976.
    long bytes;  // what a read of the whole file gives
  } cases[] = {
      {"OFS data block checksum bad", &ofs, "MOON.GIF",
       [&](Patch& p) {
         std::uint32_t d = data(p, moon, 2);
         p.Set(d, 40, p.Get(d, 40) ^ 1);
       },
       2 * 488},
      {"OFS data block of another file", &ofs, "MOON.GIF",
       [&](Patch& p) { p.SetSound(data(p, moon, 1), 1, 880); }, 488},
      {"OFS data block out of order", &ofs, "MOON.GIF",
       [&](Patch& p) { p.SetSound(data(p, moon, 0), 2, 2); }, -1},
      {"OFS first data block past the end", &ofs, "MOON.GIF",
       [&](Patch& p) { p.SetSound(moon, 6 + 71, 1760); }, -1},
      {"FFS extension block loops", &ffs, "mod.And.DistantCall",
       [&](Patch& p) {
         // The first extension block is made to name itself as the next. Its own 72 data blocks
         // are still good, so with those of the header 144 blocks come before the repetition is
         // noticed.
         std::uint32_t e = p.Get(mod, Extension);
         p.SetSound(e, Extension, e);
       },
       144 * 512},
      {"FFS extension block of another file", &ffs, "mod.And.DistantCall",
       [&](Patch& p) { p.SetSound(p.Get(mod, Extension), ParentKey, 880); }, 72 * 512},
      {"FFS extension block checksum bad", &ffs, "mod.And.DistantCall",
       [&](Patch& p) {
         // Without the checksum being mended the extension block is dropped as a whole, which
         // leaves the 72 data blocks that the header lists itself.
         std::uint32_t e = p.Get(mod, Extension);
         p.Set(e, 30, ~p.Get(e, 30));
       },
       72 * 512},
      {"FFS extension leads back to the header", &ffs, "mod.And.DistantCall",
       [&](Patch& p) { p.SetSound(mod, Extension, mod); }, 72 * 512},
      {"FFS data block past the end", &ffs, "mod.And.DistantCall",
       [&](Patch& p) { p.SetSound(mod, 6 + 71 - 3, 4000); }, 3 * 512},
  };
  for (const auto& c : cases) {
    std::string bytes = *c.image;
    Patch patch(bytes);
    c.damage(patch);
    auto mounted = Mount(bytes);
    ASSERT_NE(mounted->volume, nullptr) << c.what;
    VolumeEntry file = Find(*mounted->volume, mounted->root, c.path);
    std::vector<unsigned char> out(file.size_bytes);
    EXPECT_EQ(mounted->volume->ReadFile(file, 0, out.data(), out.size()), c.bytes) << c.what;
    // Nothing was read in these cases, and a count of -1 would also make the range compared below
    // run backwards.
    if (c.bytes <= 0) continue;
    // What comes is what the sound image holds.
    auto sound = Mount(*c.image);
    std::vector<unsigned char> whole(file.size_bytes);
    sound->volume->ReadFile(file, 0, whole.data(), whole.size());
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + c.bytes, whole.begin())) << c.what;
  }
}

// An image that ends early still opens if its root is there. Cut after 1000 blocks it keeps block
// 880, and the headers of both files are still found.
TEST(FfsVolume, ReadsWhatACutImageHolds) {
  std::string ofs = brix_test::FixtureImageBytes("testofs.adf");
  BRIX_NEED_FIXTURES(!ofs.empty());
  auto sound = Mount(ofs);
  VolumeEntry moon = Find(*sound->volume, sound->root, "MOON.GIF");
  std::vector<unsigned char> whole(moon.size_bytes);
  ASSERT_EQ(sound->volume->ReadFile(moon, 0, whole.data(), whole.size()), 173847);
  auto cut = Mount(ofs.substr(0, 1000 * 512));
  ASSERT_NE(cut->volume, nullptr) << cut->problem;
  EXPECT_EQ(Listing(*cut->volume, cut->root), OfsListing);
  std::vector<unsigned char> out(moon.size_bytes);
  // The entry came from the sound volume, but it names its header by block number and that block
  // is the same in both images.
  long got = cut->volume->ReadFile(moon, 0, out.data(), out.size());
  EXPECT_GT(got, 0);
  EXPECT_LT(got, 173847);
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + got, whole.begin()));
  // Offset 173000 falls into data block 354 of the file, beyond what the cut image can give. The
  // read fails with -1 and not 0, since 0 would say that the file ends there.
  EXPECT_EQ(cut->volume->ReadFile(moon, 173000, out.data(), 100), -1);
}

// The link headers stay sound, with checksums made right again, so ReadEntry must still accept
// them and only FollowLink fails. It has to notice a chain that returns to a link it has passed,
// and also an object of the wrong kind: a link to a directory must not end at a file. 1760 is the
// first number past the end, as the blocks are 0 to 1759.
TEST(FfsVolume, EndsLinkChainsThatLoop) {
  std::string ffs = brix_test::FixtureImageBytes("testffs.adf");
  BRIX_NEED_FIXTURES(!ffs.empty());
  auto intact = Mount(ffs);
  const std::uint32_t link = KeyAt(*intact->volume, intact->root, "hlink_dir1");
  const std::uint32_t other = KeyAt(*intact->volume, intact->root, "hlink_dir2");
  const std::uint32_t file = KeyAt(*intact->volume, intact->root, "secret.S");
  const struct {
    const char* what;
    std::function<void(Patch&)> damage;
  } cases[] = {
      {"link to itself", [&](Patch& p) { p.SetSound(link, RealEntry, link); }},
      {"two links to each other",
       [&](Patch& p) { p.SetSound(link, RealEntry, other), p.SetSound(other, RealEntry, link); }},
      {"directory link to a file", [&](Patch& p) { p.SetSound(link, RealEntry, file); }},
      {"link past the end", [&](Patch& p) { p.SetSound(link, RealEntry, 1760); }},
  };
  for (const auto& c : cases) {
    std::string bytes = ffs;
    Patch patch(bytes);
    c.damage(patch);
    auto mounted = Mount(bytes);
    VolumeEntry entry, object;
    ASSERT_TRUE(mounted->volume->ReadEntry(link, entry)) << c.what;
    EXPECT_FALSE(mounted->volume->FollowLink(entry, object)) << c.what;
  }
}

TEST(FfsVolume, CountsTheWholeVolumeUsedWithoutASoundBitmap) {
  std::string ofs = brix_test::FixtureImageBytes("testofs.adf");
  BRIX_NEED_FIXTURES(!ofs.empty());
  // Long 79 of the root block, the first pointer to a bitmap block. The long before it, index -50,
  // is the flag that says whether the bitmap is valid; one of the cases clears it.
  const std::uint32_t bitmap = Patch(ofs).Get(880, -49);
  const struct {
    const char* what;
    std::function<void(Patch&)> damage;
    // Without a usable bitmap the whole volume, 1760 blocks, counts as used, so free space is not
    // overstated. With all blocks marked free 2 remain, the boot blocks, which are counted as in
    // use whatever the bitmap says.
    std::uint64_t used;
  } cases[] = {
      {"sound", [](Patch&) {}, 368},
      {"bitmap checksum bad", [&](Patch& p) { p.Set(bitmap, 3, ~p.Get(bitmap, 3)); }, 1760},
      {"bitmap marked invalid", [&](Patch& p) { p.SetSound(880, -50, 0); }, 1760},
      {"bitmap past the end", [&](Patch& p) { p.SetSound(880, -49, 1760); }, 1760},
      {"every block free",
       [&](Patch& p) {
         // A set bit means a free block. Long 0 is left out because it holds the checksum. The 127
         // longs have 4064 bits, more than the volume has blocks, so the bits past its end must
         // not be counted as free blocks.
         for (int i = 1; i < 128; ++i) p.Set(bitmap, i, 0xFFFFFFFF);
         p.Resum(bitmap, 0);
       },
       2},
  };
  for (const auto& c : cases) {
    std::string bytes = ofs;
    Patch patch(bytes);
    c.damage(patch);
    auto mounted = Mount(bytes);
    ASSERT_NE(mounted->volume, nullptr) << c.what;
    EXPECT_EQ(mounted->volume->BlocksUsed(), c.used) << c.what;
  }
}

}  // namespace
