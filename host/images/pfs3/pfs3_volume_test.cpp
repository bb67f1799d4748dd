/*
 * Builds PFS3 volumes in memory, mounts them and compares what the reader and the image file
 * system give back with what was written. A Pfs3VolumeWriter takes options, receives files, links
 * or deleted entries, may then have single words or anodes overwritten, and hands its bytes to
 * MountedPfs3, which opens the first partition. Changes to the writer have to come before Bytes(),
 * because the mount works on the string it was given. The parameterised suites run one body over a
 * table of layouts, refusals, damages, deldir states or rollover rings. Damage to the root block
 * or its extension must stop the mount, while damage further in leaves it standing and hides
 * objects.
 */
#include "host/images/pfs3/pfs3_volume.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/amiga/names.h"
#include "host/dos.h"
#include "host/images/amiga_partitions.h"
#include "host/images/image_fs.h"
#include "host/images/image_source.h"
#include "host/images/volume_reader.h"
#include "host/linux/volume_formats.h"
#include "tests/support/amiga_image_writer.h"
#include "tests/support/pfs3_image_writer.h"

namespace {

using brix_test::DosTypeOf;
using brix_test::PatternBytes;
using brix_test::Pfs3VolumeOptions;
using brix_test::Pfs3VolumeWriter;
using Handle = FileSystem::Handle;

// The first partition of an image held in memory, opened through the list of formats as
// the device table opens it, and served by the image file system.
class MountedPfs3 {
 public:
  // A constructor cannot use the ASSERT macros, which return from the function, so a failed
  // partition scan is recorded with EXPECT and the empty list ends the set-up. Then fs_ stays null
  // and ok() is false.
  explicit MountedPfs3(std::string bytes) : source_(ImageSource::FromBytes(std::move(bytes))) {
    std::vector<AmigaPartition> partitions;
    EXPECT_TRUE(ReadAmigaPartitions(*source_, partitions, problem_)) << problem_;
    if (partitions.empty()) return;
    // A refused volume comes back as nullptr with the reason in problem_; the refusal tests
    // compare that text word for word.
    volume_ = OpenVolume(VolumeFormats(), *source_, partitions.front(), problem_);
    if (volume_ != nullptr) fs_ = std::make_unique<ImageFileSystem>(*volume_);
  }

  // Call this before fs(), volume() or the helpers below: they dereference pointers that are null
  // after a refused mount.
  bool ok() const { return fs_ != nullptr; }
  const std::string& problem() const { return problem_; }
  ImageFileSystem& fs() { return *fs_; }
  VolumeReader& volume() { return *volume_; }
  // The path is resolved from handle 0, the root, so an empty path gives the root itself. A result
  // of 0 means nothing was found.
  Handle Locate(const std::string& path) { return fs_->Locate(0, SplitComponents(path)); }
  // What Examine gives of path; fib_DiskKey -1 when it cannot be reached.
  FileInfoBlock Examined(const std::string& path) {
    FileInfoBlock fib{};
    Handle handle = Locate(path);
    // -1 stands for both failures, a path that does not resolve and an Examine that fails. Tests
    // for absence therefore compare fib_DiskKey with -1.
    if (handle == 0 || !fs_->Examine(handle, &fib)) fib.fib_DiskKey = -1;
    if (handle != 0) fs_->Release(handle);
    return fib;
  }
  // The names ExNext delivers of the directory at path, in order, with sizes and blocks.
  std::vector<std::string> Listing(const std::string& path) {
    std::vector<std::string> listed;
    Handle dir = Locate(path);
    FileInfoBlock fib{};
    // Examine has to fill fib first, since ExNext goes on from the state it leaves there. A
    // directory that cannot be reached gives the single line "(none)", which differs from the
    // empty list of a readable directory without entries.
    if (dir == 0 || !fs_->Examine(dir, &fib)) return {"(none)"};
    // The bound of 1000 ends the test with a wrong listing, not a hang, if a damaged directory
    // chain were followed round and round.
    while (fs_->ExNext(dir, &fib) && listed.size() < 1000)
      listed.push_back(std::string(fib.fib_FileName) + " " + std::to_string(fib.fib_DirEntryType) +
                       " " + std::to_string(fib.fib_Size) + " " +
                       std::to_string(fib.fib_NumBlocks));
    fs_->Release(dir);
    return listed;
  }
  // The bytes of the file at path, read in pieces of piece bytes.
  std::string Read(const std::string& path, std::size_t piece = 700) {
    // The default piece of 700 bytes is no multiple of 512, so reads start and end inside sectors:
    // the first piece covers bytes 0 to 699 and crosses the boundary at 512.
    Handle handle = Locate(path);
    if (handle == 0) return "(none)";
    // The entry is copied out before the handle is released, and the reads go straight to the
    // volume, past the file system.
    VolumeEntry file = fs_->EntryOf(handle);
    fs_->Release(handle);
    std::string out;
    std::vector<char> buffer(piece);
    // The length gathered so far is the next offset. Zero and a negative result both end the loop,
    // so a file whose chain breaks off gives the bytes before the break, and one broken at its
    // first run gives "".
    for (long got; (got = volume_->ReadFile(file, out.size(), buffer.data(), piece)) > 0;)
      out.append(buffer.data(), static_cast<std::size_t>(got));
    return out;
  }

 private:
  // Order matters: members are destroyed from the last to the first, so the file system goes
  // before the volume it was built on, and the volume before the image it reads.
  std::unique_ptr<ImageSource> source_;
  std::unique_ptr<VolumeReader> volume_;
  std::unique_ptr<ImageFileSystem> fs_;
  std::string problem_;
};

// A small tree: files in the root and in a directory, one of them in several runs.
void AddTree(Pfs3VolumeWriter& writer) {
  // The third argument is the longest run in sectors. 1u << 30 is more than the file needs, so it
  // lies in one run, while Docs/big with 3 needs 10 sectors and gets runs of 3, 3, 3 and 1.
  writer.AddFile("readme", 1000, 1u << 30, "a note");
  writer.AddDir("Docs");
  writer.AddFile("Docs/big", 5000, 3);
  writer.AddFile("Docs/empty", 0);
  // The literal is split because the "a" after \xE7 is a hex digit and would be taken into the
  // escape. 513 bytes is one more than a sector, so the file must count 2 blocks.
  writer.AddFile(
      "fran\xE7"
      "ais",
      513);
}

// Lines as Listing() makes them: name, entry type, size, blocks. Type -3 is a file and 2 a
// directory; 1000 bytes round up to 2 blocks of 512. The order is that in which AddTree adds them,
// not alphabetical.
const std::vector<std::string> RootListing = {"readme -3 1000 2", "Docs 2 0 0",
                                              "fran\xE7"
                                              "ais -3 513 2"};

// One way to lay out a volume: shape changes the default options before the writer is built, and
// name becomes the last part of the test's name, so it must be unique and hold only letters,
// digits or underscores.
struct LayoutCase {
  const char* name;
  std::function<void(Pfs3VolumeOptions&)> shape;
};

class Pfs3Layouts : public ::testing::TestWithParam<LayoutCase> {};

// The same tree must read the same whatever the layout, so the expected values do not depend on
// the parameter.
TEST_P(Pfs3Layouts, ListsSizesBlocksAndDataInTheVolumesOrder) {
  Pfs3VolumeOptions options;
  GetParam().shape(options);
  Pfs3VolumeWriter writer(options);
  AddTree(writer);
  MountedPfs3 image(writer.Bytes());
  ASSERT_TRUE(image.ok()) << image.problem();
  EXPECT_EQ(image.Listing(""), RootListing);
  // 5000 bytes fill 9 sectors (4608 bytes) and 392 bytes of a tenth, hence 10 blocks; an empty
  // file takes none.
  EXPECT_EQ(image.Listing("Docs"), (std::vector<std::string>{"big -3 5000 10", "empty -3 0 0"}));
  EXPECT_EQ(image.Read("Docs/big"), PatternBytes("Docs/big", 5000));
  // One piece of 4096 is larger than the file, so the read must stop at byte 1000 and not at the
  // end of the second sector, byte 1024.
  EXPECT_EQ(image.Read("readme", 4096), PatternBytes("readme", 1000));
  EXPECT_STREQ(image.Examined("readme").fib_Comment, "a note");
  EXPECT_EQ(image.volume().VolumeName(), "Work");
}

// The first case leaves the options alone and is the base; each other case changes one property,
// except that the 4 KiB one also sets the number of reserved blocks. 0x50465302 is "PFS\2" in
// ASCII, the second type a boot block may carry.
INSTANTIATE_TEST_SUITE_P(
    Pfs3, Pfs3Layouts,
    ::testing::Values(
        LayoutCase{"SmallModeSplitAnodes", [](Pfs3VolumeOptions&) {}},
        LayoutCase{"PlainAnodeNumbers", [](Pfs3VolumeOptions& o) { o.split_anodes = false; }},
        LayoutCase{"SuperMode", [](Pfs3VolumeOptions& o) { o.super_index = true; }},
        LayoutCase{"TwoKiBReservedBlocks", [](Pfs3VolumeOptions& o) { o.reserved_bytes = 2048; }},
        LayoutCase{"FourKiBReservedBlocks",
                   [](Pfs3VolumeOptions& o) {
                     o.reserved_bytes = 4096;
                     o.reserved_blocks = 40;
                   }},
        LayoutCase{"NoExtraFields", [](Pfs3VolumeOptions& o) { o.dir_extension = false; }},
        LayoutCase{"BootBlockPfs2", [](Pfs3VolumeOptions& o) { o.boot_type = 0x50465302; }}),
    [](const ::testing::TestParamInfo<LayoutCase>& test) { return test.param.name; });

TEST(Pfs3Volume, ADirectoryOfManyBlocksIsListedBlockAfterBlock) {
  Pfs3VolumeWriter writer{Pfs3VolumeOptions{}};
  std::vector<std::string> expected;
  for (int i = 0; i < 120; ++i) {
    std::string name = "file_with_a_longer_name_" + std::to_string(i);
    writer.AddFile(name, 0);
    expected.push_back(name + " -3 0 0");
  }
  // Guards the test itself: if the entries fitted in one block, the listing would pass without the
  // reader ever going on to a next block.
  ASSERT_GT(writer.DirBlocks("").size(), 3u);
  MountedPfs3 image(writer.Bytes());
  ASSERT_TRUE(image.ok()) << image.problem();
  EXPECT_EQ(image.Listing(""), expected);
  // The last name added lies behind the earlier blocks, so this shows that a lookup by name walks
  // the chain as the listing does, and ignores case there too.
  EXPECT_NE(image.Examined("FILE_WITH_A_LONGER_NAME_119").fib_DiskKey, -1);
}

TEST(Pfs3Volume, NamesMatchInLatin1UpperCaseCutToTheVolumesLimit) {
  Pfs3VolumeWriter writer{Pfs3VolumeOptions{}};
  AddTree(writer);
  // 31 bytes is the limit of the default options, so this name is stored whole.
  std::string longest(31, 'n');
  writer.AddFile(longest, 10);
  MountedPfs3 image(writer.Bytes());
  ASSERT_TRUE(image.ok()) << image.problem();
  // \xC7 is the upper case of \xE7 in ISO-8859-1; folding ASCII letters alone would miss the file.
  EXPECT_NE(image
                .Examined("FRAN\xC7"
                          "AIS")
                .fib_DiskKey,
            -1);
  EXPECT_NE(image.Examined("docs/BIG").fib_DiskKey, -1);
  EXPECT_NE(image.Examined(longest + "extra").fib_DiskKey, -1);  // cut to 31 bytes
  // A prefix is no match: cutting applies only to names beyond the limit.
  EXPECT_EQ(image.Examined("readm").fib_DiskKey, -1);
  EXPECT_TRUE(image.volume().SameName("\xE9t\xE9", "\xC9T\xC9"));
  // These differ by 0x20, as a letter pair does, but neither is a letter, so folding must leave
  // both as they are.
  EXPECT_FALSE(image.volume().SameName("\xF7", "\xD7"));  // division and multiplication
  // \xFF has no upper case in ISO-8859-1, and 0xFF less 0x20 is 0xDF, a different letter. Folding
  // the whole range from 0xE0 up would wrongly make them equal.
  EXPECT_FALSE(image.volume().SameName("\xFF", "\xDF"));
}

TEST(Pfs3Volume, LongNamesReachTheExtensionsLimit) {
  Pfs3VolumeOptions options;
  // A name size of 107 allows names of 106 bytes, the length used below; the default would cut
  // them at 31.
  options.name_size = 107;
  Pfs3VolumeWriter writer(options);
  std::string name(106, 'L');
  writer.AddFile(name, 3);
  MountedPfs3 image(writer.Bytes());
  ASSERT_TRUE(image.ok()) << image.problem();
  EXPECT_EQ(image.Listing(""), (std::vector<std::string>{name + " -3 3 1"}));
  // NameLimit is not part of VolumeReader, hence the cast. It is unchecked and holds because the
  // image just mounted is a PFS3 one.
  EXPECT_EQ(static_cast<Pfs3Volume&>(image.volume()).NameLimit(), 106u);
}

TEST(Pfs3Volume, LargeFileSizesComeFromTheExtraFields) {
  Pfs3VolumeOptions options;
  options.large_files = true;
  Pfs3VolumeWriter writer(options);
  // The low 32 bits of this size are 100, so a reader that dropped the high part would report 100
  // bytes in 1 block. The right count is 5 * 8388608 + 1 = 41943041 blocks.
  std::uint64_t size = (std::uint64_t{5} << 32) + 100;
  writer.AddFile("huge", size);
  MountedPfs3 image(writer.Bytes());
  ASSERT_TRUE(image.ok()) << image.problem();
  FileInfoBlock fib = image.Examined("huge");
  EXPECT_EQ(fib.fib_Size64, static_cast<std::int64_t>(size));
  EXPECT_EQ(fib.fib_NumBlocks64, static_cast<std::int64_t>((size + 511) / 512));
}

TEST(Pfs3Volume, ARolloverFileShowsItsVirtualSizeAndCountsTheBlocksItTakes) {
  Pfs3VolumeWriter writer{Pfs3VolumeOptions{}};
  writer.AddRollover("log", 4096, 1000);
  MountedPfs3 image(writer.Bytes());
  ASSERT_TRUE(image.ok()) << image.problem();
  // The size is the 1000 bytes shown, while the blocks are those of the whole ring: 4096 / 512 =
  // 8. Type -16 marks a rollover file.
  EXPECT_EQ(image.Listing(""), (std::vector<std::string>{"log -16 1000 8"}));
}

TEST(Pfs3Volume, ProtectionDatesAndTheRootAreAsStored) {
  Pfs3VolumeWriter writer{Pfs3VolumeOptions{}};
  // The protection value has bits set above the low byte, so a reader that took only one byte of
  // it would fail here.
  writer.AddFile("script", 10, 1u << 30, "", 0x00420040);
  MountedPfs3 image(writer.Bytes());
  ASSERT_TRUE(image.ok()) << image.problem();
  FileInfoBlock fib = image.Examined("script");
  EXPECT_EQ(fib.fib_Protection, 0x00420040);
  EXPECT_EQ(fib.fib_Date.ds_Days, 16801);
  EXPECT_EQ(fib.fib_Date.ds_Minute, 600);
  EXPECT_EQ(fib.fib_Date.ds_Tick, 50);
  FileInfoBlock root = image.Examined("");
  // The root's date is a day later than the file's, 16802 against 16801, so a mix-up of the two
  // sources would show.
  EXPECT_EQ(root.fib_Date.ds_Days, 16802);
  EXPECT_STREQ(root.fib_FileName, "Work");
}

TEST(Pfs3Volume, LinksOfBothKindsLeadToTheirObject) {
  Pfs3VolumeWriter writer{Pfs3VolumeOptions{}};
  AddTree(writer);
  writer.AddHardLink("tofile", "Docs/big");
  writer.AddHardLink("todir", "Docs");
  writer.AddSoftLink("soft", "Docs/big");
  MountedPfs3 image(writer.Bytes());
  ASSERT_TRUE(image.ok()) << image.problem();
  std::vector<std::string> listed = image.Listing("");
  // Three entries of AddTree and three links, so the links stand at indexes 3 to 5.
  ASSERT_EQ(listed.size(), 6u);
  // A listing shows the link's own entry: type -4 for a hard link to a file, 4 for one to a
  // directory, 3 for a soft link. The soft link's size is the 8 characters of "Docs/big", held in
  // 1 block.
  EXPECT_EQ(listed[3], "tofile -4 0 0");
  EXPECT_EQ(listed[4], "todir 4 0 0");
  EXPECT_EQ(listed[5], "soft 3 8 1");
  // Reached by path, the links are followed, so Examine gives the size of Docs/big and not the 8
  // or 0 of the listing.
  EXPECT_EQ(image.Examined("soft").fib_Size, 5000);
  EXPECT_EQ(image.Examined("tofile").fib_Size, 5000);
  EXPECT_EQ(image.Listing("todir"), image.Listing("Docs"));
  EXPECT_EQ(image.Examined("todir/big").fib_Size, 5000);
}

TEST(Pfs3Volume, ParentsLeadBackToTheRoot) {
  Pfs3VolumeWriter writer{Pfs3VolumeOptions{}};
  writer.AddDir("a");
  writer.AddDir("a/b");
  writer.AddFile("a/b/c", 1);
  MountedPfs3 image(writer.Bytes());
  ASSERT_TRUE(image.ok()) << image.problem();
  Handle c = image.Locate("a/b/c");
  ASSERT_NE(c, 0u);
  std::vector<std::string> names;
  // Parent of the root gives 0, which ends the walk; the check on names.size() ends it if parents
  // ever formed a circle.
  for (Handle at = image.fs().Parent(c); at != 0; at = image.fs().Parent(at)) {
    FileInfoBlock fib{};
    image.fs().Examine(at, &fib);
    names.push_back(fib.fib_FileName);
    if (names.size() > 5) break;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"b", "a", "Work"}));
}

TEST(Pfs3Volume, InfoCountsAsTheHandlerDoes) {
  Pfs3VolumeWriter writer{Pfs3VolumeOptions{}};
  AddTree(writer);
  MountedPfs3 image(writer.Bytes());
  ASSERT_TRUE(image.ok()) << image.problem();
  VolumeFigures figures = image.volume().Figures();
  // Sectors 0 to LastReserved() are the reserved area, and 16 more are always kept free. Were the
  // last reserved sector 100, that would leave 8192 - 100 - 1 - 16 = 8075.
  std::uint64_t blocks = 8192 - writer.LastReserved() - 1 - 16;
  EXPECT_EQ(figures.bytes_per_block, 512u);
  EXPECT_EQ(figures.blocks, blocks);
  // BlocksFree() still contains the 16 kept sectors, so they are taken off before it is
  // subtracted. Otherwise an empty volume would come out with 16 blocks fewer than none in use.
  EXPECT_EQ(figures.blocks_used, blocks - (writer.BlocksFree() - 16));
  EXPECT_EQ(figures.disk_type, DosTypeOf("DOS\3"));
}

TEST(Pfs3Volume, APartitionOfTypePfs3InARigidDiskBlockIsRead) {
  // These types stand in the partition table, not in the boot block: there PFS\3 is refused, as a
  // later test shows.
  for (std::uint32_t type : {DosTypeOf("PFS\3"), DosTypeOf("PDS\3")}) {
    Pfs3VolumeOptions options;
    options.block_count = brix_test::Pfs3PartitionBlocks;
    options.reserved_blocks = 40;
    Pfs3VolumeWriter writer(options);
    AddTree(writer);
    MountedPfs3 image(brix_test::Pfs3DiskImage(writer, type));
    ASSERT_TRUE(image.ok()) << image.problem();
    EXPECT_EQ(image.Listing(""), RootListing);
    EXPECT_EQ(image.Read("Docs/big"), PatternBytes("Docs/big", 5000));
  }
}

// One way to spoil a volume so that it must not open, with the exact text the mount has to give.
struct RefusalCase {
  const char* name;
  std::function<void(Pfs3VolumeWriter&)> damage;
  std::string problem;
};

class Pfs3Refusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Pfs3Refusals, ARootBlockThatIsNotSoundGivesAProblem) {
  Pfs3VolumeWriter writer{Pfs3VolumeOptions{}};
  GetParam().damage(writer);
  MountedPfs3 image(writer.Bytes());
  EXPECT_FALSE(image.ok());
  EXPECT_EQ(image.problem(), GetParam().problem);
}

// SetLong and SetWord take a block, a byte offset in it and a value. A root type that differs from
// the boot block's means the partition is not taken for PFS3, so the message is the general one of
// the format list; the cases that name the root block or extension are recognised first and then
// found unsound. Sector 9000 lies past the end of a partition of 8192.
INSTANTIATE_TEST_SUITE_P(
    Pfs3, Pfs3Refusals,
    ::testing::Values(
        RefusalCase{"RootTypeDiffersFromTheBootBlock",
                    [](Pfs3VolumeWriter& w) { w.SetLong(2, 0, 0x50465302); },
                    std::string("PFS\x01 is not an OFS or FFS volume")},
        RefusalCase{"NoHardDiskMode", [](Pfs3VolumeWriter& w) { w.SetLong(2, 4, 0); },
                    "root block 2: not in hard-disk mode"},
        RefusalCase{"ReservedSize", [](Pfs3VolumeWriter& w) { w.SetWord(2, 64, 512); },
                    "root block 2: reserved blocks of 512 bytes cannot be read"},
        RefusalCase{"ReservedPastTheEnd", [](Pfs3VolumeWriter& w) { w.SetLong(2, 52, 9000); },
                    "root block 2: reserved area outside the partition"},
        RefusalCase{"ExtensionDamaged",
                    [](Pfs3VolumeWriter& w) { w.SetWord(w.ExtensionBlock(), 0, 0); },
                    "root block extension 4 is damaged"},
        RefusalCase{"BootBlockDos", [](Pfs3VolumeWriter& w) { w.SetLong(0, 0, 0x444F5308); },
                    std::string("DOS\x08 is not an OFS or FFS volume")}),
    [](const ::testing::TestParamInfo<RefusalCase>& test) { return test.param.name; });

TEST(Pfs3Volume, ABootBlockThatSaysPfs3IsNoVolumeOfAnyFormat) {
  Pfs3VolumeWriter writer{Pfs3VolumeOptions{}};
  writer.SetLong(0, 0, DosTypeOf("PFS\3"));  // no boot block says PFS\3
  MountedPfs3 image(writer.Bytes());
  EXPECT_FALSE(image.ok());
  EXPECT_EQ(image.problem(), "PFS\3 is not an OFS or FFS volume");
}

// Damage below the root block. The mount must succeed, and the two expected values show how far
// the loss reaches.
struct DamageCase {
  const char* name;
  std::function<void(Pfs3VolumeWriter&)> damage;
  std::vector<std::string> root;  // the root's listing after the damage
  std::string big;                // what Docs/big reads
};

const std::string Big = PatternBytes("Docs/big", 5000);

class Pfs3Damage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(Pfs3Damage, ADamagedBlockMakesItsObjectUnreachable) {
  Pfs3VolumeWriter writer{Pfs3VolumeOptions{}};
  AddTree(writer);
  GetParam().damage(writer);
  MountedPfs3 image(writer.Bytes());
  ASSERT_TRUE(image.ok()) << image.problem();
  EXPECT_EQ(image.Listing(""), GetParam().root);
  EXPECT_EQ(image.Read("Docs/big"), GetParam().big);
}

// Directory entries start at byte 20 of their block. An entry length of 4 leaves no way to step
// on, so the whole block is lost; a NUL in the name at byte 38 costs only that entry, as its
// length still leads to the next. Anode 5 is the root directory's, so a Docs block claiming it is
// refused, and losing the anode or index block on the way to it empties the root. Block 8000 is
// inside the partition but past the reserved area.
INSTANTIATE_TEST_SUITE_P(
    Pfs3, Pfs3Damage,
    ::testing::Values(
        DamageCase{"DirBlockId",
                   [](Pfs3VolumeWriter& w) { w.SetWord(w.DirBlocks("Docs")[0], 0, 0x4241); },
                   RootListing, "(none)"},
        DamageCase{"DirBlockOfAnotherDirectory",
                   [](Pfs3VolumeWriter& w) { w.SetLong(w.DirBlocks("Docs")[0], 12, 5); },
                   RootListing, "(none)"},
        DamageCase{"EntryTooShortForItsName",
                   [](Pfs3VolumeWriter& w) { w.SetWord(w.DirBlocks("")[0], 20, 0x04FD); },
                   {},
                   "(none)"},
        DamageCase{"NameWithANul",
                   [](Pfs3VolumeWriter& w) { w.SetWord(w.DirBlocks("")[0], 38, 0x7200); },
                   {RootListing[1], RootListing[2]},
                   Big},
        DamageCase{"AnodeBlockSequence",
                   [](Pfs3VolumeWriter& w) { w.SetLong(w.AnodeBlock(5), 8, 7); },
                   {},
                   "(none)"},
        DamageCase{"IndexBlockId",
                   [](Pfs3VolumeWriter& w) { w.SetWord(w.IndexBlock(0), 0, 0); },
                   {},
                   "(none)"},
        DamageCase{"IndexInTheRootPastTheArea",
                   [](Pfs3VolumeWriter& w) { w.SetLong(2, 116, 8000); },
                   {},
                   "(none)"},
        DamageCase{"DataRunPastThePartition",
                   [](Pfs3VolumeWriter& w) {
                     // The run would cover sectors 8190 to 8192, but the last one is 8191. The run
                     // is refused as a whole, so not even its two valid sectors are read.
                     std::uint32_t a = w.AnodeOf("Docs/big");
                     w.SetAnode(a, 3, 8190, a + 1);
                   },
                   RootListing, ""},
        DamageCase{"DataRunInTheReservedArea",
                   [](Pfs3VolumeWriter& w) {
                     // Sector 10 belongs to the reserved area, where file data can never lie,
                     // though it is a valid sector of the partition.
                     std::uint32_t a = w.AnodeOf("Docs/big");
                     w.SetAnode(a, 3, 10, a + 1);
                   },
                   RootListing, ""},
        DamageCase{"FileChainLoopsBack",
                   [](Pfs3VolumeWriter& w) {
                     // The second anode becomes an empty run that follows itself. The read must
                     // end after the first run, 3 * 512 = 1536 bytes, and not spin on a chain that
                     // brings no data.
                     std::uint32_t a = w.AnodeOf("Docs/big");
                     w.SetAnode(a + 1, 0, 0, a + 1);
                   },
                   RootListing, Big.substr(0, 1536)},
        DamageCase{"DirChainLoopsBack",
                   [](Pfs3VolumeWriter& w) { w.SetAnode(5, 1, w.DirBlocks("")[0], 5); },
                   RootListing, Big}),
    [](const ::testing::TestParamInfo<DamageCase>& test) { return test.param.name; });

// A volume with a deldir of two blocks: deleted files in slots of both blocks, one in runs
// of a sector, one empty, and a tree of live files beside them.
struct DeldirVolume {
  // Anode numbers of the deleted files, so that a case can find their sectors or rewrite their
  // chains; the next anode of a chain is the number plus one.
  std::uint32_t old_file = 0, long_name = 0, second = 0;
};

// In the default layout the first deldir block holds slots 0 to 30, so slot 33 is the third slot
// of the second block. The 1100 bytes in runs of one sector give a chain of 3 anodes. The slots
// between stay empty and must not be listed.
DeldirVolume AddDeleted(Pfs3VolumeWriter& writer) {
  AddTree(writer);
  DeldirVolume added;
  added.old_file = writer.AddDeleted(0, "old.txt", 1000);
  added.long_name = writer.AddDeleted(1, "averylongfilename.doc", 1100, 1);
  writer.AddDeleted(5, "empty", 0);
  added.second = writer.AddDeleted(33, "second", 2000);
  return added;
}

// A name is the first 15 bytes of the old one, an @ and the slot in three digits, so
// "averylongfilename.doc" in slot 1 becomes "averylongfilena@001".
const std::vector<std::string> DeldirListing = {"old.txt@000 -3 1000 2",
                                                "averylongfilena@001 -3 1100 3", "empty@005 -3 0 0",
                                                "second@033 -3 2000 4"};

Pfs3VolumeOptions WithDeldir() {
  Pfs3VolumeOptions options;
  options.deldir_blocks = 2;
  return options;
}

// shape may be empty and is then skipped. The damage gets the anode numbers from AddDeleted, so it
// runs after the files are in place.
struct DeldirCase {
  const char* name;
  std::function<void(Pfs3VolumeOptions&)> shape;
  std::function<void(Pfs3VolumeWriter&, const DeldirVolume&)> damage;
  std::vector<std::string> listed;  // the deldir's listing; "(none)" when it cannot be reached
};

class Pfs3Deldir : public ::testing::TestWithParam<DeldirCase> {};

TEST_P(Pfs3Deldir, ListsTheDeletedFilesThatAreStillWhole) {
  Pfs3VolumeOptions options = WithDeldir();
  // A std::function made from nullptr throws when it is called, so both are tested first.
  if (GetParam().shape) GetParam().shape(options);
  Pfs3VolumeWriter writer(options);
  DeldirVolume added = AddDeleted(writer);
  if (GetParam().damage) GetParam().damage(writer, added);
  MountedPfs3 image(writer.Bytes());
  ASSERT_TRUE(image.ok()) << image.problem();
  EXPECT_EQ(image.Listing(".DELDIR"), GetParam().listed);
  // The root still lists only its own entries: the deldir can be reached by name but does not show
  // up there, and damage to it does not touch the live files.
  EXPECT_EQ(image.Listing(""), RootListing);
}

void NoDamage(Pfs3VolumeWriter&, const DeldirVolume&) {}

// What Listing() gives when there is no deldir, as against {}, a deldir that opens but has nothing
// to list.
const std::vector<std::string> Unreachable = {"(none)"};

// A damaged first deldir block empties the listing although the second block is sound, whereas a
// damaged second block costs only slot 33. With the bitmap block spoiled, no sector can be shown
// to be free, so just the empty file, which has none, remains.
INSTANTIATE_TEST_SUITE_P(
    Pfs3, Pfs3Deldir,
    ::testing::Values(
        DeldirCase{"SmallMode", nullptr, NoDamage, DeldirListing},
        DeldirCase{"SuperMode", [](Pfs3VolumeOptions& o) { o.super_index = true; }, NoDamage,
                   DeldirListing},
        DeldirCase{"PlainAnodeNumbers", [](Pfs3VolumeOptions& o) { o.split_anodes = false; },
                   NoDamage, DeldirListing},
        DeldirCase{"TwoKiBReservedBlocks", [](Pfs3VolumeOptions& o) { o.reserved_bytes = 2048; },
                   NoDamage, DeldirListing},
        DeldirCase{
            "SwitchedOffBySizeZero", nullptr,
            [](Pfs3VolumeWriter& w, const DeldirVolume&) { w.SetWord(w.ExtensionBlock(), 54, 0); },
            Unreachable},
        DeldirCase{
            "SwitchedOffByTheOptions", nullptr,
            [](Pfs3VolumeWriter& w, const DeldirVolume&) { w.SetLong(2, 4, 1 | 2 | 4 | 32); },
            Unreachable},
        DeldirCase{"NoExtraFields", [](Pfs3VolumeOptions& o) { o.dir_extension = false; }, NoDamage,
                   Unreachable},
        DeldirCase{"FirstBlockTakenAgain",
                   nullptr,
                   [](Pfs3VolumeWriter& w, const DeldirVolume& d) {
                     // A sector in use again may hold another file's data, so the deleted file is
                     // no longer whole and disappears.
                     w.TakeSector(w.FirstSector(d.old_file));
                   },
                   {DeldirListing[1], DeldirListing[2], DeldirListing[3]}},
        DeldirCase{"BlockOfALaterRunTakenAgain",
                   nullptr,
                   [](Pfs3VolumeWriter& w, const DeldirVolume& d) {
                     // The file's three runs are single sectors in a row, so + 2 is the last of
                     // them: the check has to follow the whole chain, not just its first anode.
                     w.TakeSector(w.FirstSector(d.long_name) + 2);
                   },
                   {DeldirListing[0], DeldirListing[2], DeldirListing[3]}},
        DeldirCase{
            "FirstBlockId",
            nullptr,
            [](Pfs3VolumeWriter& w, const DeldirVolume&) { w.SetWord(w.DeldirBlock(0), 0, 0); },
            {}},
        DeldirCase{
            "SecondBlockSequence",
            nullptr,
            [](Pfs3VolumeWriter& w, const DeldirVolume&) { w.SetLong(w.DeldirBlock(1), 8, 0); },
            {DeldirListing[0], DeldirListing[1], DeldirListing[2]}},
        DeldirCase{"BlockPastTheReservedArea",
                   nullptr,
                   [](Pfs3VolumeWriter& w, const DeldirVolume&) {
                     // Byte 144 of the extension holds the number of the first deldir block. 8000
                     // is in the partition but not in the reserved area, so it is refused before
                     // being read.
                     w.SetLong(w.ExtensionBlock(), 144, 8000);
                   },
                   {}},
        DeldirCase{"ChainLoopsBack",
                   nullptr,
                   [](Pfs3VolumeWriter& w, const DeldirVolume& d) {
                     // The second anode keeps its sector but leads back to the first, so the chain
                     // never reaches the third sector that 1100 bytes need.
                     w.SetAnode(d.long_name + 1, 1, w.FirstSector(d.long_name + 1), d.long_name);
                   },
                   {DeldirListing[0], DeldirListing[2], DeldirListing[3]}},
        DeldirCase{
            "RunPastThePartition",
            nullptr,
            [](Pfs3VolumeWriter& w, const DeldirVolume& d) { w.SetAnode(d.second, 4, 8190, 0); },
            {DeldirListing[0], DeldirListing[1], DeldirListing[2]}},
        DeldirCase{"NameLongerThanASlotHolds",
                   nullptr,
                   [](Pfs3VolumeWriter& w, const DeldirVolume&) {
                     // Slots start at byte 32 of the block; a slot's name length is its byte 14
                     // and its name begins at byte 15. The word sets a length of 200 and puts the
                     // first letter of "old.txt" back.
                     w.SetWord(w.DeldirBlock(0), 32 + 14, 200 << 8 | 'o');
                   },
                   {DeldirListing[1], DeldirListing[2], DeldirListing[3]}},
        DeldirCase{"NameWithANul",
                   nullptr,
                   [](Pfs3VolumeWriter& w, const DeldirVolume&) {
                     // Bytes 16 and 17 of the slot are the second and third of the name: the l
                     // stays and the d becomes NUL.
                     w.SetWord(w.DeldirBlock(0), 32 + 16, 0x6C00);
                   },
                   {DeldirListing[1], DeldirListing[2], DeldirListing[3]}},
        DeldirCase{
            "BitmapId",
            nullptr,
            [](Pfs3VolumeWriter& w, const DeldirVolume&) { w.SetWord(w.BitmapBlock(), 0, 0); },
            {DeldirListing[2]}},
        DeldirCase{"SlotEmptied",
                   nullptr,
                   [](Pfs3VolumeWriter& w, const DeldirVolume&) {
                     // The third slot of the second block is slot 33. A zero in its first long
                     // marks the slot as unused.
                     w.SetLong(w.DeldirBlock(1), 32 + 32 * 2, 0);
                   },
                   {DeldirListing[0], DeldirListing[1], DeldirListing[2]}}),
    [](const ::testing::TestParamInfo<DeldirCase>& test) { return test.param.name; });

TEST(Pfs3Volume, TheDeldirIsReachedByNameAndShowsTheExtensionsFields) {
  Pfs3VolumeWriter writer(WithDeldir());
  AddDeleted(writer);
  MountedPfs3 image(writer.Bytes());
  ASSERT_TRUE(image.ok()) << image.problem();
  for (const char* name : {".DELDIR", ".deldir", ".DelDir"}) {
    FileInfoBlock fib = image.Examined(name);
    // Any case finds the deldir, yet the name given back is the fixed upper-case one. Its date,
    // 16803, is neither the root's 16802 nor the files' 16801, so it must come from the extension.
    EXPECT_EQ(fib.fib_DirEntryType, ST_USERDIR) << name;
    EXPECT_STREQ(fib.fib_FileName, ".DELDIR");
    EXPECT_EQ(fib.fib_Protection, 5);
    EXPECT_EQ(fib.fib_Size, 0);
    EXPECT_EQ(fib.fib_NumBlocks, 0);
    EXPECT_EQ(fib.fib_Date.ds_Days, 16803);
  }
  FileInfoBlock file = image.Examined(".DELDIR/old.txt@000");
  EXPECT_EQ(file.fib_DirEntryType, ST_FILE);
  EXPECT_EQ(file.fib_Protection, 5);
  EXPECT_EQ(file.fib_Date.ds_Days, 16801);
  EXPECT_STREQ(file.fib_Comment, "");
  // One letter too many must not match: the name is compared whole.
  EXPECT_EQ(image.Examined(".DELDIRX").fib_DiskKey, -1);
  EXPECT_EQ(image.Examined("Docs/.DELDIR").fib_DiskKey, -1);  // only in the root
  // Up from a deleted file: the deldir, then the root.
  Handle deleted = image.Locate(".DELDIR/second@033");
  ASSERT_NE(deleted, 0u);
  std::vector<std::string> names;
  for (Handle at = image.fs().Parent(deleted); at != 0 && names.size() < 5;
       at = image.fs().Parent(at)) {
    FileInfoBlock fib{};
    image.fs().Examine(at, &fib);
    names.push_back(fib.fib_FileName);
  }
  EXPECT_EQ(names, (std::vector<std::string>{".DELDIR", "Work"}));
}

TEST(Pfs3Volume, AnEntryOfTheRootNamedLikeTheDeldirComesFirst) {
  Pfs3VolumeWriter writer(WithDeldir());
  AddDeleted(writer);
  // A live file of that name, in other case, is added beside the deldir. The real entry must win,
  // or the file could not be reached at all.
  writer.AddFile(".deldir", 10);
  MountedPfs3 image(writer.Bytes());
  ASSERT_TRUE(image.ok()) << image.problem();
  EXPECT_EQ(image.Examined(".DELDIR").fib_DirEntryType, ST_FILE);
}

TEST(Pfs3Volume, ADeletedFileIsNamedByItsSlotAndItsNameBeforeTheLastAt) {
  Pfs3VolumeWriter writer(WithDeldir());
  AddDeleted(writer);
  MountedPfs3 image(writer.Bytes());
  ASSERT_TRUE(image.ok()) << image.problem();
  struct NameCase {
    const char* path;
    bool found;
  };
  // The number after the @ chooses the slot and the name before it must then fit that slot.
  // Leading zeros may be missing and text after the digits is ignored, but a number is required.
  // The name must be the shortened one, slot 40 is empty, and 99999999999 does not fit in 32 bits,
  // so it must not wrap round to some slot.
  for (const NameCase& c : std::vector<NameCase>{{".DELDIR/OLD.TXT@000", true},
                                                 {".deldir/old.txt@0", true},
                                                 {".DELDIR/old.txt@000xyz", true},
                                                 {".DELDIR/averylongfilena@1", true},
                                                 {".DELDIR/second@33", true},
                                                 {".DELDIR/old.txt@001", false},
                                                 {".DELDIR/old.txt", false},
                                                 {".DELDIR/old.txt@", false},
                                                 {".DELDIR/averylongfilename.doc@001", false},
                                                 {".DELDIR/empty@040", false},
                                                 {".DELDIR/empty@99999999999", false}}) {
    EXPECT_EQ(image.Examined(c.path).fib_DiskKey != -1, c.found) << c.path;
  }
}

TEST(Pfs3Volume, ADeletedFileReadsAsItWasWritten) {
  Pfs3VolumeWriter writer(WithDeldir());
  AddDeleted(writer);
  MountedPfs3 image(writer.Bytes());
  ASSERT_TRUE(image.ok()) << image.problem();
  EXPECT_EQ(image.Read(".DELDIR/old.txt@000"), PatternBytes("old.txt", 1000));
  // Pieces of 300 bytes cross the one-sector runs: the second covers bytes 300 to 599 and needs
  // two anodes. The pattern is that of the full name, although the slot keeps only 15 bytes of it.
  EXPECT_EQ(image.Read(".DELDIR/averylongfilena@001", 300),
            PatternBytes("averylongfilename.doc", 1100));
  // An empty string means the file was found and has no data; a file not found would read as
  // "(none)".
  EXPECT_EQ(image.Read(".DELDIR/empty@005"), "");
}

TEST(Pfs3Volume, ALargeDeletedFileTakesItsHighSizeWord) {
  Pfs3VolumeOptions options = WithDeldir();
  options.large_files = true;
  Pfs3VolumeWriter writer(options);
  // The low part is 7 and the high word 3, kept apart in the slot. Without the high word the file
  // would show 7 bytes; with it, 3 * 8388608 + 1 = 25165825 blocks.
  std::uint64_t size = (std::uint64_t{3} << 32) + 7;
  writer.AddDeleted(2, "huge", size);
  MountedPfs3 image(writer.Bytes());
  ASSERT_TRUE(image.ok()) << image.problem();
  FileInfoBlock fib = image.Examined(".DELDIR/huge@002");
  EXPECT_EQ(fib.fib_Size64, static_cast<std::int64_t>(size));
  EXPECT_EQ(fib.fib_NumBlocks64, static_cast<std::int64_t>((size + 511) / 512));
}

// Older handlers kept names of up to 17 bytes in a slot, in the two bytes that now hold the
// high size word: a name of 17 bytes leaves no size word, one of 16 shares its first byte.
TEST(Pfs3Volume, ASlotNameOfOlderHandlersLeavesNoRoomForTheHighSizeWord) {
  Pfs3VolumeOptions options = WithDeldir();
  options.large_files = true;
  Pfs3VolumeWriter writer(options);
  std::string stem(15, 'n');
  std::uint64_t size = (std::uint64_t{0x4142} << 32) + 5;  // its high word reads "AB"
  writer.AddDeleted(2, stem, size);
  writer.AddDeleted(3, stem, size);
  // Only the length byte changes, to 16; the 'n' rewrites the first letter as it was. The name now
  // runs one byte into the high size word and picks up its "A".
  writer.SetWord(writer.DeldirBlock(0), 32 + 32 * 2 + 14, 16 << 8 | 'n');
  // With 17 the name covers both bytes of the word, "AB".
  writer.SetWord(writer.DeldirBlock(0), 32 + 32 * 3 + 14, 17 << 8 | 'n');
  MountedPfs3 image(writer.Bytes());
  ASSERT_TRUE(image.ok()) << image.problem();
  // At 16 bytes the word still counts as size, so the full size is kept although one byte of it is
  // also a letter of the name.
  EXPECT_EQ(image.Examined(".DELDIR/" + stem + "A@002").fib_Size64,
            static_cast<std::int64_t>(size));
  // At 17 bytes both belong to the name, so only the low 32 bits, 5, are the size.
  EXPECT_EQ(image.Examined(".DELDIR/" + stem + "AB@003").fib_Size64, 5);
}

// ring is the size of the file's space in bytes, shown how many bytes it gives, and roll the
// offset in the ring where reading starts.
struct RolloverCase {
  const char* name;
  std::uint32_t ring, shown, roll;
  std::string expected;  // from the ring's bytes
};

class Pfs3Rollover : public ::testing::TestWithParam<RolloverCase> {};

TEST_P(Pfs3Rollover, ReadsTheBytesItShowsFromTheRollPointerRoundItsRing) {
  const RolloverCase& c = GetParam();
  Pfs3VolumeWriter writer{Pfs3VolumeOptions{}};
  writer.AddRollover("log", c.ring, c.shown, c.roll);
  MountedPfs3 image(writer.Bytes());
  ASSERT_TRUE(image.ok()) << image.problem();
  EXPECT_EQ(image.Examined("log").fib_Size, static_cast<std::int32_t>(c.shown));
  // The blocks follow from the ring, not from the bytes shown: even the case that shows nothing
  // takes 8.
  EXPECT_EQ(image.Examined("log").fib_NumBlocks, static_cast<std::int32_t>((c.ring + 511) / 512));
  // Read twice on purpose: in 700-byte pieces, where the turn at the ring's end can fall inside a
  // piece or between two, and then in one piece larger than the ring.
  EXPECT_EQ(image.Read("log"), c.expected);
  EXPECT_EQ(image.Read("log", 5000), c.expected);
}

TEST(Pfs3Volume, AHardLinkLeadsToARolloverFile) {
  Pfs3VolumeWriter writer{Pfs3VolumeOptions{}};
  writer.AddRollover("log", 4096, 1000, 3500);
  writer.AddHardLink("link", "log");
  MountedPfs3 image(writer.Bytes());
  ASSERT_TRUE(image.ok()) << image.problem();
  EXPECT_EQ(image.Examined("link").fib_Size, 1000);
  // The link takes on the object's own type, -16, and not the -4 of a link to a file, and its size
  // is the 1000 bytes shown.
  EXPECT_EQ(image.Examined("link").fib_DirEntryType, -16);
}

const std::string Ring = PatternBytes("log", 4096);

// From 3500 the ring has 596 bytes to its end, so 1000 bytes take 404 more from the start. From
// 4095 there is 1 byte, then 4094. A pointer of 4096, just past the last byte, counts as 0. With
// nothing shown the pointer does not matter.
INSTANTIATE_TEST_SUITE_P(
    Pfs3, Pfs3Rollover,
    ::testing::Values(
        RolloverCase{"FromTheStart", 4096, 1000, 0, Ring.substr(0, 1000)},
        RolloverCase{"RoundTheEnd", 4096, 1000, 3500, Ring.substr(3500) + Ring.substr(0, 404)},
        RolloverCase{"FullRing", 4096, 4095, 4095, Ring.substr(4095) + Ring.substr(0, 4094)},
        RolloverCase{"PointerAtTheRingsEnd", 4096, 10, 4096, Ring.substr(0, 10)},
        RolloverCase{"Empty", 4096, 0, 100, ""}),
    [](const ::testing::TestParamInfo<RolloverCase>& test) { return test.param.name; });

}  // namespace
