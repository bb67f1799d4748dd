// The file system of an image volume over images made to order by the tests' writer, and
// over real images where the fixtures are there: names, links, Examine, the order of
// ExNext, Parent, Info and what a read-only volume refuses.
#include "host/images/image_fs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/amiga/names.h"
#include "host/images/amiga_partitions.h"
#include "host/images/ffs/ffs_volume.h"
#include "host/images/image_source.h"
#include "tests/support/amiga_image_writer.h"
#include "tests/support/test_support.h"

namespace {

using brix_test::AmigaDate;
using brix_test::AmigaDiskOptions;
using brix_test::AmigaDiskWriter;
using brix_test::AmigaField;
using brix_test::AmigaPartitionOptions;
using brix_test::AmigaVolumeOptions;
using brix_test::AmigaVolumeWriter;
using Handle = FileSystem::Handle;

// One volume of an image held in memory, served by its file system.
class MountedImage {
 public:
  // Mounts the first partition of bytes; the test fails when it cannot be read.
  explicit MountedImage(std::string bytes) : source_(ImageSource::FromBytes(std::move(bytes))) {
    std::vector<AmigaPartition> partitions;
    std::string problem;
    EXPECT_TRUE(ReadAmigaPartitions(*source_, partitions, problem)) << problem;
    if (partitions.empty()) return;
    volume_ = FfsVolume::Open(*source_, partitions.front(), problem);
    EXPECT_NE(volume_, nullptr) << problem;
    if (volume_ != nullptr) fs_ = std::make_unique<ImageFileSystem>(*volume_);
  }

  bool ok() const { return fs_ != nullptr; }
  ImageFileSystem& fs() { return *fs_; }

  // A lock on path from the root (from the directory from when given), or 0.
  Handle Locate(const std::string& path, Handle from = 0) {
    return fs_->Locate(from, SplitComponents(path));
  }
  // The header block of what handle names; 0 for no handle.
  std::uint32_t KeyOf(Handle handle) {
    return handle == 0 ? 0 : static_cast<std::uint32_t>(fs_->KeyOf(handle).low);
  }
  std::uint32_t KeyAt(const std::string& path) {
    Handle handle = Locate(path);
    std::uint32_t key = KeyOf(handle);
    if (handle != 0) fs_->Release(handle);
    return key;
  }
  FileInfoBlock Examined(Handle handle) {
    FileInfoBlock fib{};
    EXPECT_TRUE(fs_->Examine(handle, &fib));
    return fib;
  }

 private:
  std::unique_ptr<ImageSource> source_;
  std::unique_ptr<FfsVolume> volume_;
  std::unique_ptr<ImageFileSystem> fs_;
};

AmigaVolumeOptions Floppy(bool fast, bool international = false) {
  AmigaVolumeOptions options;
  options.fast_file_system = fast;
  options.international = international;
  options.volume_name = "Work";
  return options;
}

// An image of one volume of block_bytes bytes a block; past 512 it lies in a partition of
// cylinders 2 to 31 of a Rigid Disk Block disk of 32 sectors a cylinder, as an image without
// one is read in blocks of 512.
class SizedVolume {
 public:
  SizedVolume(const AmigaVolumeOptions& options, std::uint32_t block_bytes) {
    if (block_bytes == 512) {
      own_ = std::make_unique<AmigaVolumeWriter>(options);
      writer_ = own_.get();
      return;
    }
    disk_ = std::make_unique<AmigaDiskWriter>(AmigaDiskOptions{});
    AmigaPartitionOptions partition;
    partition.sectors_per_block = block_bytes / 512;
    writer_ = &disk_->AddPartition(partition, options);
  }
  AmigaVolumeWriter& writer() { return *writer_; }
  std::string Bytes() const { return disk_ != nullptr ? disk_->Bytes() : own_->Bytes(); }

 private:
  std::unique_ptr<AmigaDiskWriter> disk_;
  std::unique_ptr<AmigaVolumeWriter> own_;
  AmigaVolumeWriter* writer_ = nullptr;
};

struct Listed {
  std::string name;
  LONG type;
  bool operator==(const Listed&) const = default;
};

void PrintTo(const Listed& entry, std::ostream* out) {
  *out << entry.name << " " << entry.type;
}

// What ExNext delivers of the directory dir from its Examine on, in order.
std::vector<Listed> Listing(ImageFileSystem& fs, Handle dir) {
  std::vector<Listed> listed;
  FileInfoBlock fib{};
  EXPECT_TRUE(fs.Examine(dir, &fib));
  while (fs.ExNext(dir, &fib) && listed.size() < 1000)
    listed.push_back({fib.fib_FileName, fib.fib_DirEntryType});
  return listed;
}

// --- Locate ----------------------------------------------------------------------------

TEST(ImageFileSystemLocate, MatchesNamesAsTheVolumeFoldsThem) {
  const struct {
    bool international;
    const char* stored;
    const char* asked;
    bool found;
  } cases[] = {
      {false, "ReadMe.txt", "README.TXT", true},
      {false, "ReadMe.txt", "readme.txt", true},
      {true, "ReadMe.txt", "rEADmE.TXT", true},
      {false, "ReadMe.txt", "ReadMe.tx", false},
      // Latin-1 letters fold only in international mode.
      {false, "\xc4rger", "\xe4rger", false},
      {true, "\xc4rger", "\xe4rger", true},
      // Both spellings lie in slot 47 without international mode, where only the
      // comparison of the names tells them apart.
      {false, "\xc0\xc0\xc0", "\xe0\xe0\xe0", false},
      {true, "\xc0\xc0\xc0", "\xe0\xe0\xe0", true},
      {true,
       "fran\xe7"
       "ais",
       "FRAN\xc7"
       "AIS",
       true},
      {true, "\xde\xfe", "\xfe\xde", true},
      // The multiplication and division signs sit where a letter pair would, and are none.
      {true, "a\xd7", "a\xf7", false},
      {true, "\xff", "\xdf", false},
  };
  ASSERT_EQ(brix_test::AmigaHashSlot("\xc0\xc0\xc0", false, 72), 47u);
  ASSERT_EQ(brix_test::AmigaHashSlot("\xe0\xe0\xe0", false, 72), 47u);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.stored) + " asked as " + c.asked +
                 (c.international ? " (international)" : ""));
    AmigaVolumeWriter writer(Floppy(true, c.international));
    const std::uint32_t file = writer.AddFile(c.stored, 10);
    ASSERT_NE(file, 0u);
    MountedImage image(writer.Bytes());
    ASSERT_TRUE(image.ok());
    Handle handle = image.Locate(c.asked);
    ASSERT_EQ(handle != 0, c.found);
    if (handle == 0) continue;
    EXPECT_EQ(image.KeyOf(handle), file);
    // The object keeps the spelling it was stored with.
    EXPECT_STREQ(image.Examined(handle).fib_FileName, c.stored);
  }
}

TEST(ImageFileSystemLocate, TakesEmptyComponentsAsTheParentAndNeverClimbsAboveTheRoot) {
  AmigaVolumeWriter writer(Floppy(true));
  ASSERT_NE(writer.AddDir("A/B"), 0u);
  ASSERT_NE(writer.AddDir("A/C"), 0u);
  ASSERT_NE(writer.AddFile("A/B/file", 5), 0u);
  MountedImage image(writer.Bytes());
  ASSERT_TRUE(image.ok());
  const std::uint32_t root = writer.RootBlock();
  const struct {
    std::vector<std::string_view> components;
    std::uint32_t key;  // 0: nothing is there
  } from_root[] = {
      {{}, root},
      {{""}, 0},
      {{"A", ""}, root},
      {{"A", "B", "", "C"}, writer.HeaderBlock("A/C")},
      {{"A", "B", "file", "", ""}, writer.HeaderBlock("A")},
      {{"A", "", ""}, 0},
      {{"A", "B", "missing"}, 0},
      // Below a file there is nothing.
      {{"A", "B", "file", "x"}, 0},
      {{"A", "B", "file", "x", ""}, 0},
      // Longer than a header can hold.
      {{std::string_view("ABCDEFGHIJKLMNOPQRSTUVWXYZabcde")}, 0},
  };
  for (const auto& c : from_root) {
    std::string trace;
    for (std::string_view component : c.components) trace += "/" + std::string(component);
    SCOPED_TRACE(trace);
    Handle handle = image.fs().Locate(0, c.components);
    EXPECT_EQ(image.KeyOf(handle), c.key);
    if (handle != 0) image.fs().Release(handle);
  }

  // From a directory: "" is its parent, and two of them lead above the root.
  Handle b = image.Locate("A/B");
  ASSERT_NE(b, 0u);
  EXPECT_EQ(image.KeyOf(image.fs().Locate(b, {""})), writer.HeaderBlock("A"));
  EXPECT_EQ(image.KeyOf(image.fs().Locate(b, {"", "", ""})), 0u);
  EXPECT_EQ(image.KeyOf(image.fs().Locate(b, {"FILE"})), writer.HeaderBlock("A/B/file"));
}

// A tree of hard and soft links; each link says where it leads.
class ImageFileSystemLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* dir : {"Docs/Notes", "Empty"}) ASSERT_NE(writer_.AddDir(dir), 0u);
    ASSERT_NE(writer_.AddFile("Docs/big", 1000), 0u);
    ASSERT_NE(writer_.AddFile("Docs/Notes/plan", 20), 0u);
    ASSERT_NE(writer_.AddFile("edge", 3), 0u);
    const std::pair<const char*, const char*> hard[] = {
        {"hardFile", "Docs/big"},
        {"hardDir", "Docs/Notes"},
        {"Docs/Notes/up", "Docs"},  // a hard link to a directory above it
        {"Empty/hard2", "Docs/big"},
    };
    for (const auto& [path, target] : hard) ASSERT_NE(writer_.AddHardLink(path, target), 0u);
    const std::pair<const char*, const char*> soft[] = {
        {"rel", "Docs/big"},
        {"Docs/Notes/toParent", "/big"},
        {"Docs/Notes/toRoot", "//edge"},
        {"abs", "Work:Docs/Notes"},
        {"absCase", "WORK:docs/NOTES/"},
        {"volumeRoot", "Work:"},
        {"colonRoot", ":Docs/big"},
        {"chain1", "chain2"},
        {"chain2", "Docs/chain3"},
        {"Docs/chain3", "Notes/plan"},
        {"toHard", "hardDir/plan"},
        {"missing", "Docs/nothing"},
        {"otherVolume", "Elsewhere:Docs"},
        {"loopA", "loopB"},
        {"loopB", "loopA"},
        {"self", "SELF"},
        {"deepLoop", "Docs/Notes/deepLoop2"},
        {"Docs/Notes/deepLoop2", "//deepLoop"},
    };
    for (const auto& [path, target] : soft) ASSERT_NE(writer_.AddSoftLink(path, target), 0u);
  }

  AmigaVolumeWriter writer_{Floppy(true)};
};

TEST_F(ImageFileSystemLinks, LocateReachesTheObjectALinkLeadsTo) {
  MountedImage image(writer_.Bytes());
  ASSERT_TRUE(image.ok());
  const struct {
    const char* path;
    const char* object;  // nullptr: nothing is there
  } cases[] = {
      {"hardFile", "Docs/big"},
      {"hardDir", "Docs/Notes"},
      {"hardDir/plan", "Docs/Notes/plan"},
      {"Docs/Notes/up/big", "Docs/big"},
      {"Docs/Notes/up/Notes/up/Notes/plan", "Docs/Notes/plan"},
      {"Empty/hard2", "Docs/big"},
      {"rel", "Docs/big"},
      {"Docs/Notes/toParent", "Docs/big"},
      {"Docs/Notes/toRoot", "edge"},
      {"abs", "Docs/Notes"},
      {"abs/plan", "Docs/Notes/plan"},
      {"absCase/PLAN", "Docs/Notes/plan"},
      {"volumeRoot/Docs", "Docs"},
      {"colonRoot", "Docs/big"},
      {"chain1", "Docs/Notes/plan"},
      {"toHard", "Docs/Notes/plan"},
      // The parent of what a link leads to is the object's own parent.
      {"hardDir/", "Docs/Notes"},
      {"abs//big", "Docs/big"},
      {"hardFile/", "Docs/big"},
      {"missing", nullptr},
      {"missing/x", nullptr},
      {"otherVolume", nullptr},
      {"loopA", nullptr},
      {"loopB/x", nullptr},
      {"self", nullptr},
      {"deepLoop", nullptr},
      {"rel/x", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::uint32_t expected = c.object == nullptr ? 0 : writer_.HeaderBlock(c.object);
    ASSERT_TRUE(c.object == nullptr || expected != 0);
    EXPECT_EQ(image.KeyAt(c.path), expected);
  }
}

// A name that leads nowhere says why: round a loop of soft links, or to nothing.
TEST_F(ImageFileSystemLinks, ANameThatLeadsNowhereSaysWhy) {
  MountedImage image(writer_.Bytes());
  ASSERT_TRUE(image.ok());
  const struct {
    const char* path;
    LONG fault;
  } cases[] = {
      {"self", ERROR_TOO_MANY_LEVELS},     {"loopA", ERROR_TOO_MANY_LEVELS},
      {"loopB/x", ERROR_TOO_MANY_LEVELS},  {"deepLoop", ERROR_TOO_MANY_LEVELS},
      {"missing", ERROR_OBJECT_NOT_FOUND}, {"otherVolume", ERROR_OBJECT_NOT_FOUND},
      {"rel/x", ERROR_OBJECT_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(image.Locate(c.path), 0u);
    EXPECT_EQ(image.fs().Fault(), c.fault);
  }
  // A chain of links shorter than the bound still leads where it points, after a loop.
  EXPECT_EQ(image.KeyAt("chain1"), writer_.HeaderBlock("Docs/Notes/plan"));
}

TEST_F(ImageFileSystemLinks, ExamineThroughALinkShowsTheObject) {
  MountedImage image(writer_.Bytes());
  ASSERT_TRUE(image.ok());
  const struct {
    const char* path;
    const char* name;
    LONG type;
    LONG size;
  } cases[] = {
      {"hardFile", "big", ST_FILE, 1000},
      {"rel", "big", ST_FILE, 1000},
      {"hardDir", "Notes", ST_USERDIR, 0},
      {"volumeRoot", "Work", ST_ROOT, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Handle handle = image.Locate(c.path);
    ASSERT_NE(handle, 0u);
    FileInfoBlock fib = image.Examined(handle);
    EXPECT_STREQ(fib.fib_FileName, c.name);
    EXPECT_EQ(fib.fib_DirEntryType, c.type);
    EXPECT_EQ(fib.fib_Size, c.size);
  }
}

TEST_F(ImageFileSystemLinks, KeysTellObjectsApartWhateverTheWayToThem) {
  MountedImage image(writer_.Bytes());
  MountedImage twin(writer_.Bytes());
  ASSERT_TRUE(image.ok() && twin.ok());
  ImageFileSystem& fs = image.fs();
  Handle file = image.Locate("Docs/big");
  Handle by_hard_link = image.Locate("hardFile");
  Handle by_soft_link = image.Locate("rel");
  Handle dir = image.Locate("Docs");
  ASSERT_TRUE(file != 0 && by_hard_link != 0 && by_soft_link != 0 && dir != 0);
  EXPECT_EQ(fs.KeyOf(file), fs.KeyOf(by_hard_link));
  EXPECT_EQ(fs.KeyOf(file), fs.KeyOf(by_soft_link));
  EXPECT_NE(fs.KeyOf(file), fs.KeyOf(dir));
  // The same block of another volume is another object.
  Handle other = twin.Locate("Docs/big");
  ASSERT_NE(other, 0u);
  EXPECT_EQ(fs.KeyOf(file).low, twin.fs().KeyOf(other).low);
  EXPECT_NE(fs.KeyOf(file), twin.fs().KeyOf(other));
}

// --- Examine ---------------------------------------------------------------------------

TEST(ImageFileSystemExamine, CountsTheDataBlocksAFileTakes) {
  // An OFS data block holds its block size less a header of 24 bytes; an FFS one is all
  // data.
  const struct {
    bool fast;
    std::uint32_t block_bytes;
    std::uint32_t size;
    LONG blocks;
  } cases[] = {
      {false, 512, 0, 0},     {false, 512, 1, 1},        {false, 512, 488, 1},
      {false, 512, 489, 2},   {false, 512, 100000, 205}, {true, 512, 0, 0},
      {true, 512, 512, 1},    {true, 512, 513, 2},       {true, 512, 100000, 196},
      {false, 1024, 1000, 1}, {false, 1024, 1001, 2},    {true, 1024, 1024, 1},
      {true, 1024, 1025, 2},  {true, 1024, 100000, 98},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fast ? "FFS " : "OFS ") + std::to_string(c.block_bytes) + ", " +
                 std::to_string(c.size) + " bytes");
    SizedVolume volume(Floppy(c.fast), c.block_bytes);
    ASSERT_NE(volume.writer().AddFile("file", c.size), 0u);
    MountedImage image(volume.Bytes());
    ASSERT_TRUE(image.ok());
    Handle handle = image.Locate("file");
    ASSERT_NE(handle, 0u);
    FileInfoBlock fib = image.Examined(handle);
    EXPECT_EQ(fib.fib_DirEntryType, ST_FILE);
    EXPECT_EQ(fib.fib_EntryType, ST_FILE);
    EXPECT_EQ(fib.fib_Size, static_cast<LONG>(c.size));
    EXPECT_EQ(fib.fib_Size64, c.size);
    EXPECT_EQ(fib.fib_NumBlocks, c.blocks);
    EXPECT_EQ(fib.fib_NumBlocks64, c.blocks);
    // ExNext counts the same.
    FileInfoBlock listed{};
    Handle root = image.Locate("");
    ASSERT_TRUE(image.fs().Examine(root, &listed));
    ASSERT_TRUE(image.fs().ExNext(root, &listed));
    EXPECT_EQ(listed.fib_NumBlocks, c.blocks);
    EXPECT_EQ(listed.fib_Size, static_cast<LONG>(c.size));
  }
}

TEST(ImageFileSystemExamine, GivesEachObjectItsOwnHeader) {
  AmigaVolumeOptions options = Floppy(false);
  options.date = {16000, 600, 1200};  // the root directory's
  options.volume_date = {16500, 1, 2};
  options.creation_date = {15000, 3, 4};
  AmigaVolumeWriter writer(options);
  ASSERT_NE(writer.AddDir("Docs"), 0u);
  ASSERT_NE(writer.AddFile("Docs/paper", 3000), 0u);
  ASSERT_TRUE(writer.SetDate("Docs", {1, 0, 0}));
  ASSERT_TRUE(writer.SetDate("Docs/paper", {17000, 1439, 2999}));
  ASSERT_TRUE(writer.SetProtection("Docs/paper", 0x0000000F));
  ASSERT_TRUE(writer.SetProtection("Docs", 0x00000045));
  MountedImage image(writer.Bytes());
  ASSERT_TRUE(image.ok());
  const struct {
    const char* path;
    const char* name;
    LONG type;
    LONG size;
    LONG blocks;
    AmigaDate date;
    LONG protection;
  } cases[] = {
      {"", "Work", ST_ROOT, 0, 0, {16000, 600, 1200}, 0},
      {"Docs", "Docs", ST_USERDIR, 0, 0, {1, 0, 0}, 0x45},
      {"docs/PAPER", "paper", ST_FILE, 3000, 7, {17000, 1439, 2999}, 0x0F},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Handle handle = image.Locate(c.path);
    ASSERT_NE(handle, 0u);
    FileInfoBlock fib = image.Examined(handle);
    EXPECT_STREQ(fib.fib_FileName, c.name);
    EXPECT_EQ(fib.fib_DirEntryType, c.type);
    EXPECT_EQ(fib.fib_Size, c.size);
    EXPECT_EQ(fib.fib_NumBlocks, c.blocks);
    EXPECT_EQ(fib.fib_Date.ds_Days, c.date.days);
    EXPECT_EQ(fib.fib_Date.ds_Minute, c.date.minutes);
    EXPECT_EQ(fib.fib_Date.ds_Tick, c.date.ticks);
    EXPECT_EQ(fib.fib_Protection, c.protection);
  }
}

// --- ExNext ----------------------------------------------------------------------------

// Names of one character c lie in slot (13 + upper(c)) % 72 of a table of 512-byte blocks:
// "a" in 6, "b" in 7, "z" in 31, "0" in 61, and "{" and "3" share slot 64.
class ImageFileSystemExNext : public ::testing::Test {
 protected:
  void SetUp() override {
    // Added in this order, so that the blocks ascend in it: "{" comes before "3" in the
    // chain of slot 64.
    ASSERT_NE(writer_.AddFile("z", 600), 0u);
    ASSERT_NE(writer_.AddDir("a"), 0u);
    ASSERT_NE(writer_.AddSoftLink("{", "z"), 0u);
    ASSERT_NE(writer_.AddFile("3", 0), 0u);
    ASSERT_NE(writer_.AddHardLink("0", "a"), 0u);
    ASSERT_NE(writer_.AddHardLink("b", "z"), 0u);
    const std::pair<const char*, std::uint32_t> slots[] = {{"a", 6},  {"b", 7},  {"z", 31},
                                                           {"0", 61}, {"{", 64}, {"3", 64}};
    for (const auto& [name, slot] : slots) ASSERT_EQ(writer_.HashSlot(name), slot) << name;
  }

  AmigaVolumeWriter writer_{Floppy(true)};
};

TEST_F(ImageFileSystemExNext, DeliversSlotBySlotAndLinksAsLinks) {
  MountedImage image(writer_.Bytes());
  ASSERT_TRUE(image.ok());
  Handle root = image.Locate("");
  const std::vector<Listed> expected = {
      {"a", ST_USERDIR}, {"b", ST_LINKFILE}, {"z", ST_FILE},
      {"0", ST_LINKDIR}, {"{", ST_SOFTLINK}, {"3", ST_FILE},
  };
  EXPECT_EQ(Listing(image.fs(), root), expected);
  // The walk stays at its end until an Examine starts it anew.
  FileInfoBlock fib{};
  EXPECT_FALSE(image.fs().ExNext(root, &fib));
  EXPECT_EQ(Listing(image.fs(), root), expected);
  // A file has no entries.
  Handle file = image.Locate("z");
  EXPECT_TRUE(Listing(image.fs(), file).empty());
}

TEST_F(ImageFileSystemExNext, FollowsAChainInItsOwnOrder) {
  // Slot 64 turned round: "3" first, then "{".
  const std::uint32_t brace = writer_.HeaderBlock("{");
  const std::uint32_t three = writer_.HeaderBlock("3");
  ASSERT_TRUE(writer_.SetHashSlot(writer_.RootBlock(), 64, three));
  ASSERT_TRUE(writer_.SetField(three, AmigaField::HashChain, brace));
  ASSERT_TRUE(writer_.SetField(brace, AmigaField::HashChain, 0));
  MountedImage image(writer_.Bytes());
  ASSERT_TRUE(image.ok());
  const std::vector<Listed> expected = {
      {"a", ST_USERDIR}, {"b", ST_LINKFILE}, {"z", ST_FILE},
      {"0", ST_LINKDIR}, {"3", ST_FILE},     {"{", ST_SOFTLINK},
  };
  EXPECT_EQ(Listing(image.fs(), image.Locate("")), expected);
}

TEST_F(ImageFileSystemExNext, LocateDeliveredLocksWhatTheLastExNextGave) {
  MountedImage image(writer_.Bytes());
  ASSERT_TRUE(image.ok());
  ImageFileSystem& fs = image.fs();
  Handle root = image.Locate("");
  FileInfoBlock fib{};
  Handle handle = 0;
  ASSERT_TRUE(fs.Examine(root, &fib));
  EXPECT_FALSE(fs.LocateDelivered(root, "a", handle)) << "nothing delivered yet";

  ASSERT_TRUE(fs.ExNext(root, &fib));
  ASSERT_STREQ(fib.fib_FileName, "a");
  EXPECT_FALSE(fs.LocateDelivered(root, "z", handle));
  EXPECT_FALSE(fs.LocateDelivered(root, "A", handle)) << "another spelling is located anew";
  ASSERT_TRUE(fs.LocateDelivered(root, "a", handle));
  EXPECT_EQ(image.KeyOf(handle), writer_.HeaderBlock("a"));
  EXPECT_EQ(image.Examined(handle).fib_DirEntryType, ST_USERDIR);

  // A link is located by name, to follow it.
  ASSERT_TRUE(fs.ExNext(root, &fib));
  ASSERT_STREQ(fib.fib_FileName, "b");
  EXPECT_FALSE(fs.LocateDelivered(root, "b", handle));

  ASSERT_TRUE(fs.ExNext(root, &fib));
  ASSERT_STREQ(fib.fib_FileName, "z");
  ASSERT_TRUE(fs.LocateDelivered(root, "z", handle));
  FileInfoBlock file = image.Examined(handle);
  EXPECT_EQ(file.fib_DirEntryType, ST_FILE);
  EXPECT_EQ(file.fib_Size, 600);

  while (fs.ExNext(root, &fib)) {
  }
  EXPECT_FALSE(fs.LocateDelivered(root, "3", handle)) << "the walk has ended";
}

TEST(ImageFileSystemExNextDamage, DeliversADirectoryThatLeadsBackIntoTheWalkAsALink) {
  // P and Q hold each other, each the other's parent; the hard link L reaches Q.
  AmigaVolumeWriter writer(Floppy(true));
  const std::uint32_t p = writer.AddDir("P");
  const std::uint32_t q = writer.AddDir("P/Q");
  ASSERT_NE(writer.AddHardLink("L", "P/Q"), 0u);
  ASSERT_TRUE(p != 0 && q != 0);
  ASSERT_TRUE(writer.SetHashSlot(q, writer.HashSlot("P"), p));
  ASSERT_TRUE(writer.SetField(p, AmigaField::Parent, q));
  MountedImage image(writer.Bytes());
  ASSERT_TRUE(image.ok());
  ImageFileSystem& fs = image.fs();
  Handle at_q = image.Locate("L");
  ASSERT_EQ(image.KeyOf(at_q), q);
  FileInfoBlock fib{};
  ASSERT_TRUE(fs.Examine(at_q, &fib));
  ASSERT_TRUE(fs.ExNext(at_q, &fib));
  EXPECT_STREQ(fib.fib_FileName, "P");
  EXPECT_EQ(fib.fib_DirEntryType, ST_USERDIR);
  Handle at_p = 0;
  ASSERT_TRUE(fs.LocateDelivered(at_q, "P", at_p));
  // Q is being walked, so within P it is a link that the walk does not follow.
  EXPECT_EQ(Listing(fs, at_p), (std::vector<Listed>{{"Q", ST_LINKDIR}}));
  // Once the walk of Q has ended, it is a directory again.
  while (fs.ExNext(at_q, &fib)) {
  }
  EXPECT_EQ(Listing(fs, at_p), (std::vector<Listed>{{"Q", ST_USERDIR}}));
}

// --- Parent ----------------------------------------------------------------------------

TEST(ImageFileSystemParent, ClimbsToTheRootAndStopsThere) {
  AmigaVolumeWriter writer(Floppy(true));
  ASSERT_NE(writer.AddFile("A/B/C/file", 1), 0u);
  ASSERT_NE(writer.AddHardLink("linkToC", "A/B/C"), 0u);
  MountedImage image(writer.Bytes());
  ASSERT_TRUE(image.ok());
  for (const char* start : {"A/B/C/file", "linkToC/file"}) {
    SCOPED_TRACE(start);
    std::vector<std::uint32_t> climbed;
    Handle at = image.Locate(start);
    for (int step = 0; at != 0 && step < 10; ++step) {
      climbed.push_back(image.KeyOf(at));
      at = image.fs().Parent(at);
    }
    const std::vector<std::uint32_t> expected = {
        writer.HeaderBlock("A/B/C/file"), writer.HeaderBlock("A/B/C"), writer.HeaderBlock("A/B"),
        writer.HeaderBlock("A"), writer.RootBlock()};
    EXPECT_EQ(climbed, expected);
  }
}

TEST(ImageFileSystemParent, GivesNoneWhereDamagedParentsNeverReachTheRoot) {
  // Each case reaches P/Q through the hard link L, which does not look at the parents.
  const struct {
    const char* what;
    const char* damaged;  // whose parent pointer is set
    const char* to;       // to this object's header
  } cases[] = {
      {"a loop of two", "P", "P/Q"},
      {"a loop of one", "P/Q", "P/Q"},
      {"a file", "P", "F"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AmigaVolumeWriter writer(Floppy(true));
    ASSERT_NE(writer.AddDir("P/Q"), 0u);
    ASSERT_NE(writer.AddFile("F", 1), 0u);
    ASSERT_NE(writer.AddHardLink("L", "P/Q"), 0u);
    ASSERT_TRUE(writer.SetField(writer.HeaderBlock(c.damaged), AmigaField::Parent,
                                writer.HeaderBlock(c.to)));
    MountedImage image(writer.Bytes());
    ASSERT_TRUE(image.ok());
    Handle q = image.Locate("L");
    ASSERT_EQ(image.KeyOf(q), writer.HeaderBlock("P/Q"));
    EXPECT_EQ(image.fs().Parent(q), 0u);
  }
}

// --- Info and CreateDir ----------------------------------------------------------------

TEST(ImageFileSystemInfo, GivesTheBlockSizeTypeAndFreeBlocksOfTheVolume) {
  const struct {
    bool fast;
    bool international;
    bool dircache;
    std::uint32_t block_bytes;
    std::uint32_t file_bytes;  // one file of this size, when not 0
    LONG bytes_per_block;
    LONG dos_type;
    LONG taken;  // blocks the root, the bitmap and the file take
  } cases[] = {
      {false, false, false, 512, 0, 488, 0x444F5300, 2},
      {true, false, false, 512, 0, 512, 0x444F5301, 2},
      {false, true, false, 512, 0, 488, 0x444F5302, 2},
      {true, true, false, 512, 0, 512, 0x444F5303, 2},
      {false, true, true, 512, 0, 488, 0x444F5304, 2},
      {true, true, true, 512, 0, 512, 0x444F5305, 2},
      {true, false, false, 1024, 0, 1024, 0x444F5301, 2},
      {false, false, false, 1024, 0, 1000, 0x444F5300, 2},
      // A header and three data blocks.
      {false, false, false, 512, 1000, 488, 0x444F5300, 2 + 1 + 3},
      // A header, 72 data blocks, an extension block and one more data block.
      {true, false, false, 512, 73 * 512, 512, 0x444F5301, 2 + 1 + 72 + 1 + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fast ? "FFS " : "OFS ") + std::to_string(c.block_bytes) +
                 (c.international ? " international" : "") + (c.dircache ? " dircache" : "") +
                 ", a file of " + std::to_string(c.file_bytes));
    AmigaVolumeOptions options = Floppy(c.fast, c.international);
    options.dircache = c.dircache;
    SizedVolume volume(options, c.block_bytes);
    // The blocks past the two boot blocks: a floppy's 1760, or cylinders 2 to 31 of 32
    // sectors in blocks of two sectors.
    const LONG all_blocks = (c.block_bytes == 512 ? 1760 : 30 * 32 / 2) - 2;
    if (c.file_bytes != 0) {
      ASSERT_NE(volume.writer().AddFile("file", c.file_bytes), 0u);
    }
    MountedImage image(volume.Bytes());
    ASSERT_TRUE(image.ok());
    InfoData info{};
    ASSERT_TRUE(image.fs().Info(image.Locate(""), &info));
    EXPECT_EQ(info.id_BytesPerBlock, c.bytes_per_block);
    EXPECT_EQ(info.id_DiskType, c.dos_type);
    EXPECT_EQ(info.id_DiskState, ID_WRITE_PROTECTED);
    // The boot blocks are no blocks of the file system: neither among all nor among the
    // used ones.
    EXPECT_EQ(info.id_NumBlocks, all_blocks);
    EXPECT_EQ(info.id_NumBlocksUsed, c.taken);
  }
}

TEST(ImageFileSystemInfo, CountsTheVolumeFullWhenItsBitmapIsDamaged) {
  AmigaVolumeWriter writer(Floppy(true));
  ASSERT_NE(writer.AddFile("file", 5000), 0u);
  ASSERT_TRUE(writer.BreakChecksum(writer.BitmapBlocks().front()));
  MountedImage image(writer.Bytes());
  ASSERT_TRUE(image.ok());
  InfoData info{};
  ASSERT_TRUE(image.fs().Info(image.Locate("file"), &info));
  EXPECT_EQ(info.id_NumBlocksUsed, info.id_NumBlocks);
  EXPECT_EQ(info.id_BytesPerBlock, 512);
}

TEST(ImageFileSystemCreateDir, MakesNothingOnTheReadOnlyVolume) {
  AmigaVolumeWriter writer(Floppy(true));
  ASSERT_NE(writer.AddDir("Boards"), 0u);
  MountedImage image(writer.Bytes());
  ASSERT_TRUE(image.ok());
  for (const char* dir : {"", "Boards"}) {
    SCOPED_TRACE(dir);
    Handle at = image.Locate(dir);
    ASSERT_NE(at, 0u);
    EXPECT_EQ(image.fs().CreateDir(at, "New"), 0u);
    EXPECT_EQ(image.Locate(std::string(dir) + (*dir != '\0' ? "/" : "") + "New"), 0u);
  }
}

// --- Real images -----------------------------------------------------------------------

TEST(ImageFileSystemFixtures, ServesFloppiesOtherProgramsWrote) {
  const std::string ofs = brix_test::FixtureImageBytes("testofs.adf");
  const std::string ffs = brix_test::FixtureImageBytes("testffs.adf");
  BRIX_NEED_FIXTURES(!ofs.empty() && !ffs.empty());

  // OFS in international mode: a GIF of 173847 bytes from 11 December 1991, 9:52, which
  // is day 5092 after 1 January 1978; 488 bytes to a data block.
  MountedImage testofs(ofs);
  ASSERT_TRUE(testofs.ok());
  Handle gif = testofs.Locate("moon.gif");
  ASSERT_NE(gif, 0u);
  FileInfoBlock fib = testofs.Examined(gif);
  EXPECT_STREQ(fib.fib_FileName, "MOON.GIF");
  EXPECT_EQ(fib.fib_Size, 173847);
  EXPECT_EQ(fib.fib_NumBlocks, 357);
  EXPECT_EQ(fib.fib_Date.ds_Days, 5092);
  EXPECT_EQ(fib.fib_Date.ds_Minute, 9 * 60 + 52);
  EXPECT_STREQ(fib.fib_Comment, "comment of MOON.GIF");
  Handle latin = testofs.Locate(
      "FRAN\xc7"
      "AIS");
  ASSERT_NE(latin, 0u);
  EXPECT_STREQ(testofs.Examined(latin).fib_FileName,
               "fran\xe7"
               "ais");
  EXPECT_EQ(testofs.Examined(testofs.Locate("")).fib_FileName, std::string("testofs"));
  InfoData info{};
  ASSERT_TRUE(testofs.fs().Info(gif, &info));
  EXPECT_EQ(info.id_BytesPerBlock, 488);

  // FFS with a directory cache: hard links to dir_1 and dir_2 and a soft link to dir_1.
  MountedImage testffs(ffs);
  ASSERT_TRUE(testffs.ok());
  const std::uint32_t dir = testffs.KeyAt("dir_1");
  ASSERT_NE(dir, 0u);
  EXPECT_EQ(testffs.KeyAt("hlink_dir1"), dir);
  EXPECT_EQ(testffs.KeyAt("HLINK_DIR1/textfile.txt"), testffs.KeyAt("dir_1/textfile.txt"));
  EXPECT_NE(testffs.KeyAt("hlink_dir1/textfile.txt"), 0u);
  EXPECT_EQ(testffs.KeyAt("slink_dir1"), dir);
  EXPECT_EQ(testffs.KeyAt("hlink_dir2/dir_21"), testffs.KeyAt("dir_2/DIR_21"));
  EXPECT_NE(testffs.KeyAt("dir_2/dir_21"), 0u);
}

}  // namespace
