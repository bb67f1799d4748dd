// SFS volumes made to order by the tests' writer, read by the reader and through the image
// file system as the scanner reads them: the order of ExNext, FIB figures, names, soft
// links, file data through the extent tree, Info figures, and damage of every kind of block.
#include "host/images/sfs/sfs_volume.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/amiga/names.h"
#include "host/images/amiga_partitions.h"
#include "host/images/image_fs.h"
#include "host/images/image_source.h"
#include "tests/support/amiga_image_writer.h"
#include "tests/support/sfs_image_writer.h"

namespace {

using brix_test::SfsObjectOptions;
using brix_test::SfsVolumeOptions;
using brix_test::SfsVolumeWriter;
using Handle = FileSystem::Handle;

// The volume of the first partition of bytes, with its file system when it opens.
struct Mounted {
  // Opens the first partition and stops at the first failure. volume and fs then stay null and
  // problem tells why, so a test must check one of them before it calls Locate, Names or Entry. A
  // reader that refuses a damaged volume can still leave of_format true.
  explicit Mounted(std::string bytes) : source(ImageSource::FromBytes(std::move(bytes))) {
    std::vector<AmigaPartition> partitions;
    if (!ReadAmigaPartitions(*source, partitions, problem) || partitions.empty()) return;
    VolumeOpening opening = SfsVolume::Try(*source, partitions.front());
    of_format = opening.of_format;
    problem = opening.problem;
    volume = std::move(opening.reader);
    if (volume != nullptr) fs = std::make_unique<ImageFileSystem>(*volume);
  }
  // An empty path has no components and gives the root itself. The result is 0 when nothing is
  // found; otherwise the caller has to release it.
  Handle Locate(const std::string& path) { return fs->Locate(0, SplitComponents(path)); }
  // What ExNext delivers of the directory at path, by name.
  std::vector<std::string> Names(const std::string& path) {
    std::vector<std::string> names;
    Handle dir = Locate(path);
    // A text no test uses as a file name, so that a directory that cannot be opened does not
    // compare equal to an empty one.
    if (dir == 0) return {"(no lock)"};
    // Examine fills the block that ExNext then continues from. The limit of 1000 names ends the
    // walk if a chain of containers runs in a circle, so the test fails on its comparison instead
    // of hanging.
    FileInfoBlock fib{};
    EXPECT_TRUE(fs->Examine(dir, &fib));
    while (fs->ExNext(dir, &fib) && names.size() < 1000) names.push_back(fib.fib_FileName);
    fs->Release(dir);
    return names;
  }
  // The expectations here do not stop the test: when the path is not found, the caller gets a
  // zeroed block and its own comparisons run against that.
  FileInfoBlock Examined(const std::string& path) {
    FileInfoBlock fib{};
    Handle handle = Locate(path);
    EXPECT_NE(handle, 0) << path;
    if (handle != 0) {
      EXPECT_TRUE(fs->Examine(handle, &fib)) << path;
      fs->Release(handle);
    }
    return fib;
  }
  // What ExNext of the root delivers of name, as the scanner sees it.
  FileInfoBlock Delivered(const std::string& name) {
    FileInfoBlock fib{};
    Handle dir = Locate("");
    EXPECT_TRUE(fs->Examine(dir, &fib));
    // The body is empty because ExNext does the work. The loop ends with the wanted name in fib or
    // at the end of the directory, and the comparison after the release tells the two apart.
    while (fs->ExNext(dir, &fib) && name != fib.fib_FileName) {
    }
    fs->Release(dir);
    EXPECT_EQ(name, fib.fib_FileName);
    return fib;
  }
  // The entry at path, found name by name from the root.
  VolumeEntry Entry(const std::string& path) {
    VolumeEntry entry;
    EXPECT_TRUE(volume->Root(entry));
    for (std::string_view name : SplitComponents(path)) {
      // FindEntry reads the directory while it writes the entry found, so the directory is copied
      // first; passing entry for both would let the result overwrite its own input.
      VolumeEntry dir = entry;
      EXPECT_TRUE(volume->FindEntry(dir, name, entry)) << path;
    }
    return entry;
  }

  // The order of these three matters: members are destroyed in reverse, so fs goes before the
  // volume it refers to, and the volume before the image it was opened on.
  std::unique_ptr<ImageSource> source;
  std::unique_ptr<VolumeReader> volume;
  std::unique_ptr<ImageFileSystem> fs;
  bool of_format = false;
  std::string problem;
};

// Six one-letter files, added in alphabetical order. With .recycled before them the root holds
// seven objects, which at three to a container makes two full containers and one with f alone.
std::string Six(SfsVolumeWriter& writer) {
  for (const char* name : {"a", "b", "c", "d", "e", "f"}) writer.AddFile(name, name);
  return writer.Bytes();
}

TEST(SfsVolume, ListsTheContainersInChainOrderAndEachFromItsLastObject) {
  // With the newest container first the chain is [f] [c d e] [.recycled a b]; reading each
  // backwards gives f, then e d c, then b a. With the oldest first the containers change places
  // but each is still read backwards: b a, e d c, f.
  const struct {
    bool newest_first;
    std::vector<std::string> names;
  } cases[] = {
      // Containers [.recycled a b] [c d e] [f]: the hidden directory is left out.
      {true, {"f", "e", "d", "c", "b", "a"}},
      {false, {"b", "a", "e", "d", "c", "f"}},
  };
  for (const auto& c : cases) {
    SfsVolumeOptions options;
    options.objects_per_container = 3;
    options.newest_container_first = c.newest_first;
    SfsVolumeWriter writer(options);
    Mounted mounted(Six(writer));
    ASSERT_NE(mounted.fs, nullptr) << mounted.problem;
    EXPECT_EQ(mounted.Names(""), c.names) << c.newest_first;
  }
}

// Hiding affects the listing of the parent, not the lookup: the root lists nothing, yet the path
// .recycled opens and its own contents are listed.
TEST(SfsVolume, ReachesTheHiddenRecycledDirectoryByNameOnly) {
  SfsVolumeWriter writer{SfsVolumeOptions{}};
  writer.AddFile(".recycled/gone", "x");
  Mounted mounted(writer.Bytes());
  ASSERT_NE(mounted.fs, nullptr) << mounted.problem;
  EXPECT_EQ(mounted.Names(""), std::vector<std::string>{});
  EXPECT_EQ(mounted.Names(".recycled"), std::vector<std::string>{"gone"});
}

TEST(SfsVolume, GivesTheFiguresOfTheHandlersFileInfoBlock) {
  SfsVolumeWriter writer{SfsVolumeOptions{}};
  SfsObjectOptions dated;
  // Three whole days and 3661 seconds. Those are 61 minutes and 1 second, and at 50 ticks a second
  // the rest is 50 ticks.
  dated.date_seconds = 86400 * 3 + 3600 + 61;
  // The volume stores the four low bits inverted against the FIB: 0x0F ^ 0x05 stores 0x0A, and the
  // reader must turn it back into 0x05.
  dated.stored_protection = 0x0F ^ 0x05;  // write and delete denied
  dated.comment = "a comment";
  writer.AddFile("empty", "");
  writer.AddFile("one", "1");
  // 512 bytes fill one block exactly and 513 need a second, which pins the rounding of
  // fib_NumBlocks at the boundary.
  writer.AddFile("block", std::string(512, 'b'));
  writer.AddFile("more", std::string(513, 'm'), dated);
  writer.AddDirectory("dir");
  writer.AddSoftLink("link", "dir/one");
  Mounted mounted(writer.Bytes());
  ASSERT_NE(mounted.fs, nullptr) << mounted.problem;
  const struct {
    const char* path;
    LONG type, size, blocks;
  } cases[] = {
      {"empty", ST_FILE, 0, 0},  {"one", ST_FILE, 1, 1},    {"block", ST_FILE, 512, 1},
      {"more", ST_FILE, 513, 2}, {"dir", ST_USERDIR, 0, 1}, {"link", ST_SOFTLINK, 0, 0},
  };
  for (const auto& c : cases) {
    // The figures are taken from ExNext rather than from Examine on the object's own lock, since
    // the scanner gets them that way.
    FileInfoBlock fib = mounted.Delivered(c.path);
    EXPECT_EQ(fib.fib_DirEntryType, c.type) << c.path;
    EXPECT_EQ(fib.fib_Size, c.size) << c.path;
    EXPECT_EQ(fib.fib_NumBlocks, c.blocks) << c.path;
  }
  FileInfoBlock more = mounted.Examined("more");
  EXPECT_EQ(more.fib_Date.ds_Days, 3);
  EXPECT_EQ(more.fib_Date.ds_Minute, 61);
  EXPECT_EQ(more.fib_Date.ds_Tick, 50);
  EXPECT_EQ(more.fib_Protection, 0x05);
  EXPECT_STREQ(more.fib_Comment, "a comment");
  std::string target;
  EXPECT_TRUE(mounted.volume->ReadSoftLink(mounted.Entry("link"), target));
  EXPECT_EQ(target, "dir/one");
}

TEST(SfsVolume, MatchesNamesAsTheRootsCaseBitSays) {
  // In Latin-1 0xC4 and 0xE4 are the capital and small a with diaeresis, a case pair. 0xD7 and
  // 0xF7 also differ by 0x20 but are the multiplication and division signs, so they must stay
  // distinct even when case is ignored.
  const struct {
    bool case_sensitive;
    const char* typed;
    bool found;
  } cases[] = {
      {false, "\xC4pfel", true}, {false, "\xE4PFEL", true}, {false, "\xE4pfel", true},
      {true, "\xC4pfel", false}, {true, "\xE4pfel", true},  {false, "x\xD7", false},
      {false, "x\xF7", true},
  };
  for (const auto& c : cases) {
    SfsVolumeOptions options;
    options.case_sensitive = c.case_sensitive;
    SfsVolumeWriter writer(options);
    writer.AddFile("\xE4pfel", "a");
    writer.AddFile("x\xF7", "b");
    Mounted mounted(writer.Bytes());
    ASSERT_NE(mounted.fs, nullptr) << mounted.problem;
    Handle handle = mounted.Locate(c.typed);
    EXPECT_EQ(handle != 0, c.found) << c.typed << " " << c.case_sensitive;
    if (handle != 0) mounted.fs->Release(handle);
  }
}

TEST(SfsVolume, ReadsFilesThroughTheirExtentsAtAnyOffset) {
  SfsVolumeWriter writer{SfsVolumeOptions{}};
  // 2660 bytes: five full blocks and a sixth with 100 bytes, so the last block is read in part.
  std::string two_extents = brix_test::PatternBytes("runs", 5 * 512 + 100);
  std::string many_extents = brix_test::PatternBytes("many", 40 * 512);  // two tree leaves
  SfsObjectOptions runs;
  runs.extent_blocks = 2;
  writer.AddFile("runs", two_extents, runs);
  SfsObjectOptions single;
  single.extent_blocks = 1;
  writer.AddFile("many", many_extents, single);
  Mounted mounted(writer.Bytes());
  ASSERT_NE(mounted.fs, nullptr) << mounted.problem;
  // Checks the premise of the test: with a single leaf the search would not have to choose between
  // leaves, and the reads below would prove less.
  ASSERT_GT(writer.ExtentLeaves().size(), 1u);
  for (const auto& [path, bytes] : {std::pair{"runs", two_extents}, {"many", many_extents}}) {
    VolumeEntry file = mounted.Entry(path);
    // The offsets hit the start, the inside and the last byte of a block, a block boundary (1024),
    // the middle of a later block (2000 is byte 464 of block 3) and the last byte of the file.
    for (std::uint64_t offset : {0ul, 1ul, 511ul, 1024ul, 2000ul, bytes.size() - 1}) {
      // The buffer has the size of the whole file, so any offset above 0 asks for more than is
      // left and the read must be cut to size less offset.
      std::string out(bytes.size(), '\0');
      long read = mounted.volume->ReadFile(file, offset, out.data(), out.size());
      ASSERT_EQ(read, static_cast<long>(bytes.size() - offset)) << path << " " << offset;
      EXPECT_EQ(out.substr(0, read), bytes.substr(offset)) << path << " " << offset;
    }
    // A read that starts exactly at the end gives 0 bytes, which is not an error.
    char past = 0;
    EXPECT_EQ(mounted.volume->ReadFile(file, bytes.size(), &past, 1), 0);
  }
}

// Every block size the handler formats: objects, figures and data are in blocks of that size.
TEST(SfsVolume, ReadsVolumesOfEveryBlockSize) {
  for (std::uint32_t block_bytes : {1024u, 2048u, 4096u, 32768u}) {
    SCOPED_TRACE(block_bytes);
    SfsVolumeOptions options;
    options.block_bytes = block_bytes;
    // Few blocks keep the image small: at 32768 bytes a block, 64 blocks are 2 MiB.
    options.block_count = 64;
    SfsVolumeWriter writer(options);
    // One byte more than two blocks, so the file takes three, and with extents of one block each
    // block is reached through an extent of its own.
    const std::string bytes = brix_test::PatternBytes("f", 2 * block_bytes + 1);
    SfsObjectOptions runs;
    runs.extent_blocks = 1;
    writer.AddDirectory("d");
    writer.AddFile("d/f", bytes, runs);
    writer.AddFile("g", "g");
    Mounted mounted(writer.Bytes());
    ASSERT_NE(mounted.fs, nullptr) << mounted.problem;
    EXPECT_EQ(mounted.Names(""), (std::vector<std::string>{"g", "d"}));
    EXPECT_EQ(mounted.Examined("d/f").fib_NumBlocks, 3);
    EXPECT_EQ(mounted.volume->Figures().bytes_per_block, block_bytes);
    // The three blocks left out are the two reserved at the start and the one at the end.
    EXPECT_EQ(mounted.volume->Figures().blocks, 64u - 3);
    VolumeEntry file = mounted.Entry("d/f");
    // The first byte, the last byte of the first block, from where the read crosses into the next,
    // and the first byte of the third block, which is also the last of the file.
    for (std::uint64_t offset :
         {std::uint64_t{0}, std::uint64_t{block_bytes} - 1, std::uint64_t{2} * block_bytes}) {
      std::string out(bytes.size(), '\0');
      long read = mounted.volume->ReadFile(file, offset, out.data(), out.size());
      ASSERT_EQ(read, static_cast<long>(bytes.size() - offset)) << offset;
      EXPECT_EQ(out.substr(0, read), bytes.substr(offset)) << offset;
    }
  }
}

TEST(SfsVolume, ClimbsToTheParentThroughTheObjectNodeTree) {
  SfsVolumeWriter writer{SfsVolumeOptions{}};
  writer.AddDirectory("d");
  writer.AddDirectory("d/e");
  // Enough objects to spread the node tree over more than one leaf, which the assertion on
  // NodeLeaves confirms. f59 is added last.
  for (int i = 0; i < 60; ++i) writer.AddFile("d/e/f" + std::to_string(i), "x");
  Mounted mounted(writer.Bytes());
  ASSERT_NE(mounted.fs, nullptr) << mounted.problem;
  ASSERT_GT(writer.NodeLeaves().size(), 1u);
  Handle file = mounted.Locate("d/e/f59");
  ASSERT_NE(file, 0);
  // Each step up gives a handle of its own, so all four are released at the end. The root has no
  // parent and gives 0, which needs no release.
  Handle e = mounted.fs->Parent(file);
  Handle d = mounted.fs->Parent(e);
  Handle root = mounted.fs->Parent(d);
  FileInfoBlock fib{};
  ASSERT_NE(d, 0);
  EXPECT_TRUE(mounted.fs->Examine(d, &fib));
  EXPECT_STREQ(fib.fib_FileName, "d");
  EXPECT_NE(root, 0);
  EXPECT_EQ(mounted.fs->Parent(root), 0);
  for (Handle h : {file, e, d, root}) mounted.fs->Release(h);
}

TEST(SfsVolume, CountsInfoAsTheHandler) {
  SfsVolumeOptions options;
  options.deleted_blocks = 5;
  SfsVolumeWriter writer(options);
  writer.AddFile("data", std::string(10 * 512, 'd'));
  Mounted mounted(writer.Bytes());
  ASSERT_NE(mounted.volume, nullptr) << mounted.problem;
  VolumeFigures figures = mounted.volume->Figures();
  EXPECT_EQ(figures.bytes_per_block, 512u);
  EXPECT_EQ(figures.blocks, 2048u - 2 - 1);  // less the reserved blocks at both ends
  // Blocks of deleted files count as available: used is the 2045 counted blocks less the free ones
  // and less the 5 deleted.
  EXPECT_EQ(figures.blocks_used, 2048u - 3 - writer.FreeBlocks() - 5);
  EXPECT_EQ(mounted.volume->VolumeName(), "SfsVolume");
}

TEST(SfsVolume, ReadsAVolumeInARigidDiskPartition) {
  SfsVolumeOptions options;
  // Inside a partition table the root block's count must equal the partition's, so the volume is
  // made to the partition's size; another count would be refused.
  options.block_count = brix_test::RdbPartitionBlocks();
  SfsVolumeWriter writer(options);
  writer.AddFile("inside", "rdb");
  Mounted mounted(brix_test::SfsInRigidDisk(writer.Bytes()));
  ASSERT_NE(mounted.fs, nullptr) << mounted.problem;
  EXPECT_EQ(mounted.Names(""), std::vector<std::string>{"inside"});
}

TEST(SfsVolume, LeavesOtherTypesToOtherFormats) {
  brix_test::AmigaVolumeWriter ffs{brix_test::AmigaVolumeOptions{}};
  EXPECT_FALSE(Mounted(ffs.Bytes()).of_format);
  SfsVolumeWriter writer{SfsVolumeOptions{}};
  std::string sfs2 = writer.Bytes();
  // The checksum is left stale on purpose of no consequence: the type alone must decide that the
  // volume belongs to another format.
  sfs2[3] = 2;  // SFS\2
  EXPECT_FALSE(Mounted(sfs2).of_format);
  // A table that says SFS\0 over a volume whose first block says DOS\1.
  brix_test::AmigaDiskWriter disk{brix_test::AmigaDiskOptions{}};
  brix_test::AmigaPartitionOptions partition;
  // The bytes of SFS\0 as one number: 0x53 'S', 0x46 'F', 0x53 'S', 0. The volume's own first
  // block outweighs this entry of the table.
  partition.dos_type = 0x53465300;
  disk.AddPartition(partition, brix_test::AmigaVolumeOptions{});
  EXPECT_FALSE(Mounted(disk.Bytes()).of_format);
  // A first block of no type in a partition the table says is SFS\0: damaged SFS.
  SfsVolumeOptions rdb;
  rdb.block_count = brix_test::RdbPartitionBlocks();
  SfsVolumeWriter in_table(rdb);
  std::string cleared = brix_test::SfsInRigidDisk(in_table.Bytes());
  // The partition starts at block 64 of the disk. The length is passed because the replacement
  // consists of zero bytes, at which a plain C string would end.
  cleared.replace(64 * 512, 4, "\0\0\0\0", 4);
  Mounted damaged(cleared);
  EXPECT_TRUE(damaged.of_format);
  // The block number in the message counts from the start of the partition, not of the disk.
  EXPECT_EQ(damaged.problem, "root block 0: not a root block");
}

// A change of the volume's bytes, made with the writer's block numbers.
using Damage = std::function<void(std::string&, const SfsVolumeWriter&)>;

// Changes one bit and leaves the checksum as it was, so the block must fail its checksum. The
// offset assumes blocks of 512 bytes.
void Flip(std::string& bytes, std::uint32_t block, std::uint32_t offset) {
  bytes[std::size_t{block} * 512 + offset] ^= 1;
}
void SetLong(std::string& bytes, std::uint32_t block, std::uint32_t offset, std::uint32_t value) {
  // Stores the value big-endian, the high byte first, with shifts of 24, 16, 8 and 0. The block is
  // sealed again afterwards so that its checksum holds and the reader gets as far as the check of
  // the changed field.
  for (int i = 0; i < 4; ++i)
    bytes[std::size_t{block} * 512 + offset + i] = static_cast<char>(value >> (24 - 8 * i));
  brix_test::ResealSfsBlock(bytes, block, 512);
}

TEST(SfsVolume, RefusesAVolumeWhoseRootsAreDamaged) {
  // The default volume has 2048 blocks, so its last root is block 2047. A total of 4096 moves the
  // expected last root to 4095, which lies past the image, and the message names that block.
  const struct {
    const char* what;
    Damage damage;
    std::string problem;
  } cases[] = {
      {"first root checksum", [](std::string& b, auto&) { Flip(b, 0, 200); },
       "root block 0: bad checksum"},
      {"last root checksum", [](std::string& b, auto&) { Flip(b, 2047, 200); },
       "root block 2047: bad checksum"},
      {"last root's own block", [](std::string& b, auto&) { SetLong(b, 2047, 8, 2046); },
       "root block 2047: not a root block"},
      {"structure version", [](std::string& b, auto&) { SetLong(b, 0, 12, 0x00040000); },
       "root block 0: unsupported structure version"},
      {"total blocks past the image", [](std::string& b, auto&) { SetLong(b, 0, 48, 4096); },
       "root block 4095: cannot be read"},
      {"root object container",
       [](std::string& b, const SfsVolumeWriter& w) { Flip(b, w.RootContainer(), 40); },
       "root object container 2: damaged"},
      {"unfinished transaction",
       [](std::string& b, const SfsVolumeWriter& w) {
         // The block is sealed again with the new id, so the refusal comes from the id TRFA and
         // not from a bad checksum.
         SetLong(b, w.TransactionBlock(), 0, brix_test::DosTypeOf("TRFA"));
       },
       "holds an unfinished transaction"},
  };
  for (const auto& c : cases) {
    SfsVolumeWriter writer{SfsVolumeOptions{}};
    writer.AddFile("file", "x");
    std::string bytes = writer.Bytes();
    c.damage(bytes, writer);
    Mounted mounted(bytes);
    // The damage leaves the type in the first block intact, so the volume is still recognised as
    // SFS even though no reader comes back.
    EXPECT_TRUE(mounted.of_format) << c.what;
    EXPECT_EQ(mounted.volume, nullptr) << c.what;
    EXPECT_EQ(mounted.problem, c.problem) << c.what;
  }
}

TEST(SfsVolume, MakesWhatADamagedBlockHoldsUnreachable) {
  // The sound case shows that the expectations hold without damage. Where the root lists nothing,
  // dir cannot be found either, so parent_found is not compared in those rows.
  const struct {
    const char* what;
    Damage damage;
    std::vector<std::string> root_names;  // what the root lists then
    bool file_readable, link_readable, parent_found;
  } cases[] = {
      {"sound", [](std::string&, auto&) {}, {"link", "dir", "file"}, true, true, true},
      {"a container's checksum",
       [](std::string& b, const SfsVolumeWriter& w) { Flip(b, w.ContainersOf("").front(), 30); },
       {},
       false,
       false,
       true},
      {"a container that leads to itself",
       [](std::string& b, const SfsVolumeWriter& w) {
         // The long at offset 16 leads to the next container. Pointing it at its own block must
         // end the walk after one pass, with each name given once.
         std::uint32_t block = w.ContainersOf("").front();
         SetLong(b, block, 16, block);
       },
       {"link", "dir", "file"},
       true,
       true,
       true},
      {"a container of another directory",
       [](std::string& b, const SfsVolumeWriter& w) {
         // Offset 12 holds the directory the container belongs to. With a valid checksum but a
         // foreign owner, its objects must not show up in the root.
         SetLong(b, w.ContainersOf("").front(), 12, 99);
       },
       {},
       false,
       false,
       true},
      {"a container pointer past the volume",
       [](std::string& b, const SfsVolumeWriter& w) {
         // A next pointer out of bounds ends the chain, but the objects of the container that
         // holds it remain listed.
         SetLong(b, w.ContainersOf("").front(), 16, 0xFFFFFF00);
       },
       {"link", "dir", "file"},
       true,
       true,
       true},
      {"the extent tree",
       [](std::string& b, const SfsVolumeWriter& w) { Flip(b, w.ExtentRoot(), 100); },
       {"link", "dir", "file"},
       false,
       true,
       true},
      {"an extent that does not lead back",
       [](std::string& b, const SfsVolumeWriter& w) { SetLong(b, w.ExtentRoot(), 16 + 8, 7); },
       {"link", "dir", "file"},
       false,
       true,
       true},
      {"the soft link block",
       [](std::string& b, const SfsVolumeWriter& w) { Flip(b, w.SoftLinkBlock("link"), 30); },
       {"link", "dir", "file"},
       true,
       false,
       true},
      {"the node tree",
       [](std::string& b, const SfsVolumeWriter& w) { Flip(b, w.NodeRoot(), 30); },
       {"link", "dir", "file"},
       true,
       true,
       false},
  };
  for (const auto& c : cases) {
    SfsVolumeOptions options;
    options.with_recycled = false;
    SfsVolumeWriter writer(options);
    writer.AddFile("file", std::string(600, 'f'));
    writer.AddDirectory("dir");
    writer.AddDirectory("dir/sub");
    writer.AddSoftLink("link", "file");
    std::string bytes = writer.Bytes();
    c.damage(bytes, writer);
    Mounted mounted(bytes);
    // Damage outside the roots must not keep the volume from opening; it shows up later, when
    // something needs the damaged block.
    ASSERT_NE(mounted.volume, nullptr) << c.what << ": " << mounted.problem;
    EXPECT_EQ(mounted.Names(""), c.root_names) << c.what;
    VolumeEntry root, entry, parent;
    ASSERT_TRUE(mounted.volume->Root(root));
    char out[600];
    // The lookup has to succeed first, as it fills the entry that is read. 600 bytes are two
    // blocks, so a read that stops after the first counts as unreadable.
    bool file = mounted.volume->FindEntry(root, "file", entry) &&
                mounted.volume->ReadFile(entry, 0, out, sizeof out) == 600;
    EXPECT_EQ(file, c.file_readable) << c.what;
    std::string target;
    bool link = mounted.volume->FindEntry(root, "link", entry) &&
                mounted.volume->ReadSoftLink(entry, target);
    EXPECT_EQ(link, c.link_readable) << c.what;
    VolumeEntry dir;
    if (mounted.volume->FindEntry(root, "dir", dir) &&
        mounted.volume->FindEntry(dir, "sub", entry)) {
      // FindEntry already knows the parent's id from the directory it searched. ParentOf has to
      // find that object through the node tree, so a damaged tree breaks the climb but not this
      // comparison.
      EXPECT_EQ(entry.parent, dir.id) << c.what;
      bool climbed = mounted.volume->ParentOf(entry, parent);
      EXPECT_EQ(climbed, c.parent_found) << c.what;
      if (climbed) {
        // The object reached must be dir itself, which shows in its own parent being the root.
        EXPECT_EQ(parent.parent, root.id) << c.what;
      }
    }
  }
}

TEST(SfsVolume, TakesTheRootsFreeCountWhenTheBitmapIsDamaged) {
  SfsVolumeWriter writer{SfsVolumeOptions{}};
  std::string bytes = writer.Bytes();
  std::uint32_t real_free = writer.FreeBlocks();
  // The root info's free count lies 28 bytes before the end of the root container. Setting it 7
  // too low makes the two sources differ, so the result tells which one was used.
  SetLong(bytes, writer.RootContainer(), 512 - 28, real_free - 7);
  Mounted sound(bytes);
  ASSERT_NE(sound.volume, nullptr) << sound.problem;
  EXPECT_EQ(sound.volume->Figures().blocks_used, 2045u - real_free);  // the bitmap counts
  // Without a new checksum the bitmap block is damaged, and the root's count takes over: 7 fewer
  // free blocks make 7 more used ones. The first Mounted is unaffected, as it was given its own
  // copy of the bytes.
  Flip(bytes, writer.BitmapBase(), 100);
  Mounted damaged(bytes);
  ASSERT_NE(damaged.volume, nullptr) << damaged.problem;
  EXPECT_EQ(damaged.volume->Figures().blocks_used, 2045u - (real_free - 7));
}

}  // namespace
