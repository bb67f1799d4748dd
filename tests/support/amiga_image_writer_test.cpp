// The disk-image writer of the tests, checked against the on-disk format read back byte by
// byte, and against unadf, a reader of Amiga images written independently of it.
#include "tests/support/amiga_image_writer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/test_support.h"

namespace {

using brix_test::AmigaDate;
using brix_test::AmigaDiskOptions;
using brix_test::AmigaDiskWriter;
using brix_test::AmigaField;
using brix_test::AmigaPartitionOptions;
using brix_test::AmigaVolumeOptions;
using brix_test::AmigaVolumeWriter;
using brix_test::DosTypeOf;
using brix_test::PatternBytes;

// Builds the value from the highest byte down, so "DOS\0" reads as 0x444F5300. The cast keeps a
// byte of 128 or more from being sign-extended, and at() throws when the image is too short, so a
// read past the end fails the test instead of returning stray bytes.
std::uint32_t Long(const std::string& image, std::uint64_t at) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(image.at(at + i));
  return value;
}

// The long at offset in block; a negative offset counts from the block's end.
std::uint32_t Field(const std::string& image, std::uint32_t block, int offset,
                    std::uint32_t block_bytes = 512) {
  // The product is taken in 64 bits, so a block beyond the first 4 GiB would not wrap round to a
  // low address.
  const std::uint64_t start = std::uint64_t{block} * block_bytes;
  // The offset from the end is resolved in 32-bit unsigned arithmetic: for a 512-byte block, -4
  // becomes 508, the last long.
  return Long(image, start + (offset < 0 ? block_bytes + offset : offset));
}

// The rule of every checksum but the boot block's: the block's longs sum to 0.
bool SumsToZero(const std::string& image, std::uint64_t first, std::uint32_t bytes) {
  std::uint32_t sum = 0;
  // The sum wraps modulo 2^32, which is what the rule needs. The stored checksum is one of the
  // longs added, wherever it lies, so one loop serves headers, bitmap blocks and the disk's own
  // blocks. The length must be a multiple of 4.
  for (std::uint32_t at = 0; at < bytes; at += 4) sum += Long(image, first + at);
  return sum == 0;
}

// The block must be addressed with its volume's own block size; with the wrong size both the start
// and the length of the sum are off.
bool BlockSumsToZero(const std::string& image, std::uint32_t block,
                     std::uint32_t block_bytes = 512) {
  return SumsToZero(image, std::uint64_t{block} * block_bytes, block_bytes);
}

// The boot block's rule: its first 1024 bytes, added with every carry wrapped round, give
// all ones.
bool BootChecksumRight(const std::string& image) {
  // The stored checksum is among the longs added, so a right one fills the sum of the others up to
  // all ones.
  std::uint32_t sum = 0;
  for (std::uint32_t at = 0; at < 1024; at += 4) {
    const std::uint32_t before = sum;
    sum += Long(image, at);
    // An unsigned sum smaller than before means a carry was lost, and it is added back at the
    // bottom: 0xFFFFFFFF + 2 leaves 1, which becomes 2.
    if (sum < before) ++sum;
  }
  return sum == 0xFFFFFFFF;
}

// Reads the classic place of a name: a length byte 80 bytes before the block's end, then the
// characters. In a 512-byte block that is byte 432, with the name from 433. The cast keeps a large
// length byte from turning negative. File headers with long names hold theirs elsewhere, so there
// this serves for the root alone.
std::string BlockName(const std::string& image, std::uint32_t block,
                      std::uint32_t block_bytes = 512) {
  const std::uint64_t at = std::uint64_t{block} * block_bytes + block_bytes - 80;
  return image.substr(at + 1, static_cast<unsigned char>(image[at]));
}

// Sets the variant and the volume name "Test", which unadf's output is searched for. The size
// stays at its default of 1760 blocks, which is why tests using this expect the root at block 880.
AmigaVolumeOptions Floppy(bool fast, bool international = false) {
  AmigaVolumeOptions options;
  options.fast_file_system = fast;
  options.international = international;
  options.volume_name = "Test";
  return options;
}

// The name of a file system variant, for the trace of a case.
std::string FsName(bool fast, bool international) {
  return std::string(fast ? "FFS" : "OFS") + (international ? "international" : "");
}

// --- Against unadf -------------------------------------------------------------------

class Unadf : public ::testing::Test {
 protected:
  // A skip in SetUp keeps the test body from running, so a machine without unadf reports these
  // tests as skipped, not failed.
  void SetUp() override {
    if (brix_test::ProgramOnPath("unadf").empty()) GTEST_SKIP() << "unadf is not installed";
  }
  // Runs unadf on image with args; the run fails the test when it hangs.
  brix_test::RunResult Run(const std::string& image, std::vector<std::string> args) {
    // One file name serves all runs of a test, each overwriting the image of the run before, so
    // unadf reads the bytes passed in this call.
    const std::string path = dir_ / "image.adf";
    brix_test::WriteImageFile(path, image);
    // The image's path goes ahead of the options and file names given by the caller.
    args.insert(args.begin(), path);
    brix_test::RunResult result;
    // EXPECT is used because an ASSERT can return only from a void function. After a failure the
    // caller still gets the result as far as it was filled in.
    EXPECT_TRUE(brix_test::RunProgram(brix_test::ProgramOnPath("unadf"), args, 30000, result))
        << "unadf hung";
    return result;
  }
  // Googletest builds a new fixture for each test, so tests do not see each other's files; the
  // runs inside one test share this directory.
  brix_test::TempDir dir_;
};

// Checks the shape only, ten characters with slashes where 1978/01/03 has them. That is enough to
// tell a date from a size.
bool IsDate(const std::string& word) {
  return word.size() == 10 && word[4] == '/' && word[7] == '/';
}

// The entries of a listing of unadf -l -r -s, each "size date time block path" (the size
// empty for a directory, whose path ends in "/"), sorted.
std::multiset<std::string> ListedEntries(const std::string& listing) {
  // A multiset, so an entry listed twice differs from one listed once instead of merging with it.
  std::multiset<std::string> entries;
  std::stringstream lines(listing);
  std::string line;
  while (std::getline(lines, line)) {
    std::stringstream words(line);
    std::string size, date, time, block, path;
    // The first word is taken for the date on trial. When it is not one, the line begins with a
    // size, and the date must be the next word.
    words >> date;
    if (!IsDate(date)) {
      size = date;
      words >> date;
    }
    // A line that does not fit the pattern, such as a heading, is passed over. The path is read as
    // the rest of the line after the blanks, so a name with spaces would stay whole.
    if (!IsDate(date) || !(words >> time >> block) || !(words >> std::ws) ||
        !std::getline(words, path))
      continue;
    // The trip through stoul drops leading zeros and padding, so the block number compares equal
    // to one made by to_string.
    entries.insert(size + " " + date + " " + time + " " + std::to_string(std::stoul(block)) + " " +
                   path);
  }
  return entries;
}

// A date as unadf prints it.
std::string DateText(const AmigaDate& date) {
  using namespace std::chrono;
  // Days count from 1 January 1978, so day 2 is 1978/01/03 and day 16000 is 2021/10/22.
  const year_month_day day{sys_days{year{1978} / January / 1} + days{date.days}};
  char text[40];
  // Minutes count from midnight and a tick is a fiftieth of a second: {2, 720, 100} gives
  // "1978/01/03 12:00:02", and 1439 minutes with 2950 ticks give 23:59:59. The hour is printed
  // without a leading zero.
  std::snprintf(text, sizeof text, "%04d/%02u/%02u %d:%02d:%02d", static_cast<int>(day.year()),
                static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()),
                date.minutes / 60, date.minutes % 60, date.ticks / 50);
  return text;
}

// One entry of the tree written for unadf. A directory's row must stand before the rows beneath
// it: adding a file creates the missing directories on its path, and adding the directory
// afterwards would be refused as a name already taken.
struct TreeEntry {
  const char* path;
  long size;  // -1 for a directory
  AmigaDate date;
};

// Directories, files at the edges of a data block (488 bytes fill an OFS block, 512 an FFS
// one), a file that needs two extension blocks, a Latin-1 name, and links, which unadf
// leaves out of its listing.
const TreeEntry kTree[] = {
    {"Docs", -1, {16000, 0, 0}},
    {"Docs/Notes", -1, {16001, 61, 0}},
    {"Docs/Notes/plan.txt", 1, {16002, 1439, 2950}},
    {"Docs/big", 100000, {2, 720, 100}},
    {"edge", 488, {16003, 1, 50}},
    {"edge2", 489, {16004, 2, 0}},
    {"block", 512, {16005, 3, 0}},
    {"empty", 0, {16006, 4, 0}},
    {"Gr\xfc\xdf"
     "e",
     10,
     {16007, 5, 0}},
};

// Fills a volume with kTree and three links. A failed ASSERT leaves only this function, not the
// test that called it, so the caller goes on with a partly filled volume and a failure already
// recorded.
void WriteTree(AmigaVolumeWriter& writer) {
  for (const auto& entry : kTree) {
    const std::uint32_t block =
        entry.size < 0 ? writer.AddDir(entry.path) : writer.AddFile(entry.path, entry.size);
    ASSERT_NE(block, 0u) << entry.path;
    ASSERT_TRUE(writer.SetDate(entry.path, entry.date));
  }
  // The links come last because a hard link needs an existing target. "Docs/Notes/up" leads back
  // to a directory above it, so a recursive listing that followed it would not end.
  ASSERT_NE(writer.AddHardLink("link", "Docs/big"), 0u);
  ASSERT_NE(writer.AddHardLink("Docs/Notes/up", "Docs"), 0u);
  ASSERT_NE(writer.AddSoftLink("soft", "Docs/big"), 0u);
}

// Writes the same tree in four variants and compares what unadf lists with what was asked for.
// Header block numbers come from the writer, so the test also shows that HeaderBlock names the
// block where unadf finds the entry.
TEST_F(Unadf, ListsWhatWasWritten) {
  for (bool fast : {false, true}) {
    for (bool international : {false, true}) {
      SCOPED_TRACE(FsName(fast, international));
      AmigaVolumeWriter writer(Floppy(fast, international));
      WriteTree(writer);
      std::multiset<std::string> expected;
      // Builds each line in the form ListedEntries produces. A directory has an empty size, which
      // leaves a leading space, and a slash after its path.
      for (const auto& entry : kTree)
        expected.insert((entry.size < 0 ? "" : std::to_string(entry.size)) + " " +
                        DateText(entry.date) + " " +
                        std::to_string(writer.HeaderBlock(entry.path)) + " " + entry.path +
                        (entry.size < 0 ? "/" : ""));
      const auto result = Run(writer.Bytes(), {"-l", "-r", "-s"});
      EXPECT_EQ(ListedEntries(result.out), expected);
      EXPECT_NE(result.out.find("\"Test\""), std::string::npos) << result.out;
      EXPECT_NE(result.out.find(fast ? "]. FFS" : "]. OFS"), std::string::npos) << result.out;
      // Compares two truths, so the mark must be there on an international volume and absent on
      // the others.
      EXPECT_EQ(result.out.find("INTL") != std::string::npos, international);
      // The listing alone would not show that unadf complained about a block while reading it, so
      // its error output is searched too.
      EXPECT_EQ(result.err.find("Warning"), std::string::npos) << result.err;
      EXPECT_EQ(result.err.find("Error"), std::string::npos) << result.err;
    }
  }
}

// Files of one, two and three extension blocks' worth and given bytes, extracted by unadf
// through their data block tables and (on OFS) data block headers.
TEST_F(Unadf, ExtractsTheBytesWritten) {
  // The length is given because the text has a zero byte inside: 5 + 1 + 5 + 1 = 12. Without it
  // the string would end after "given".
  const std::string given("given\0bytes\xff", 12);
  for (bool fast : {false, true}) {
    SCOPED_TRACE(FsName(fast, false));
    AmigaVolumeWriter writer(Floppy(fast));
    ASSERT_NE(writer.AddFile("Docs/big", 100000), 0u);
    ASSERT_NE(writer.AddFile("one", 30000), 0u);
    ASSERT_NE(writer.AddFileBytes("given", given), 0u);
    // A header's table holds 72 data blocks, as does each extension block. 100000 bytes take 205
    // blocks on OFS and 196 on FFS, that is 72 + 72 and a remainder, so two extensions. 30000
    // bytes take 62 or 59 blocks and fit in the header alone.
    EXPECT_EQ(writer.ExtensionBlocks("Docs/big").size(), 2u);
    EXPECT_EQ(writer.ExtensionBlocks("one").size(), 0u);
    brix_test::MakeDirs(dir_ / "out");
    const auto result = Run(writer.Bytes(), {"-d", dir_ / "out"});
    // AddFile fills a file with the pattern of its path and size, so the expected bytes are
    // computed again here from the same two values.
    EXPECT_EQ(brix_test::ReadFile(dir_ / "out/Docs/big"), PatternBytes("Docs/big", 100000));
    EXPECT_EQ(brix_test::ReadFile(dir_ / "out/one"), PatternBytes("one", 30000));
    EXPECT_EQ(brix_test::ReadFile(dir_ / "out/given"), given);
    EXPECT_EQ(result.err.find("Warning"), std::string::npos) << result.err;
  }
}

// unadf finds a file by the hash of its name, so it finds every name of a long chain only
// when the writer put each in the slot the volume's rules give it, case folding of Latin-1
// letters included.
TEST_F(Unadf, FindsEveryNameOfAHashChain) {
  for (bool international : {false, true}) {
    SCOPED_TRACE(FsName(true, international));
    AmigaVolumeWriter writer(Floppy(true, international));
    // The slot of this name is the target; the loop below looks for more names that fall into it.
    const std::uint32_t slot = writer.HashSlot("\xe9t\xe9");
    std::vector<std::string> names = {"\xe9t\xe9"};
    // Tries numbered names, the odd ones starting with a Latin-1 letter, and keeps those that hash
    // to the chosen slot until the chain has eight. Because HashSlot follows the volume's mode,
    // the two modes gather different names.
    for (int i = 0; names.size() < 8; ++i) {
      const std::string name = (i % 2 ? "\xe0" : "x") + std::to_string(i);
      if (writer.HashSlot(name) == slot) names.push_back(name);
    }
    // Each file is as long as its name, so it is never empty and its pattern depends on the name.
    for (const auto& name : names) ASSERT_NE(writer.AddFile(name, name.size()), 0u) << name;
    brix_test::MakeDirs(dir_ / "out");
    for (const auto& name : names) {
      // Asked for in upper case, unadf finds a name only through the same folding.
      std::string upper = name;
      for (auto& c : upper) {
        const auto byte = static_cast<unsigned char>(c);
        // ASCII letters fold in both modes, Latin-1 letters from 224 up only in international
        // mode. 247 is the division sign and has no capital. Taking away 32 turns 0xE9 into 0xC9.
        // Outside international mode the accented letters must stay as they are, or the name asked
        // for would be a different one.
        if ((byte >= 'a' && byte <= 'z') || (international && byte >= 224 && byte != 247))
          c = static_cast<char>(byte - 32);
      }
      Run(writer.Bytes(), {upper, "-d", dir_ / "out"});
      // The extracted file carries the name unadf was asked for, while its contents are the
      // pattern of the name it was written under.
      EXPECT_EQ(brix_test::ReadFile(dir_ / ("out/" + upper)), PatternBytes(name, name.size()))
          << name;
    }
  }
}

// Damages one block at a time and expects unadf to name the kind of block it found wrong. This
// shows that the silence checked in the other tests means something: unadf does look at these
// checksums.
TEST_F(Unadf, WarnsOfEachBrokenChecksum) {
  const struct {
    const char* damaged;
    // A function, not a number, because the block is known only once the case's own writer has
    // placed the file.
    std::function<std::uint32_t(const AmigaVolumeWriter&)> block;
    const char* warning;
  } cases[] = {
      {"file header", [](const auto& w) { return w.HeaderBlock("f"); },
       "adfReadEntryBlock : invalid checksum"},
      {"data block", [](const auto& w) { return w.DataBlocks("f")[1]; },
       "adfReadDataBlock : invalid checksum"},
      {"root", [](const auto& w) { return w.RootBlock(); }, "adfReadRootBlock : invalid checksum"},
      {"bitmap", [](const auto& w) { return w.BitmapBlocks()[0]; },
       "adfReadBitmapBlock : invalid checksum"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.damaged);
    // OFS is needed here: FFS data blocks carry no checksum to break.
    AmigaVolumeWriter writer(Floppy(false));
    // 2000 bytes fill five OFS data blocks of up to 488 bytes, so the second one, picked by the
    // data block case, exists.
    ASSERT_NE(writer.AddFile("f", 2000), 0u);
    brix_test::MakeDirs(dir_ / "out");
    // The undamaged image is run first. Without this, a warning that was there all along would
    // pass for the result of the damage.
    EXPECT_EQ(Run(writer.Bytes(), {"f", "-d", dir_ / "out"}).err.find("Warning"),
              std::string::npos);
    ASSERT_TRUE(writer.BreakChecksum(c.block(writer)));
    EXPECT_NE(Run(writer.Bytes(), {"f", "-d", dir_ / "out"}).err.find(c.warning),
              std::string::npos);
  }
}

// --- The format read back ---------------------------------------------------------------

TEST(AmigaImageWriter, BootAndRootBlocks) {
  // The root lies at (2 + block_count - 1) / 2 rounded down: 1760 blocks give 880, 40 give 20 and
  // 41 give 21. The hash table has a quarter of the block's bytes less 56 entries, so 512 gives
  // 72, 1024 gives 200 and 2048 gives 456. The last byte of the type is 1 for FFS plus 2 for
  // international mode; with a directory cache it is 4 or 5, whether or not international mode is
  // set.
  const struct {
    bool fast, international, dircache;
    std::uint32_t block_count, block_bytes;
    const char* dos_type;
    std::uint32_t root, table_size;
  } cases[] = {
      {false, false, false, 1760, 512, "DOS\0", 880, 72},
      {true, false, false, 1760, 512, "DOS\1", 880, 72},
      {false, true, false, 3520, 512, "DOS\2", 1760, 72},
      {true, true, false, 40, 512, "DOS\3", 20, 72},
      {false, false, true, 41, 512, "DOS\4", 21, 72},
      {true, true, true, 100, 1024, "DOS\5", 50, 200},
      {true, false, false, 100, 2048, "DOS\1", 50, 456},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.block_count) + " blocks of " + std::to_string(c.block_bytes));
    AmigaVolumeOptions options;
    options.fast_file_system = c.fast;
    options.international = c.international;
    options.dircache = c.dircache;
    options.block_count = c.block_count;
    options.block_bytes = c.block_bytes;
    options.volume_name = "Work";
    AmigaVolumeWriter writer(options);
    const std::string& image = writer.Bytes();
    ASSERT_EQ(image.size(), std::uint64_t{c.block_count} * c.block_bytes);
    // The length of 4 is given because "DOS\0" ends in a zero byte that belongs to the type.
    EXPECT_EQ(image.substr(0, 4), std::string(c.dos_type, 4));
    EXPECT_EQ(writer.DosType(), Long(image, 0));
    EXPECT_TRUE(BootChecksumRight(image));
    EXPECT_EQ(Long(image, 8), c.root);
    EXPECT_EQ(writer.RootBlock(), c.root);
    const auto root = [&](int offset) { return Field(image, c.root, offset, c.block_bytes); };
    EXPECT_EQ(root(0), 2u);  // T_SHORT
    EXPECT_EQ(root(12), c.table_size);
    EXPECT_EQ(root(-200), 0xFFFFFFFF);  // bm_flag: the bitmap is valid
    EXPECT_EQ(root(-196), writer.BitmapBlocks()[0]);
    EXPECT_EQ(root(-92), 16801u);  // 1 January 2024
    EXPECT_EQ(root(-4), 1u);       // ST_ROOT
    EXPECT_EQ(BlockName(image, c.root, c.block_bytes), "Work");
    EXPECT_TRUE(BlockSumsToZero(image, c.root, c.block_bytes));
    // The bitmap follows directly on the root, and a single block is enough for each of these
    // sizes.
    EXPECT_EQ(writer.BitmapBlocks(), std::vector<std::uint32_t>{c.root + 1});
  }
}

// Damage to the boot block comes in two kinds: a wrong checksum over right contents, and foreign
// contents under a right checksum. A reader may refuse the two for different reasons, so the
// setters keep the checksum right and BreakChecksum alone spoils it.
TEST(AmigaImageWriter, BootBlockDamage) {
  AmigaVolumeOptions options;
  options.boot_checksum_right = false;
  EXPECT_FALSE(BootChecksumRight(AmigaVolumeWriter(options).Bytes()));

  AmigaVolumeWriter foreign(AmigaVolumeOptions{});
  foreign.SetBootDosType(DosTypeOf("PFS\1"));
  EXPECT_EQ(foreign.Bytes().substr(0, 4), std::string("PFS\1"));
  EXPECT_TRUE(BootChecksumRight(foreign.Bytes()));
  foreign.SetBootRootPointer(0xDEADBEEF);
  EXPECT_EQ(Long(foreign.Bytes(), 8), 0xDEADBEEF);
  EXPECT_TRUE(BootChecksumRight(foreign.Bytes()));
  // Block 0 stands for the boot block here, whose checksum follows the carry rule and not the sum
  // to zero.
  EXPECT_TRUE(foreign.BreakChecksum(0));
  EXPECT_FALSE(BootChecksumRight(foreign.Bytes()));
}

TEST(AmigaImageWriter, RefusesOptionsThatGiveNoVolume) {
  // Each case spoils one option of an otherwise default set, so the exception can come only from
  // that option. With 3 blocks, the two reserved ones leave a single block for both the root and
  // its bitmap.
  const std::function<void(AmigaVolumeOptions&)> cases[] = {
      [](auto& o) { o.block_bytes = 1000; }, [](auto& o) { o.block_bytes = 256; },
      [](auto& o) { o.reserved = 0; }, [](auto& o) { o.block_count = 3; }};
  for (const auto& change : cases) {
    AmigaVolumeOptions options;
    change(options);
    EXPECT_THROW(AmigaVolumeWriter{options}, std::invalid_argument);
  }
}

// The hash starts from the name's length; for each character it is multiplied by 13, the capital
// letter is added and the low 11 bits are kept. The remainder by the table size is the slot. "ab"
// goes 2 * 13 + 65 = 91, then 91 * 13 + 66 = 1249, and 1249 % 72 = 25. "zzz" passes 2047 at its
// last step, so it shows the mask, and with two table sizes also the remainder.
TEST(AmigaImageWriter, HashSlots) {
  const struct {
    const char* name;
    bool international;
    std::uint32_t table_size, slot;
  } cases[] = {
      {"a", false, 72, 6},  // (1 * 13 + 'A') % 72
      {"A", false, 72, 6},      {"ab", false, 72, 25},
      {"zzz", false, 72, 29},                             // 23061 & 0x7FF = 533
      {"zzz", false, 200, 133}, {"\xe9", false, 72, 30},  // not folded
      {"\xe9", true, 72, 70},                             // folded to 0xC9
      {"\xf7", true, 72, 44},                             // the division sign is not a letter
  };
  for (const auto& c : cases)
    EXPECT_EQ(brix_test::AmigaHashSlot(c.name, c.international, c.table_size), c.slot) << c.name;
  AmigaVolumeOptions options;
  options.dircache = true;  // implies international mode
  EXPECT_EQ(AmigaVolumeWriter(options).HashSlot("\xe9"), 70u);
}

// Headers in one slot are chained in ascending block order, also when the blocks taken
// wrap round the end of the volume.
TEST(AmigaImageWriter, ChainsASlotInBlockOrder) {
  AmigaVolumeOptions options;
  options.block_count = 40;  // root 20, bitmap 21
  AmigaVolumeWriter writer(options);
  std::vector<std::string> names;
  // Collects 20 names that share the slot of "n0". There are 18 blocks between the bitmap and the
  // volume's end, so the last two directories must wrap round.
  for (int i = 0; names.size() < 20; ++i)
    if (writer.HashSlot("n" + std::to_string(i)) == writer.HashSlot("n0"))
      names.push_back("n" + std::to_string(i));
  for (const auto& name : names) ASSERT_NE(writer.AddDir(name), 0u) << name;
  // The first 18 directories take blocks 22 to 39; the next goes to block 2, the first one after
  // the boot blocks.
  EXPECT_EQ(writer.HeaderBlock(names[17]), 39u);
  EXPECT_EQ(writer.HeaderBlock(names[18]), 2u);
  const std::string& image = writer.Bytes();
  std::vector<std::uint32_t> chain;
  // Follows the chain as a reader would: the slot in the root's table, which starts at byte 24,
  // then the chain field 16 bytes before each header's end. The limit of 40 ends the walk if a
  // faulty chain runs in a circle.
  for (std::uint32_t at = Field(image, 20, 24 + 4 * static_cast<int>(writer.HashSlot("n0")));
       at != 0 && chain.size() < 40; at = Field(image, at, -16))
    chain.push_back(at);
  // Blocks 2 and 3 were added last and still come first, so a new header has to be inserted by
  // block number and not put at an end of the chain.
  std::vector<std::uint32_t> expected = {2, 3};
  for (std::uint32_t block = 22; block < 40; ++block) expected.push_back(block);
  EXPECT_EQ(chain, expected);
}

// The blocks as they are taken: after the root and its bitmap, on from there, wrapping
// round past the boot blocks; a file takes its header, data blocks, then an extension block
// before each further run of 72.
TEST(AmigaImageWriter, TakesBlocksInOrder) {
  AmigaVolumeOptions options;
  options.block_count = 40;
  AmigaVolumeWriter small(options);
  EXPECT_EQ(small.AddFile("a", 3 * 512), 22u);
  EXPECT_EQ(small.DataBlocks("a"), (std::vector<std::uint32_t>{23, 24, 25}));
  EXPECT_EQ(small.AddDir("d"), 26u);
  // The header takes 27 and the 15 data blocks take 28 to 39, then 2, 3 and 4, so this file lies
  // across the wrap.
  EXPECT_EQ(small.AddFile("d/b", 15 * 512), 27u);
  EXPECT_EQ(small.DataBlocks("d/b").back(), 4u);
  // The terms are the boot blocks, root and bitmap, "a" with its three data blocks, the directory
  // "d", and "d/b" with its fifteen.
  EXPECT_EQ(small.BlocksUsed(), 2u + 2 + 4 + 1 + 16);
  // A file that does not fit is refused as a whole. The next file still finds all 15 blocks free,
  // and takes 5 to 19.
  EXPECT_EQ(small.AddFile("full", 15 * 512), 0u);  // 15 blocks are left, it needs 16
  EXPECT_EQ(small.HeaderBlock("full"), 0u);
  EXPECT_EQ(small.AddFile("fits", 14 * 512), 5u);
  EXPECT_EQ(small.AddDir("more"), 0u);
  EXPECT_EQ(small.BlocksUsed(), 40u);

  AmigaVolumeWriter floppy(AmigaVolumeOptions{});
  // 73 data blocks are one more than a header's table holds, the smallest file that needs an
  // extension block. Data lies in 883 to 954, the extension in 955 and the last data block in 956.
  const std::uint32_t header = floppy.AddFile("f", 73 * 512);
  ASSERT_EQ(header, 882u);
  const std::vector<std::uint32_t> extensions = floppy.ExtensionBlocks("f");
  ASSERT_EQ(extensions, std::vector<std::uint32_t>{header + 73});
  const std::vector<std::uint32_t> data = floppy.DataBlocks("f");
  ASSERT_EQ(data.size(), 73u);
  EXPECT_EQ(data[71], header + 72);
  EXPECT_EQ(data[72], header + 74);
  const std::string& image = floppy.Bytes();
  // Counts the pointers held in this block, not those of the whole file, so it stays at 72
  // although the file has 73 data blocks.
  EXPECT_EQ(Field(image, header, 8), 72u);          // high_seq
  EXPECT_EQ(Field(image, header, 16), data[0]);     // first_data
  // The table is filled backwards: of 72 longs starting at byte 24, the first data block has the
  // last one, at 24 + 4 * 71 = 308 = 0x134, and the seventy-second has the one at 0x18.
  EXPECT_EQ(Field(image, header, 0x134), data[0]);  // the table, from its end
  EXPECT_EQ(Field(image, header, 0x18), data[71]);
  EXPECT_EQ(Field(image, header, -188), 73u * 512);                     // byte_size
  EXPECT_EQ(Field(image, header, -8), extensions[0]);                   // extension
  EXPECT_EQ(Field(image, header, -4), static_cast<std::uint32_t>(-3));  // ST_FILE
  const std::uint32_t list = extensions[0];
  EXPECT_EQ(Field(image, list, 0), 16u);  // T_LIST
  // A block carries its own number here, for an extension as for a header.
  EXPECT_EQ(Field(image, list, 4), list);
  EXPECT_EQ(Field(image, list, 8), 1u);
  // The extension's table runs backwards too, so its single pointer is at the same place as the
  // header's first.
  EXPECT_EQ(Field(image, list, 0x134), data[72]);
  EXPECT_EQ(Field(image, list, -12), header);  // parent
  EXPECT_EQ(Field(image, list, -8), 0u);
  EXPECT_EQ(Field(image, list, -4), static_cast<std::uint32_t>(-3));
  EXPECT_TRUE(BlockSumsToZero(image, header));
  EXPECT_TRUE(BlockSumsToZero(image, list));
}

TEST(AmigaImageWriter, DataBlocks) {
  AmigaVolumeWriter ofs(Floppy(false));
  const std::uint32_t header = ofs.AddFile("f", 1000);
  const std::string pattern = PatternBytes("f", 1000);
  const std::vector<std::uint32_t> data = ofs.DataBlocks("f");
  ASSERT_EQ(data.size(), 3u);
  // An OFS data block gives up 24 of its 512 bytes to a header, so 1000 bytes split into 488 + 488
  // + 24.
  const std::uint32_t sizes[] = {488, 488, 24};
  for (std::uint32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const std::string& image = ofs.Bytes();
    EXPECT_EQ(Field(image, data[i], 0), 8u);  // T_DATA
    EXPECT_EQ(Field(image, data[i], 4), header);
    EXPECT_EQ(Field(image, data[i], 8), i + 1);  // seq_num
    EXPECT_EQ(Field(image, data[i], 12), sizes[i]);
    // Each block points to the next one of the file, and the last holds 0.
    EXPECT_EQ(Field(image, data[i], 16), i < 2 ? data[i + 1] : 0u);
    // Shows both that the payload starts after the 24-byte header and that block i carries the
    // file's bytes from 488 * i on.
    EXPECT_EQ(image.substr(data[i] * 512 + 24, sizes[i]), pattern.substr(488 * i, sizes[i]));
    EXPECT_TRUE(BlockSumsToZero(image, data[i]));
  }
  AmigaVolumeWriter ffs(Floppy(true));
  ffs.AddFile("f", 1000);
  ASSERT_EQ(ffs.DataBlocks("f").size(), 2u);
  const std::uint32_t second = ffs.DataBlocks("f")[1];
  // An FFS data block is all payload, so the second starts at byte 512 of the file and holds the
  // remaining 488 bytes from its very first byte.
  EXPECT_EQ(ffs.Bytes().substr(second * 512, 488), pattern.substr(512, 488));
  EXPECT_FALSE(ffs.BreakChecksum(second));  // an FFS data block has none
}

TEST(AmigaImageWriter, Links) {
  AmigaVolumeWriter writer(Floppy(true));
  // Adding "d/f" creates the directory "d" on the way, and HeaderBlock finds it afterwards.
  const std::uint32_t file = writer.AddFile("d/f", 10);
  const std::uint32_t dir = writer.HeaderBlock("d");
  const std::uint32_t first = writer.AddHardLink("l1", "d/f");
  // The target is written in the other case on purpose: a link finds its target by the volume's
  // rules for names.
  const std::uint32_t second = writer.AddHardLink("l2", "D/F");
  const std::uint32_t dir_link = writer.AddHardLink("d/up", "d");
  const std::uint32_t soft = writer.AddSoftLink("s", "Test:d/f");
  const std::string& image = writer.Bytes();
  // A hard link names its target in real_entry. All links to one target form a list through
  // next_link that starts at the target itself: the file points to the second link, that one to
  // the first, and the first holds 0. A soft link takes no part in this, since it stores only a
  // path.
  const struct {
    std::uint32_t block, type, real_entry, next_link, parent;
  } cases[] = {
      {first, static_cast<std::uint32_t>(-4), file, 0, 880},
      {second, static_cast<std::uint32_t>(-4), file, first, 880},  // the newest link first
      {dir_link, 4, dir, 0, dir},
      {file, static_cast<std::uint32_t>(-3), 0, second, dir},
      {dir, 2, 0, dir_link, 880},
      {soft, 3, 0, 0, 880},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.block);
    EXPECT_EQ(Field(image, c.block, -4), c.type);
    EXPECT_EQ(Field(image, c.block, -44), c.real_entry);
    EXPECT_EQ(Field(image, c.block, -40), c.next_link);
    EXPECT_EQ(Field(image, c.block, -12), c.parent);
    EXPECT_EQ(Field(image, c.block, 4), c.block);
    EXPECT_TRUE(BlockSumsToZero(image, c.block));
  }
  // The soft link's path is stored as text from byte 24 on, volume name included, and ends with a
  // zero byte. The length of 9 brings that zero into the comparison.
  EXPECT_EQ(image.substr(soft * 512 + 24, 9), std::string("Test:d/f\0", 9));
  EXPECT_EQ(BlockName(image, dir_link), "up");
}

TEST(AmigaImageWriter, RefusesWhatCannotBePlaced) {
  const struct {
    const char* what;
    bool international;
    // Each case returns what the add returned, a block number or 0 for a refusal.
    std::function<std::uint32_t(AmigaVolumeWriter&)> add;
  } cases[] = {
      {"a colon", false, [](auto& w) { return w.AddFile("a:b", 1); }},
      {"no name", false, [](auto& w) { return w.AddDir(""); }},
      {"an empty name on the way", false, [](auto& w) { return w.AddDir("a//b"); }},
      {"31 bytes", false, [](auto& w) { return w.AddFile(std::string(31, 'n'), 1); }},
      {"a name taken in another case", false, [](auto& w) { return w.AddDir("FILE"); }},
      {"a Latin-1 name taken", true, [](auto& w) { return w.AddDir("\xc9t\xc9"); }},
      {"a file as parent", false, [](auto& w) { return w.AddFile("file/x", 1); }},
      {"a link as parent", false, [](auto& w) { return w.AddFile("dlink/x", 1); }},
      {"a link to nothing", false, [](auto& w) { return w.AddHardLink("l", "none"); }},
      {"a link to the root", false, [](auto& w) { return w.AddHardLink("l", ""); }},
      {"a link to a soft link", false, [](auto& w) { return w.AddHardLink("l", "soft"); }},
      {"a soft link too long", false,
       [](auto& w) { return w.AddSoftLink("s", std::string(288, 't')); }},
      {"an add after damage", false,
       [](auto& w) {
         // The cut lies at 1048576 bytes, beyond the 901120 of the volume, so no byte is lost.
         // Even so the call counts as damage, and later adds are refused.
         w.Cut(1u << 20);
         return w.AddDir("late");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AmigaVolumeWriter writer(Floppy(true, c.international));
    // The same four entries stand in each case: a plain file, a directory with a Latin-1 name, a
    // hard link to it and a soft link. The cases collide with them or use them as parent or
    // target.
    ASSERT_NE(writer.AddFile("file", 1), 0u);
    ASSERT_NE(writer.AddDir("\xe9t\xe9"), 0u);
    ASSERT_NE(writer.AddHardLink("dlink", "\xe9t\xe9"), 0u);
    ASSERT_NE(writer.AddSoftLink("soft", "file"), 0u);
    const std::uint32_t used = writer.BlocksUsed();
    // A copy to compare with, taken before the add. Together with the count of used blocks it
    // shows that a refusal leaves no trace: "a//b" must not leave the directory "a" behind.
    const std::string before = writer.Bytes();
    EXPECT_EQ(c.add(writer), 0u);
    EXPECT_EQ(writer.BlocksUsed(), used);
    EXPECT_EQ(writer.Bytes(), before);
  }
  AmigaVolumeWriter plain(Floppy(true));
  ASSERT_NE(plain.AddDir("\xe9t\xe9"), 0u);
  EXPECT_NE(plain.AddDir("\xc9t\xc9"), 0u);  // a different name outside international mode
  // The path and its closing zero share the 288 bytes that a hash table of 72 longs would take.
  // 287 characters just fit, and the 288 tried above do not.
  EXPECT_NE(plain.AddSoftLink("s", std::string(287, 't')), 0u);
}

// Every block placed is marked used in the bitmap, every other block of the volume free,
// and the bits past the volume's end are clear.
TEST(AmigaImageWriter, Bitmap) {
  // A bitmap block of 512 bytes covers 127 * 32 = 4064 blocks. 110000 blocks less the two reserved
  // ones need 28 of them, and the root has room for 25 pointers, so the last case is the one with
  // an extension block.
  const struct {
    std::uint32_t block_count, block_bytes, bitmaps, extensions;
  } cases[] = {
      {40, 512, 1, 0},
      {1760, 512, 1, 0},
      {3000, 1024, 1, 0},
      {110000, 512, 28, 1},  // 25 bitmap blocks in the root, 3 in an extension block
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.block_count);
    AmigaVolumeOptions options;
    options.block_count = c.block_count;
    options.block_bytes = c.block_bytes;
    AmigaVolumeWriter writer(options);
    ASSERT_NE(writer.AddFile("d/f", 5000), 0u);
    std::set<std::uint32_t> placed = {writer.RootBlock(), writer.HeaderBlock("d"),
                                      writer.HeaderBlock("d/f")};
    for (auto block : writer.DataBlocks("d/f")) placed.insert(block);
    for (auto block : writer.BitmapBlocks()) placed.insert(block);
    for (auto block : writer.BitmapExtensionBlocks()) placed.insert(block);
    ASSERT_EQ(writer.BitmapBlocks().size(), c.bitmaps);
    ASSERT_EQ(writer.BitmapExtensionBlocks().size(), c.extensions);
    // The set holds the blocks the writer names; the two reserved boot blocks are added because
    // they count as used but have no bit in the bitmap. A block given out twice would make the set
    // too small.
    EXPECT_EQ(writer.BlocksUsed(), placed.size() + 2);
    const std::string& image = writer.Bytes();
    // The first long of a bitmap block is its checksum and describes no blocks.
    const std::uint32_t bits_per_block = (c.block_bytes / 4 - 1) * 32;
    // Wrong bits are counted and checked once at the end, since a separate check for each of more
    // than 100000 bits could bury the log in failures.
    std::uint32_t wrong = 0;
    for (std::uint32_t i = 0; i < c.bitmaps * bits_per_block; ++i) {
      const std::uint32_t bitmap = writer.BitmapBlocks()[i / bits_per_block];
      // Bit 33, for example, lies in the second word after the checksum, at byte 8, as bit 1
      // counted from the lowest, and stands for block 35, since the first bit describes block 2.
      const std::uint32_t word =
          Field(image, bitmap, 4 + (i % bits_per_block) / 32 * 4, c.block_bytes);
      const bool free = (word >> (i % 32)) & 1;
      const std::uint32_t block = i + 2;
      // A set bit means free. Adds 1 when the bit disagrees with the placed blocks; for a bit past
      // the volume's end the right side is false, so that bit has to be clear.
      wrong += free != (block < c.block_count && placed.count(block) == 0);
    }
    EXPECT_EQ(wrong, 0u);
    for (auto bitmap : writer.BitmapBlocks())
      EXPECT_TRUE(BlockSumsToZero(image, bitmap, c.block_bytes));
    const std::uint32_t root = writer.RootBlock();
    // The root's pointers fill the 25 longs from 196 bytes before its end, which places the
    // pointer to the extension right after them, at -196 + 100 = -96.
    for (std::uint32_t i = 0; i < 25 && i < c.bitmaps; ++i)
      EXPECT_EQ(Field(image, root, -196 + 4 * static_cast<int>(i), c.block_bytes),
                writer.BitmapBlocks()[i]);
    if (c.extensions == 1) {
      const std::uint32_t extension = writer.BitmapExtensionBlocks()[0];
      EXPECT_EQ(Field(image, root, -96, c.block_bytes), extension);  // bm_ext
      for (std::uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(Field(image, extension, 4 * static_cast<int>(i), c.block_bytes),
                  writer.BitmapBlocks()[25 + i]);
      // The entry after the last pointer is 0, so a reader can tell where the list stops.
      EXPECT_EQ(Field(image, extension, 12, c.block_bytes), 0u);
    }
  }
}

// Each field lands where the format has it, whatever the block size, and the checksum
// stays right so that only the value is wrong.
TEST(AmigaImageWriter, SetsFieldsWhereTheFormatHasThem) {
  const struct {
    AmigaField field;
    int offset;  // negative: from the block's end
  } cases[] = {
      {AmigaField::Type, 0},           {AmigaField::HeaderKey, 4},   {AmigaField::HighSeq, 8},
      {AmigaField::DataSize, 12},      {AmigaField::FirstData, 16},  {AmigaField::Protection, -192},
      {AmigaField::ByteSize, -188},    {AmigaField::RealEntry, -44}, {AmigaField::NextLink, -40},
      {AmigaField::HashChain, -16},    {AmigaField::Parent, -12},    {AmigaField::Extension, -8},
      {AmigaField::SecondaryType, -4},
  };
  // With two block sizes, a field counted from the block's end moves while one counted from its
  // start does not. A writer with fixed offsets for 512 bytes would fail in the second round.
  for (std::uint32_t block_bytes : {512u, 1024u}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(block_bytes) + " " + std::to_string(c.offset));
      AmigaVolumeOptions options;
      options.block_bytes = block_bytes;
      AmigaVolumeWriter writer(options);
      const std::uint32_t header = writer.AddFile("f", 100);
      ASSERT_TRUE(writer.SetField(header, c.field, 0x12345678));
      EXPECT_EQ(Field(writer.Bytes(), header, c.offset, block_bytes), 0x12345678u);
      EXPECT_TRUE(BlockSumsToZero(writer.Bytes(), header, block_bytes));
    }
  }
  AmigaVolumeWriter writer(Floppy(true));
  const std::uint32_t header = writer.AddFile("f", 100);
  // The slot is made to point at the root itself, and below a data pointer goes to block 5000 of a
  // 1760-block volume: the setters accept values no sound volume has, because making such images
  // is what they are for.
  ASSERT_TRUE(writer.SetHashSlot(880, 5, 880));
  EXPECT_EQ(Field(writer.Bytes(), 880, 24 + 4 * 5), 880u);
  ASSERT_TRUE(writer.SetDataBlockPointer(header, 0, 5000));
  EXPECT_EQ(Field(writer.Bytes(), header, 0x134), 5000u);
  EXPECT_TRUE(BlockSumsToZero(writer.Bytes(), 880));
  EXPECT_TRUE(BlockSumsToZero(writer.Bytes(), header));
  // Places that do not exist are refused: slots run from 0 to 71, blocks from 0 to 1759, and a
  // bitmap block has no header fields.
  EXPECT_FALSE(writer.SetHashSlot(880, 72, 1));
  EXPECT_FALSE(writer.SetField(1760, AmigaField::Type, 1));
  EXPECT_FALSE(writer.SetField(writer.BitmapBlocks()[0], AmigaField::Type, 1));
  EXPECT_FALSE(writer.BreakChecksum(1000));  // a free block
}

// A long-name header holds name and comment in the 112 bytes at its end less 184, its date
// at its end less 60 and its comment block at its end less 72; the root keeps its classic
// name and date.
TEST(AmigaImageWriter, LongNames) {
  for (bool fast : {false, true}) {
    AmigaVolumeOptions options = Floppy(fast);
    options.long_names = true;
    AmigaVolumeWriter writer(options);
    // Long names have types of their own, 6 for OFS and 7 for FFS, and the boot block must carry
    // the same type the writer reports.
    EXPECT_EQ(writer.DosType(), fast ? DosTypeOf("DOS\7") : DosTypeOf("DOS\6"));
    EXPECT_EQ(Long(writer.Bytes(), 0), writer.DosType());
    // 107 bytes is the longest name and 79 the longest comment accepted; one byte more of either
    // is refused below.
    const std::string longest(107, 'L');
    const std::string comment(79, 'c');
    const std::uint32_t near = writer.AddFile("near", 1);
    const std::uint32_t far = writer.AddFile(longest, 1);
    EXPECT_EQ(writer.AddFile(std::string(108, 'L'), 1), 0u);
    ASSERT_TRUE(writer.SetDate("near", AmigaDate{100, 200, 300}));
    ASSERT_TRUE(writer.SetComment("near", "hi"));
    ASSERT_TRUE(writer.SetComment(longest, comment));
    EXPECT_FALSE(writer.SetComment(longest, comment + "c"));
    const std::string& image = writer.Bytes();
    const std::uint64_t area = std::uint64_t{near} * 512 + 512 - 184;
    // The comment follows directly on the name, each with a length byte before it, so where the
    // comment starts depends on the name's length: 1 + 4 + 1 + 2 = 8 bytes here.
    EXPECT_EQ(image.substr(area, 8), std::string("\x04near\x02hi", 8));
    EXPECT_EQ(Field(image, near, -60), 100u);
    EXPECT_EQ(Field(image, near, -56), 200u);
    EXPECT_EQ(Field(image, near, -52), 300u);
    // Name and comment fit together in the header, so there is no comment block and its pointer is
    // 0.
    EXPECT_EQ(Field(image, near, -72), 0u);
    EXPECT_EQ(writer.CommentBlock("near"), 0u);
    // 107 and 79 bytes do not fit in 112 together: the comment has a block of its own.
    const std::uint32_t block = writer.CommentBlock(longest);
    ASSERT_NE(block, 0u);
    EXPECT_EQ(static_cast<unsigned char>(image[far * 512 + 512 - 184]), 107u);
    // The byte after the name, at 1 + 107 = 108, is the comment's length. It is zero when the
    // comment has moved out, so a reader has to follow the pointer.
    EXPECT_EQ(image[far * 512 + 512 - 184 + 108], '\0');
    EXPECT_EQ(Field(image, far, -72), block);
    EXPECT_EQ(Field(image, block, 0), 64u);
    EXPECT_EQ(Field(image, block, 4), block);
    // The comment block points back to the header it belongs to, so each of the two can be checked
    // against the other.
    EXPECT_EQ(Field(image, block, 8), far);
    // The text begins at byte 24 with its length byte, which makes 1 + 79 = 80 bytes.
    EXPECT_EQ(image.substr(block * 512 + 24, 80), static_cast<char>(79) + comment);
    EXPECT_TRUE(BlockSumsToZero(image, block));
    EXPECT_TRUE(BlockSumsToZero(image, far));
    EXPECT_EQ(BlockName(image, writer.RootBlock()), options.volume_name);
    EXPECT_TRUE(writer.BreakChecksum(block));
    EXPECT_FALSE(BlockSumsToZero(writer.Bytes(), block));
  }
}

TEST(AmigaImageWriter, BreaksChecksums) {
  // OFS again, because the data block in the list needs a checksum. 1000 bytes make three data
  // blocks, so index 2 is the last.
  AmigaVolumeWriter writer(Floppy(false));
  writer.AddFile("f", 1000);
  const std::uint32_t blocks[] = {writer.HeaderBlock("f"), writer.DataBlocks("f")[2],
                                  writer.RootBlock()};
  for (std::uint32_t block : blocks) {
    ASSERT_TRUE(writer.BreakChecksum(block));
    EXPECT_FALSE(BlockSumsToZero(writer.Bytes(), block)) << block;
  }
  // A bitmap block keeps its checksum in another place than the headers do, so it is checked as
  // well.
  ASSERT_TRUE(writer.BreakChecksum(writer.BitmapBlocks()[0]));
  EXPECT_FALSE(BlockSumsToZero(writer.Bytes(), writer.BitmapBlocks()[0]));
}

TEST(AmigaImageWriter, Cut) {
  AmigaVolumeWriter writer(AmigaVolumeOptions{});
  // A length beyond the image changes nothing; the file is not padded up to it.
  writer.Cut(2000000);
  EXPECT_EQ(writer.Bytes().size(), 1760u * 512);
  // Leaves blocks 0 to 880 whole and 100 bytes of block 881. The root at 880 can still be damaged,
  // while a block with a missing part is refused.
  writer.Cut(881 * 512 + 100);
  EXPECT_EQ(writer.Bytes().size(), 881u * 512 + 100);
  EXPECT_TRUE(writer.BreakChecksum(880));
  EXPECT_FALSE(writer.BreakChecksum(881));  // partly cut off
}

TEST(AmigaImageWriter, PatternBytesShowAMisplacedBlock) {
  const std::string pattern = PatternBytes("a", 100000);
  EXPECT_NE(pattern.substr(0, 600), PatternBytes("b", 600));
  // Cuts the pattern at the payload sizes of OFS and FFS blocks. An insert fails when the same
  // piece came before, so success means that swapping two blocks of a file changes its contents
  // and a test will notice.
  std::set<std::string> pieces;
  for (std::size_t size : {488u, 512u, 1024u})
    for (std::size_t at = 0; at + size <= pattern.size(); at += size)
      EXPECT_TRUE(pieces.insert(pattern.substr(at, size)).second) << size << " " << at;
}

// --- Rigid Disk Block ---------------------------------------------------------------------

// A disk of 64 cylinders of 2 heads of 16 sectors (32 blocks a cylinder) with its RDSK in
// block 3: DH0 an FFS volume of 512-byte blocks on cylinders 2 to 20, DH1 an international
// OFS volume of 1024-byte blocks on cylinders 21 to 63.
struct TwoPartitions {
  // Builds the disk with both partitions and a file in each. The second partition's volume options
  // start as a copy of the first's, so the lines that follow show just what differs.
  TwoPartitions() : disk(Geometry()) {
    AmigaPartitionOptions dh0;
    dh0.low_cyl = 2;
    dh0.high_cyl = 20;
    AmigaVolumeOptions work;
    work.volume_name = "Work";
    AmigaVolumeWriter& first = disk.AddPartition(dh0, work);
    first.AddFile("w", 3000);
    AmigaPartitionOptions dh1;
    dh1.drive_name = "DH1";
    // Two sectors of 512 bytes to a block give this volume its 1024-byte blocks.
    dh1.sectors_per_block = 2;
    dh1.low_cyl = 21;
    dh1.high_cyl = 63;
    AmigaVolumeOptions data = work;
    data.fast_file_system = false;
    data.international = true;
    data.volume_name = "Data";
    disk.AddPartition(dh1, data).AddFile("d", 3000);
  }
  // Static because it is called while the disk member is still being constructed, before the
  // object has any other state.
  static AmigaDiskOptions Geometry() {
    AmigaDiskOptions options;
    options.heads = 2;
    options.sectors = 16;
    options.rdsk_block = 3;
    return options;
  }
  AmigaDiskWriter disk;
};

TEST(AmigaImageWriter, RigidDiskBlock) {
  TwoPartitions two;
  const std::string image = two.disk.Bytes();
  ASSERT_EQ(image.size(), 64u * 32 * 512);
  // The descriptor does not have to be at the very start of a disk; the blocks ahead of it stay
  // zero, so a reader has to search for it.
  EXPECT_EQ(image.substr(0, 3 * 512), std::string(3 * 512, '\0'));
  // The index counts longs, as the structure is laid out, so index 7 is byte 28 of block 3.
  const auto rdsk = [&](int index) { return Field(image, 3, 4 * index); };
  EXPECT_EQ(rdsk(0), DosTypeOf("RDSK"));
  EXPECT_EQ(rdsk(1), 64u);  // rdb_SummedLongs
  // The checksum covers the number of longs stored in the block, 64 of them or 256 bytes, and not
  // the whole sector.
  EXPECT_TRUE(SumsToZero(image, 3 * 512, 256));
  EXPECT_EQ(rdsk(4), 512u);          // rdb_BlockBytes
  EXPECT_EQ(rdsk(6), 0xFFFFFFFF);    // no bad block list
  EXPECT_EQ(rdsk(7), 4u);            // rdb_PartitionList
  EXPECT_EQ(rdsk(8), 0xFFFFFFFF);    // no file system headers
  EXPECT_EQ(rdsk(16), 64u);          // rdb_Cylinders
  EXPECT_EQ(rdsk(17), 16u);          // rdb_Sectors
  EXPECT_EQ(rdsk(18), 2u);           // rdb_Heads
  // The first two cylinders are kept for the descriptor and the partition blocks, 64 blocks from 0
  // to 63. The partitions begin at cylinder 2.
  EXPECT_EQ(rdsk(33), 2u * 32 - 1);  // rdb_RDBBlocksHi
  EXPECT_EQ(rdsk(34), 2u);           // rdb_LoCylinder
  EXPECT_EQ(rdsk(35), 63u);          // rdb_HiCylinder
  EXPECT_EQ(rdsk(36), 32u);          // rdb_CylBlocks

  // The root is counted in the volume's own blocks. DH0 has 19 * 32 = 608 blocks and its root at
  // 609 / 2 = 304. DH1 has 43 cylinders of 16 double-sized blocks, 688 in all, and its root at 689
  // / 2 = 344.
  const struct {
    std::uint32_t block, next;
    const char* name;
    std::uint32_t sectors_per_block, low, high;
    std::uint32_t dos_type;
    std::uint64_t first_byte;
    std::uint32_t block_bytes, root;
    const char* volume;
  } parts[] = {
      {4, 5, "DH0", 1, 2, 20, DosTypeOf("DOS\1"), 2 * 32 * 512, 512, (2 + 19 * 32 - 1) / 2, "Work"},
      {5, 0xFFFFFFFF, "DH1", 2, 21, 63, DosTypeOf("DOS\2"), 21 * 32 * 512, 1024,
       (2 + 43 * 16 - 1) / 2, "Data"},
  };
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& p = parts[i];
    SCOPED_TRACE(p.name);
    EXPECT_EQ(two.disk.PartBlock(i), p.block);
    const auto part = [&](int index) { return Field(image, p.block, 4 * index); };
    // The environment table starts at long 32 of the partition block, so its entry 9, the low
    // cylinder, is long 41.
    const auto environment = [&](int index) { return part(32 + index); };
    EXPECT_EQ(part(0), DosTypeOf("PART"));
    EXPECT_TRUE(SumsToZero(image, p.block * 512, 256));
    EXPECT_EQ(part(4), p.next);  // pb_Next
    // The drive name is stored with a length byte in front, not with a closing zero.
    EXPECT_EQ(image.substr(p.block * 512 + 36, 4), std::string("\3") + p.name);
    EXPECT_GE(environment(0), 16u);   // de_TableSize reaches de_DosType
    // Stays at 128 longs, a sector of 512 bytes, for both partitions; the larger blocks of DH1
    // show only in the sectors per block.
    EXPECT_EQ(environment(1), 128u);  // de_SizeBlock in longs
    EXPECT_EQ(environment(3), 2u);    // de_Surfaces
    EXPECT_EQ(environment(4), p.sectors_per_block);
    EXPECT_EQ(environment(5), 16u);  // de_BlocksPerTrack
    EXPECT_EQ(environment(6), 2u);   // de_Reserved
    EXPECT_EQ(environment(9), p.low);
    EXPECT_EQ(environment(10), p.high);
    EXPECT_EQ(environment(16), p.dos_type);
    EXPECT_EQ(two.disk.PartitionFirstByte(i), p.first_byte);
    EXPECT_EQ(Long(image, p.first_byte), p.dos_type);
    // Cut out from the partition's first byte on, because block numbers inside a volume count from
    // there and not from the start of the disk.
    const std::string volume = image.substr(p.first_byte);
    EXPECT_EQ(Long(volume, 8), p.root);
    EXPECT_EQ(BlockName(volume, p.root, p.block_bytes), p.volume);
    EXPECT_TRUE(BlockSumsToZero(volume, p.root, p.block_bytes));
  }
}

TEST(AmigaImageWriter, RigidDiskBlockDamage) {
  {
    TwoPartitions two;
    // Partitions are numbered from 0 in the order they were added, so this one is DH1 in block 5.
    // The two changes below go to DH0 in block 4, whose checksum must come out right again so that
    // only the values are wrong.
    two.disk.BreakPartChecksum(1);
    two.disk.SetPartNext(0, 4);  // a loop onto itself
    two.disk.SetEnvironment(0, 1, 3);
    const std::string image = two.disk.Bytes();
    EXPECT_TRUE(SumsToZero(image, 3 * 512, 256));
    EXPECT_TRUE(SumsToZero(image, 4 * 512, 256));
    EXPECT_EQ(Field(image, 4, 16), 4u);
    // Entry 1 of the environment is long 33 of the block, byte 132.
    EXPECT_EQ(Field(image, 4, 4 * 33), 3u);
    EXPECT_FALSE(SumsToZero(image, 5 * 512, 256));
  }
  {
    TwoPartitions two;
    two.disk.BreakRdskChecksum();
    EXPECT_FALSE(SumsToZero(two.disk.Bytes(), 3 * 512, 256));
  }
  // A partition past the disk's end is kept as far as the disk goes.
  AmigaDiskWriter disk(AmigaDiskOptions{});
  AmigaPartitionOptions past;
  // Cylinders 40 to 99 would need 36 more than the 64 the disk has. The volume is still built at
  // its full 60 * 32 blocks, and the partition block keeps the high cylinder of 99.
  past.low_cyl = 40;
  past.high_cyl = 99;
  AmigaVolumeWriter& volume = disk.AddPartition(past, AmigaVolumeOptions{});
  EXPECT_EQ(volume.Options().block_count, 60u * 32);
  const std::string image = disk.Bytes();
  ASSERT_EQ(image.size(), 64u * 32 * 512);
  EXPECT_EQ(Field(image, 1, 4 * (32 + 10)), 99u);
  // Of the volume's 60 cylinders, the first 24 fit on the disk and must be there unchanged. The
  // image does not grow beyond its geometry.
  EXPECT_EQ(image.substr(40 * 32 * 512), volume.Bytes().substr(0, 24 * 32 * 512));
  EXPECT_THROW(AmigaDiskWriter({64, 1, 32, 16}), std::invalid_argument);
}

TEST(AmigaImageWriter, WritesPlainAndPackedFiles) {
  brix_test::TempDir dir;
  AmigaVolumeWriter writer(AmigaVolumeOptions{});
  writer.AddFile("f", 70000);
  brix_test::WriteImageFile(dir / "plain.adf", writer.Bytes());
  EXPECT_EQ(brix_test::ReadFile(dir / "plain.adf"), writer.Bytes());
  brix_test::WriteImageFile(dir / "packed.adf", writer.Bytes(), true);
  const std::string packed = brix_test::ReadFile(dir / "packed.adf");
  // The two bytes that open a gzip file. The check is needed because gzread also passes plain
  // files through, so reading back alone would not show that anything was packed.
  EXPECT_EQ(packed.substr(0, 2), "\x1f\x8b");
  EXPECT_LT(packed.size(), writer.Bytes().size());
  gzFile in = gzopen((dir / "packed.adf").c_str(), "rb");
  ASSERT_NE(in, nullptr);
  // One byte more than expected, so an unpacked image that is too long shows up as a difference
  // instead of being cut to the right size.
  std::string unpacked(writer.Bytes().size() + 1, '\0');
  const int got = gzread(in, unpacked.data(), static_cast<unsigned>(unpacked.size()));
  gzclose(in);
  // gzread returns -1 on an error. Taking at least 0 turns that into an empty string, which fails
  // the comparison, and not into a huge size for resize.
  unpacked.resize(static_cast<std::size_t>(std::max(got, 0)));
  EXPECT_EQ(unpacked, writer.Bytes());
  // The directory does not exist, so the file cannot be opened. Plain and packed writing are both
  // tried, and each has to report the failure by throwing.
  EXPECT_THROW(brix_test::WriteImageFile(dir / "missing/x.adf", "x"), std::runtime_error);
  EXPECT_THROW(brix_test::WriteImageFile(dir / "missing/x.adf", "x", true), std::runtime_error);
}

}  // namespace
