// Long-name volumes (DOS\6 and DOS\7) made to order by the tests' writer, read back through
// the file system of an image as the scanner reads them: names of up to 107 bytes, comments
// after the name or in a comment block, dates where such a header keeps them, the figures of
// OFS and FFS, and damage to what only these volumes have.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/amiga/names.h"
#include "host/images/amiga_partitions.h"
#include "host/images/ffs/ffs_volume.h"
#include "host/images/image_fs.h"
#include "host/images/image_source.h"
#include "tests/support/amiga_image_writer.h"

namespace {

using brix_test::AmigaDate;
using brix_test::AmigaDiskOptions;
using brix_test::AmigaDiskWriter;
using brix_test::AmigaPartitionOptions;
using brix_test::AmigaVolumeOptions;
using brix_test::AmigaVolumeWriter;
using Handle = FileSystem::Handle;

const std::string LongestName(107, 'n');
const std::string LongComment(79, 'c');

// One volume of an image held in memory, served by its file system.
class LongNameImage {
 public:
  explicit LongNameImage(const std::string& bytes, std::size_t partition = 0)
      : source_(ImageSource::FromBytes(bytes)) {
    std::vector<AmigaPartition> partitions;
    std::string problem;
    EXPECT_TRUE(ReadAmigaPartitions(*source_, partitions, problem)) << problem;
    if (partition >= partitions.size()) return;
    volume_ = FfsVolume::Open(*source_, partitions[partition], problem);
    EXPECT_NE(volume_, nullptr) << problem;
    if (volume_ != nullptr) fs_ = std::make_unique<ImageFileSystem>(*volume_);
  }

  bool ok() const { return fs_ != nullptr; }
  FfsVolume& volume() { return *volume_; }
  ImageFileSystem& fs() { return *fs_; }

  // What Examine gives of path from the root; the test fails when it is not there.
  FileInfoBlock Examined(const std::string& path) {
    FileInfoBlock fib{};
    Handle handle = fs_->Locate(0, SplitComponents(path));
    EXPECT_NE(handle, 0) << path;
    if (handle == 0) return fib;
    EXPECT_TRUE(fs_->Examine(handle, &fib));
    fs_->Release(handle);
    return fib;
  }
  bool Exists(const std::string& path) {
    Handle handle = fs_->Locate(0, SplitComponents(path));
    if (handle != 0) fs_->Release(handle);
    return handle != 0;
  }
  // The names ExNext delivers of the directory at path, in order.
  std::vector<std::string> Names(const std::string& path) {
    std::vector<std::string> names;
    Handle dir = fs_->Locate(0, SplitComponents(path));
    FileInfoBlock fib{};
    if (dir == 0 || !fs_->Examine(dir, &fib)) return names;
    while (fs_->ExNext(dir, &fib) && names.size() < 1000) names.emplace_back(fib.fib_FileName);
    fs_->Release(dir);
    return names;
  }

 private:
  std::unique_ptr<ImageSource> source_;
  std::unique_ptr<FfsVolume> volume_;
  std::unique_ptr<ImageFileSystem> fs_;
};

AmigaVolumeOptions LongNames(bool fast) {
  AmigaVolumeOptions options;
  options.fast_file_system = fast;
  options.long_names = true;
  options.volume_name = "Long";
  return options;
}

// A volume with a name of every length that matters, comments that fit beside their name
// and one that does not, a date of its own, and links.
void Fill(AmigaVolumeWriter& writer) {
  EXPECT_NE(writer.AddDir("Projects"), 0u);
  EXPECT_NE(writer.AddFile("Projects/" + LongestName, 1000), 0u);
  EXPECT_NE(writer.AddFile("A name of exactly thirty bytes", 0), 0u);
  EXPECT_NE(writer.AddFile("A name of exactly thirty-one b.", 489), 0u);
  EXPECT_NE(writer.AddFile("short", 3), 0u);
  EXPECT_TRUE(writer.SetComment("short", "fits beside the name"));
  EXPECT_TRUE(writer.SetComment("Projects/" + LongestName, LongComment));
  EXPECT_TRUE(writer.SetComment("A name of exactly thirty-one b.", LongComment));
  EXPECT_TRUE(writer.SetDate("short", AmigaDate{17000, 600, 150}));
  EXPECT_NE(
      writer.AddHardLink("Hard link to the longest name of them all", "Projects/" + LongestName),
      0u);
  EXPECT_NE(writer.AddSoftLink("A soft link with a long name of its own", "Projects"), 0u);
}

TEST(FfsLongNames, ReadsNamesCommentsDatesAndSizesOfBothTypes) {
  for (bool fast : {false, true}) {
    SCOPED_TRACE(fast ? "DOS\\7" : "DOS\\6");
    AmigaVolumeWriter writer(LongNames(fast));
    Fill(writer);
    ASSERT_NE(writer.CommentBlock("Projects/" + LongestName), 0u);
    ASSERT_EQ(writer.CommentBlock("short"), 0u);
    LongNameImage image(writer.Bytes());
    ASSERT_TRUE(image.ok());
    EXPECT_EQ(image.volume().DosType(), fast ? 0x444F5307u : 0x444F5306u);
    EXPECT_TRUE(image.volume().HasLongNames());
    EXPECT_TRUE(image.volume().IsInternational());
    EXPECT_EQ(image.volume().VolumeName(), "Long");

    const std::uint32_t data_bytes = fast ? 512 : 488;
    const FileInfoBlock longest = image.Examined("Projects/" + LongestName);
    EXPECT_EQ(std::string(longest.fib_FileName), LongestName);
    EXPECT_EQ(longest.fib_Size, 1000);
    EXPECT_EQ(longest.fib_NumBlocks, static_cast<LONG>((1000 + data_bytes - 1) / data_bytes));
    EXPECT_EQ(std::string(longest.fib_Comment), LongComment);  // from its comment block

    const FileInfoBlock odd = image.Examined("A name of exactly thirty-one b.");
    EXPECT_EQ(odd.fib_Size, 489);
    EXPECT_EQ(odd.fib_NumBlocks, fast ? 1 : 2);
    EXPECT_EQ(std::string(odd.fib_Comment), LongComment);

    const FileInfoBlock little = image.Examined("short");
    EXPECT_EQ(std::string(little.fib_Comment), "fits beside the name");
    EXPECT_EQ(little.fib_Date.ds_Days, 17000);
    EXPECT_EQ(little.fib_Date.ds_Minute, 600);
    EXPECT_EQ(little.fib_Date.ds_Tick, 150);
    EXPECT_EQ(image.Examined("Projects").fib_Date.ds_Days, AmigaDate{}.days);

    // The hard link is one entry of its own; a name typed through it reaches its object.
    const FileInfoBlock hard = image.Examined("Hard link to the longest name of them all");
    EXPECT_EQ(hard.fib_DiskKey, longest.fib_DiskKey);
    std::string target;
    VolumeEntry root, soft;
    ASSERT_TRUE(image.volume().Root(root));
    ASSERT_TRUE(image.volume().FindEntry(root, "A soft link with a long name of its own", soft));
    EXPECT_TRUE(image.volume().ReadSoftLink(soft, target));
    EXPECT_EQ(target, "Projects");

    const VolumeFigures figures = image.volume().Figures();
    EXPECT_EQ(figures.bytes_per_block, data_bytes);
    EXPECT_EQ(figures.blocks, 1758u);
    EXPECT_EQ(figures.blocks_used, writer.BlocksUsed() - 2);
    EXPECT_EQ(figures.disk_type, writer.DosType());
  }
}

// Names compare as the international FFS compares them, over all their bytes, and a name
// past 107 bytes is none.
TEST(FfsLongNames, FindsNamesWithoutCaseOverTheirWholeLength) {
  AmigaVolumeWriter writer(LongNames(true));
  const std::string stored = std::string(100, 'a') + "\xE9t\xE9 end";
  ASSERT_NE(writer.AddFile(stored, 10), 0u);
  ASSERT_EQ(writer.AddFile(std::string(108, 'x'), 1), 0u);  // the writer refuses it too
  // Names alike in their first 30 bytes are different names.
  ASSERT_NE(writer.AddFile(std::string(30, 'b') + "one", 1), 0u);
  ASSERT_NE(writer.AddFile(std::string(30, 'b') + "two", 1), 0u);
  LongNameImage image(writer.Bytes());
  ASSERT_TRUE(image.ok());
  const struct {
    std::string asked;
    bool found;
  } cases[] = {
      {stored, true},
      {std::string(100, 'A') + "\xC9T\xC9 END", true},
      {std::string(100, 'a') + "\xE9t\xE9 en", false},
      {stored + "x", false},
      {std::string(108, 'a'), false},
      {std::string(30, 'B') + "TWO", true},
  };
  for (const auto& c : cases) EXPECT_EQ(image.Exists(c.asked), c.found) << c.asked;
  EXPECT_EQ(image.Examined(std::string(30, 'b') + "one").fib_Size, 1);
  EXPECT_EQ(image.Names("").size(), 3u);
}

// A long-name volume in a partition of a Rigid Disk Block table, with blocks of 2048 bytes.
TEST(FfsLongNames, ReadsAVolumeInAPartitionTable) {
  AmigaDiskWriter disk(AmigaDiskOptions{});
  AmigaPartitionOptions partition;
  partition.sectors_per_block = 4;
  AmigaVolumeWriter& writer = disk.AddPartition(partition, LongNames(true));
  ASSERT_NE(writer.AddFile("Docs/" + LongestName, 5000), 0u);
  ASSERT_TRUE(writer.SetComment("Docs/" + LongestName, LongComment));
  LongNameImage image(disk.Bytes());
  ASSERT_TRUE(image.ok());
  const FileInfoBlock file = image.Examined("docs/" + LongestName);
  EXPECT_EQ(file.fib_Size, 5000);
  EXPECT_EQ(file.fib_NumBlocks, 3);
  EXPECT_EQ(std::string(file.fib_Comment), LongComment);
  EXPECT_EQ(image.volume().Figures().bytes_per_block, 2048u);
}

// Damage to a comment block costs the comment only; damage to a long name costs its object.
TEST(FfsLongNames, DamageToACommentOrANameEndsCleanly) {
  const std::string file = "Projects/" + LongestName;
  const struct {
    const char* what;
    std::function<void(AmigaVolumeWriter&)> damage;
    bool listed;
    std::string comment;
  } cases[] = {
      {"sound", [](AmigaVolumeWriter&) {}, true, LongComment},
      {"comment block checksum",
       [&](AmigaVolumeWriter& w) { w.BreakChecksum(w.CommentBlock(file)); }, true, ""},
      {"comment block of another header",
       [&](AmigaVolumeWriter& w) {
         w.SetField(w.CommentBlock(file), brix_test::AmigaField::HighSeq, w.HeaderBlock(""));
       },
       true, ""},
      {"comment block of another type",
       [&](AmigaVolumeWriter& w) {
         w.SetField(w.CommentBlock(file), brix_test::AmigaField::Type, 8);
       },
       true, ""},
      {"header checksum", [&](AmigaVolumeWriter& w) { w.BreakChecksum(w.HeaderBlock(file)); },
       false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AmigaVolumeWriter writer(LongNames(true));
    Fill(writer);
    c.damage(writer);
    LongNameImage image(writer.Bytes());
    ASSERT_TRUE(image.ok());
    const std::vector<std::string> names = image.Names("Projects");
    EXPECT_EQ(names.size(), c.listed ? 1u : 0u);
    if (c.listed) {
      EXPECT_EQ(std::string(image.Examined(file).fib_Comment), c.comment);
    }
  }
}

// The name area's length byte is checked against the longest name: past it, or a name that
// holds a "/", the header is no entry.
TEST(FfsLongNames, AHeaderWithAnImpossibleNameIsNoEntry) {
  for (const int length : {0, 108, 255}) {
    SCOPED_TRACE(length);
    AmigaVolumeWriter writer(LongNames(true));
    const std::uint32_t key = writer.AddFile("victim", 10);
    ASSERT_NE(writer.AddFile("bystander", 10), 0u);
    std::string bytes = writer.Bytes();
    bytes[key * 512 + 512 - 184] = static_cast<char>(length);
    std::uint32_t sum = 0;
    bytes.replace(key * 512 + 20, 4, 4, '\0');
    for (int i = 0; i < 128; ++i) {
      std::uint32_t value = 0;
      for (int b = 0; b < 4; ++b)
        value = value << 8 | static_cast<unsigned char>(bytes[key * 512 + 4 * i + b]);
      sum += value;
    }
    for (int b = 0; b < 4; ++b)
      bytes[key * 512 + 20 + b] = static_cast<char>((0u - sum) >> (24 - 8 * b));
    LongNameImage image(bytes);
    ASSERT_TRUE(image.ok());
    EXPECT_EQ(image.Names(""), std::vector<std::string>{"bystander"});
  }
}

}  // namespace
