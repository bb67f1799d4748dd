// Disk images as volumes, end to end: images made by the test-side writer (and, where they
// are at hand, images made by other programs) named in a device table of the test's own,
// the built command run over them, and its report compared byte for byte with lines worked
// out here from what each image holds. On an image, a volume's bytes per block are what
// Info gives for it: the block size on FFS, the 24 bytes of each data block's header less
// on OFS, so that an OFS floppy counts 488 bytes a block.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/amiga_image_writer.h"
#include "tests/support/board_files.h"
#include "tests/support/expected_report.h"
#include "tests/support/test_support.h"

namespace brix_test {
namespace {

constexpr std::int64_t kFfsBlock = 512;
constexpr std::int64_t kOfsBlock = 512 - 24;

struct Line {
  std::int64_t files;
  std::int64_t blocks;
  std::string path;
};

std::string Lines(const std::vector<Line>& lines, std::int64_t block_bytes) {
  std::string text;
  for (const Line& line : lines)
    text += DirectoryLine(line.files, line.blocks * block_bytes, line.path);
  return text;
}

// The table's own message for a line: "brix: FILE:LINE: what".
std::string TableMessage(const TempDir& dir, int line, const std::string& what) {
  return "brix: " + dir / "assigns" + ":" + std::to_string(line) + ": " + what + "\n";
}

AmigaVolumeOptions Floppy(bool fast_file_system, const std::string& volume_name) {
  AmigaVolumeOptions options;
  options.fast_file_system = fast_file_system;
  options.volume_name = volume_name;
  return options;
}

// An OFS DD floppy with a file of one extension block, links of both kinds and an empty
// directory below a directory, and the lines of its report as name (a device name with its
// ":").
std::string OfsFloppy(const std::string& name, std::string* report) {
  AmigaVolumeWriter volume(Floppy(false, "Floppy"));
  volume.AddFile("readme", 1000);                 // 3 data blocks of 488 bytes: 4 blocks
  volume.AddFile("Docs/big", 72 * 488);           // 72 data blocks, 1 extension: 74 blocks
  volume.AddFile("Docs/empty", 0);                // its header alone: 1 block
  volume.AddDir("Docs/Old");                      // 1 block, no file
  volume.AddSoftLink("Docs/latest", "Docs/big");  // a link: 1 file, 1 block
  volume.AddHardLink("hard", "readme");           // a link: 1 file, 1 block
  // Docs: itself, big, empty, Old and latest; the root: itself, readme, Docs and hard.
  *report = Lines({{0, 1, name + "Docs/Old"},
                   {3, 1 + 74 + 1 + 1 + 1, name + "Docs"},
                   {5, 1 + 4 + 78 + 1, name}},
                  kOfsBlock);
  return volume.Bytes();
}

TEST(ImageVolumes, ReportWriterImages) {
  TempDir dir;
  std::string ofs_report;
  WriteImageFile(dir / "ofs.adf", OfsFloppy("Img:", &ofs_report));

  AmigaVolumeOptions hd = Floppy(true, "Work");
  hd.block_count = 3520;
  AmigaVolumeWriter ffs(hd);
  ffs.AddFile("Alpha/f", 144 * 512);     // 144 data blocks, 2 extensions: 147 blocks
  ffs.AddFile("Beta/g", 143 * 512 - 1);  // 143 data blocks, 1 extension: 145 blocks
  ffs.AddFile("top", 1);                 // 2 blocks
  WriteImageFile(dir / "ffs.adf", ffs.Bytes());
  // The walk goes through the root's hash table slot by slot, so Beta's line comes first:
  // its slot does.
  ASSERT_LT(ffs.HashSlot("Beta"), ffs.HashSlot("Alpha"));
  const std::string ffs_report =
      Lines({{1, 1 + 145, "Img:Beta"}, {1, 1 + 147, "Img:Alpha"}, {3, 1 + 146 + 148 + 2, "Img:"}},
            kFfsBlock);

  for (const auto& [file, report] :
       {std::pair{"ofs.adf", ofs_report}, std::pair{"ffs.adf", ffs_report}}) {
    SCOPED_TRACE(file);
    RunResult run = RunWithTable(dir, VolumeLine("Img", dir / file), {"Img:"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(AfterBanner(run.out), report);
  }
}

// A hard disk of two partitions: DH0 with FFS on blocks of 512 bytes, volume Work, and DH1
// with OFS on blocks of 1024 bytes (1000 of data each), volume Data. last_header_byte, when
// given, is where the header of Work's last file lies in the image.
std::string TwoPartitionDisk(std::uint64_t* last_header_byte = nullptr) {
  AmigaDiskWriter disk(AmigaDiskOptions{});
  AmigaPartitionOptions dh0;
  dh0.drive_name = "DH0";
  dh0.low_cyl = 2;
  dh0.high_cyl = 31;
  AmigaVolumeWriter& work = disk.AddPartition(dh0, Floppy(true, "Work"));
  work.AddFile("a", 600);      // 2 data blocks: 3 blocks
  work.AddFile("d/e/f", 513);  // 2 data blocks: 3 blocks
  AmigaPartitionOptions dh1;
  dh1.drive_name = "DH1";
  dh1.sectors_per_block = 2;
  dh1.low_cyl = 32;
  dh1.high_cyl = 63;
  AmigaVolumeWriter& data = disk.AddPartition(dh1, Floppy(false, "Data"));
  data.AddFile("x", 2500);    // 3 data blocks of 1000 bytes: 4 blocks
  data.AddFile("y/z", 1000);  // 1 data block: 2 blocks
  if (last_header_byte != nullptr)
    *last_header_byte = disk.PartitionFirstByte(0) + std::uint64_t{work.HeaderBlock("d/e/f")} * 512;
  return disk.Bytes();
}

// What Img: (DH0) and DH1: give, each weighed with its own volume's bytes per block.
const std::int64_t kWorkBlock = 512;
const std::int64_t kDataBlock = 1024 - 24;
std::string WorkReport(const std::string& name) {
  return Lines({{1, 1 + 3, name + "d/e"}, {1, 1 + 4, name + "d"}, {2, 1 + 3 + 5, name}},
               kWorkBlock);
}
std::string DataReport(const std::string& name) {
  return Lines({{1, 1 + 2, name + "y"}, {2, 1 + 4 + 3, name}}, kDataBlock);
}

TEST(ImageVolumes, ReachEveryPartitionByItsLineDriveAndVolumeName) {
  TempDir dir;
  WriteImageFile(dir / "disk.hdf", TwoPartitionDisk());
  RunResult run =
      RunWithTable(dir, VolumeLine("Img", dir / "disk.hdf"), {"Img:", "DH1:", "data:", "Work:"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, "");
  // Directories 3 + 2 + 2 + 3, files 2 + 2 + 2 + 2.
  EXPECT_EQ(AfterBanner(run.out), WorkReport("Img:") + DataReport("DH1:") + DataReport("data:") +
                                      WorkReport("Work:") +
                                      SummaryLine(10, 8, 2 * 9 * kWorkBlock + 2 * 8 * kDataBlock));
}

TEST(ImageVolumes, ALineTakesAPartitionsNameAndAssignsLeadIntoAnImage) {
  TempDir dir;
  WriteImageFile(dir / "disk.hdf", TwoPartitionDisk());
  MakeDirs(dir / "folder");
  WriteFile(dir / "folder/note", "x");
  // DH1 is a host folder's name although the image's partition bears it too; its volume
  // name still leads to the partition.
  const std::string lines = VolumeLine("Img", dir / "disk.hdf") +
                            VolumeLine("DH1", dir / "folder") + "Assign Sub: Img:d\n" +
                            "Assign Deep: DH0:d/e\n";
  RunResult run = RunWithTable(dir, lines, {"DH1:"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, "");
  const std::int64_t host_block = HostBlockSize(dir.path());
  EXPECT_EQ(AfterBanner(run.out), DirectoryLine(1, 3 * host_block, "DH1:"));

  run = RunWithTable(dir, lines, {"Data:"});
  EXPECT_EQ(AfterBanner(run.out), DataReport("Data:"));

  run = RunWithTable(dir, lines, {"Sub:"});
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(AfterBanner(run.out), Lines({{1, 1 + 3, "Sub:e"}, {1, 1 + 4, "Sub:"}}, kWorkBlock));

  run = RunWithTable(dir, lines, {"Deep:"});
  EXPECT_EQ(AfterBanner(run.out), Lines({{1, 1 + 3, "Deep:"}}, kWorkBlock));
}

TEST(ImageVolumes, AGzipPackedImageReportsAsThePlainOne) {
  TempDir dir;
  std::string report;
  const std::string bytes = OfsFloppy("Img:", &report);
  WriteImageFile(dir / "floppy.adz", bytes, true);
  WriteImageFile(dir / "disk.hdz", TwoPartitionDisk(), true);
  RunResult run =
      RunWithTable(dir, VolumeLine("Img", dir / "floppy.adz") + VolumeLine("Hd", dir / "disk.hdz"),
                   {"Img:", "DH1:"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(AfterBanner(run.out), report + DataReport("DH1:") +
                                      SummaryLine(3 + 2, 5 + 2, 84 * kOfsBlock + 8 * kDataBlock));
}

// The images made by other programs. Their files, sizes and directories are those that
// `unadf -l -r` lists; it leaves links out, and those named here were read from the
// images' hash tables. Every file counts its data blocks (its size over the volume's data
// bytes per block, rounded up), its header and one extension block for each whole 72 data
// blocks; a directory and a link count one block each. The lines come in the order in which
// the walk meets the directories: slot by slot through each hash table, as unadf lists them.
struct FixtureCase {
  const char* file;
  std::vector<std::string> args;
  std::int64_t block_bytes;
  std::vector<Line> lines;
};

std::vector<FixtureCase> FixtureCases() {
  // Trashcan.info, 1172 bytes: 3 data blocks on OFS (488 bytes each) and on FFS, so 4
  // blocks; with the root and the empty Trashcan, 6 blocks.
  auto trashcan = [](const std::string& name) {
    return std::vector<Line>{{0, 1, name + "Trashcan"}, {1, 1 + 1 + 4, name}};
  };
  return {
      // MOON.GIF 173847 bytes: 357 data blocks of 488, 4 extensions, 362 blocks;
      // français 1 byte: 2 blocks.
      {"testofs.adf", {"Img:"}, kOfsBlock, {{2, 1 + 362 + 2, "Img:"}}},
      // dir_1/textfile.txt 12 bytes: 2 blocks. dir_2/blue2c.gif 3330 bytes: 7 data blocks,
      // 8 blocks. secret.S 1092: 4. same_hash2 holds file_1a and file_24 of 0 bytes (1 block
      // each) and the hard link file_5u. same_hash3 holds the soft link dir_1a and the empty
      // dir_3 and dir_5u. mod.And.DistantCall 145360 bytes: 284 data blocks, 3 extensions,
      // 288 blocks. emptyfile: 1. same_hash: file_3a 1822 bytes (4 data blocks, 5 blocks),
      // the empty dir_3 and the hard link dir_1a. français: 2. The root also holds the hard
      // links hlink_blue, hlink_dir1 and hlink_dir2 and the soft link slink_dir1.
      {"testffs.adf",
       {"Img:"},
       kFfsBlock,
       {{1, 1 + 2, "Img:dir_1"},
        {0, 1, "Img:dir_2/dir_21"},
        {1, 1 + 1 + 8, "Img:dir_2"},
        {3, 1 + 1 + 1 + 1, "Img:same_hash2"},
        {0, 1, "Img:same_hash3/dir_3"},
        {0, 1, "Img:same_hash3/dir_5u"},
        {1, 1 + 1 + 1 + 1, "Img:same_hash3"},
        {0, 1, "Img:same_hash/dir_3"},
        {2, 1 + 5 + 1 + 1, "Img:same_hash"},
        {0, 1, "Img:empty_dir"},
        // Files: 1 + 1 + 1 + 3 + 1 + 1 + 2 + 1 + 1 + 4 links.
        {16, 1 + 3 + 10 + 4 + 4 + 4 + 288 + 1 + 8 + 2 + 1 + 4, "Img:"}}},
      // file1 and dir1/dir11/file2 of 1 byte: 2 blocks each; the hard links linkfile2 in
      // the root and dir1/dir12/dir121/linkfile1.
      {"links.adf",
       {"Img:"},
       kFfsBlock,
       {{1, 1 + 2, "Img:dir1/dir11"},
        {1, 1 + 1, "Img:dir1/dir12/dir121"},
        {1, 1 + 2, "Img:dir1/dir12"},
        {2, 1 + 3 + 3, "Img:dir1"},
        {4, 1 + 1 + 7 + 2, "Img:"}}},
      // textfile.txt 12 bytes: 2; dir_1/blue2c.gif 3330: 8; mod.And.DistantCall: 288;
      // emptyfile: 1; empty_dir: 1.
      {"testhd.adf",
       {"Img:"},
       kFfsBlock,
       {{1, 1 + 8, "Img:dir_1"}, {0, 1, "Img:empty_dir"}, {4, 1 + 2 + 9 + 288 + 1 + 1, "Img:"}}},
      // win32-names.sh 3398 bytes: 7 data blocks, 8 blocks; every other file is empty: 44
      // in forbidden-files, 10 in not-forbidden, 4 in forbidden-suffixes, 7 in
      // forbidden-chars.
      {"win32-names.adf",
       {"Img:"},
       kFfsBlock,
       {{44, 1 + 44, "Img:forbidden-files"},
        {10, 1 + 10, "Img:not-forbidden"},
        {4, 1 + 4, "Img:forbidden-suffixes"},
        {7, 1 + 7, "Img:forbidden-chars"},
        {66, 1 + 8 + 45 + 11 + 5 + 8, "Img:"}}},
      // The first partition, OFS, is the line's; the others go by their volume names.
      {"a590_6parts.hdd.gz", {"Img:"}, kOfsBlock, trashcan("Img:")},
      {"a590_6parts.hdd.gz", {"VolOFSIntl:"}, kOfsBlock, trashcan("VolOFSIntl:")},
      {"a590_6parts.hdd.gz", {"VolOFSDirCache:"}, kOfsBlock, trashcan("VolOFSDirCache:")},
      {"a590_6parts.hdd.gz", {"VolFFS:"}, kFfsBlock, trashcan("VolFFS:")},
      {"a590_6parts.hdd.gz", {"VolFFSIntl:"}, kFfsBlock, trashcan("VolFFSIntl:")},
      {"a590_6parts.hdd.gz", {"VolFFSDirCache:"}, kFfsBlock, trashcan("VolFFSDirCache:")},
  };
}

TEST(ImageVolumes, ReportImagesMadeByOtherPrograms) {
  const std::string fixtures = FixturesDir() + "/adf/";
  BRIX_NEED_FIXTURES(Exists(fixtures + "testofs.adf"));
  TempDir dir;
  for (const FixtureCase& c : FixtureCases()) {
    SCOPED_TRACE(std::string(c.file) + " " + c.args[0]);
    RunResult run = RunWithTable(dir, VolumeLine("Img", fixtures + c.file), c.args);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(AfterBanner(run.out), Lines(c.lines, c.block_bytes));
  }
}

// Lines of a table that cannot be used: each named file is no image the command can serve,
// and says why on standard error with the table's place and the file's path; an assign onto
// that line says that it is rejected; the lines around it work.
TEST(ImageVolumes, ATableLineOnAFileThatCannotBeServedIsRejected) {
  struct Case {
    const char* file;
    std::string bytes;
    std::string problem;
  };
  std::string good_report;
  const std::string floppy = OfsFloppy("Good:", &good_report);
  AmigaVolumeWriter bad_root(Floppy(true, "Bad"));
  bad_root.BreakChecksum(bad_root.RootBlock());
  AmigaVolumeWriter pfs(Floppy(true, "Pfs"));
  pfs.SetBootDosType(DosTypeOf("PFS\1"));
  AmigaVolumeWriter dos8(Floppy(true, "Next"));
  dos8.SetBootDosType(DosTypeOf("DOS\x08"));
  // Cut to 1000 blocks, the floppy's root is looked for at (2 + 999) / 2, in a block the
  // writer left empty.
  AmigaVolumeWriter cut(Floppy(true, "Cut"));
  cut.Cut(800 * 512);  // before the root: the size puts it at (2 + 799) / 2
  AmigaDiskWriter bad_table(AmigaDiskOptions{});
  bad_table.AddPartition(AmigaPartitionOptions{}, Floppy(true, "Hd"));
  bad_table.BreakPartChecksum(0);
  // 3 * 512 bytes of text that begins with "This": a type of no file system.
  std::string text;
  while (text.size() < 3 * 512) text += "This is a note, not a disk.\n";
  text.resize(3 * 512);
  const Case cases[] = {
      {"note.txt", "hello\n", "not a disk image: smaller than one block of 512 bytes"},
      {"long.txt", text, "This is not an OFS or FFS volume"},
      {"odd.adf", floppy + std::string(100, '\0'),
       "size of 901220 bytes is not a whole number of 512-byte blocks"},
      {"badroot.adf", bad_root.Bytes(), "root block 880: bad checksum"},
      {"cut.adf", cut.Bytes(), "root block 400: not a root block"},
      {"badtable.hdf", bad_table.Bytes(), "partition table: no partition can be used"},
      // The message shows the unprintable version byte of a type as \xHH.
      {"pfs.adf", pfs.Bytes(), "PFS\\x01 is not an OFS or FFS volume"},
      {"dos8.adf", dos8.Bytes(), "DOS\\x08 is not an OFS or FFS volume"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir dir;
    WriteImageFile(dir / c.file, c.bytes);
    WriteImageFile(dir / "good.adf", floppy);
    MakeDirs(dir / "folder");
    const std::string lines = VolumeLine("Folder", dir / "folder") +
                              VolumeLine("Img", dir / c.file) + "Assign Sub: Img:Docs\n" +
                              VolumeLine("Good", dir / "good.adf");
    RunResult run = RunWithTable(dir, lines, {"Good:", "Folder:", "Img:", "Sub:"});
    EXPECT_EQ(run.exit_code, 0);
    // Then the two arguments on the image that cannot be served.
    EXPECT_EQ(run.err, TableMessage(dir, 3, dir / c.file + ": " + c.problem) +
                           TableMessage(dir, 4, "Img: cannot be used: line 3 is rejected") +
                           "brix: Img:: no such device in the device table (" + (dir / "assigns") +
                           ")\n" + "brix: Sub:: no such device in the device table (" +
                           (dir / "assigns") + ")\n");
    const std::int64_t host_block = HostBlockSize(dir.path());
    EXPECT_EQ(AfterBanner(run.out), good_report + DirectoryLine(0, host_block, "Folder:") +
                                        SummaryLine(3 + 1, 5, 84 * kOfsBlock + host_block));
  }
}

// An image is read when one of its names is first used: a run that uses none says nothing
// of a broken one, and a run that uses one says what its line (and every other line on the
// same file, and every assign into it) would have said when the table was read.
TEST(ImageVolumes, AnImageIsReadWhenOneOfItsNamesIsFirstUsed) {
  TempDir dir;
  AmigaVolumeWriter bad_root(Floppy(true, "Bad"));
  bad_root.BreakChecksum(bad_root.RootBlock());
  WriteImageFile(dir / "bad.adf", bad_root.Bytes());
  MakeDirs(dir / "folder");
  const std::string lines = VolumeLine("Folder", dir / "folder") +
                            VolumeLine("Img", dir / "bad.adf") +
                            VolumeLine("Again", dir / "bad.adf") + "Assign Sub: Img:Docs\n";
  // The table's line 1 is the one RunWithTable puts first.
  const std::string img = TableMessage(dir, 3, dir / "bad.adf: root block 880: bad checksum");
  const std::string again = TableMessage(dir, 4, dir / "bad.adf: root block 880: bad checksum");
  const std::string sub = TableMessage(dir, 5, "Img: cannot be used: line 3 is rejected");
  auto none = [&dir](const char* name) {
    return std::string("brix: ") + name + ": no such device in the device table (" +
           (dir / "assigns") + ")\n";
  };
  const struct {
    const char* arg;
    std::string err;
  } cases[] = {
      {"Folder:", ""},
      {"Img:", img + sub + none("Img:")},
      {"Sub:", img + sub + none("Sub:")},
      {"Again:", again + none("Again:")},
      {"Nowhere:", img + again + sub + none("Nowhere:")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    RunResult run = RunWithTable(dir, lines, {c.arg});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(AfterBanner(run.out),
              c.err.empty() ? DirectoryLine(0, HostBlockSize(dir.path()), "Folder:") : "");
  }
}

// A built-in that an assign into a broken image replaced is back once the image is read,
// and serves as it does without the assign: LIBS:, which every run needs, reads the image.
TEST(ImageVolumes, ABuiltinBehindAnAssignIntoABrokenImageServes) {
  TempDir dir;
  WriteImageFile(dir / "note.txt", "hello\n");
  MakeDirs(dir / "folder");
  // The table of its own, without the LIBS: line that RunWithTable puts first: the
  // built-in LIBS: beside the command is the module's folder.
  WriteFile(dir / "assigns", VolumeLine("Folder", dir / "folder") +
                                 VolumeLine("Img", dir / "note.txt") + "Assign LIBS: Img:libs\n");
  RunOptions options;
  options.working_dir = dir.path();
  options.env = {{"BRIX_ASSIGNS", dir / "assigns"}};
  RunResult run = RunBrix({"Folder:"}, options);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err,
            TableMessage(dir, 2,
                         dir / "note.txt: not a disk image: smaller than one block of 512 bytes") +
                TableMessage(dir, 3, "Img: cannot be used: line 2 is rejected"));
  EXPECT_EQ(AfterBanner(run.out), DirectoryLine(0, HostBlockSize(dir.path()), "Folder:"));
}

// bytes packed as one gzip member.
std::string Gzip(const std::string& bytes) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string packed(deflateBound(&stream, bytes.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(packed.data());
  stream.avail_out = static_cast<uInt>(packed.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  packed.resize(stream.total_out);
  deflateEnd(&stream);
  return packed;
}

// The first bytes of packed that unpack to at least unpacked_bytes.
std::string PackedPrefix(const std::string& packed, std::uint64_t unpacked_bytes) {
  z_stream stream{};
  EXPECT_EQ(inflateInit2(&stream, 15 + 16), Z_OK);
  std::string out(64 * 1024, '\0');
  std::size_t used = 0;
  while (stream.total_out < unpacked_bytes && used < packed.size()) {
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data() + used));
    stream.avail_in = 1;
    while (stream.avail_in > 0) {
      stream.next_out = reinterpret_cast<Bytef*>(out.data());
      stream.avail_out = static_cast<uInt>(out.size());
      if (inflate(&stream, Z_NO_FLUSH) != Z_OK) break;
    }
    ++used;
  }
  inflateEnd(&stream);
  return packed.substr(0, used);
}

// A disk of one partition of 4 MiB whose directory "late" lies past a file of 1 MiB, and so
// 1 MiB past the root block; late_header_byte, when given, is where its header lies.
std::string DiskWithALateDirectory(bool with_late, std::uint64_t* late_header_byte = nullptr) {
  AmigaDiskOptions options;
  options.cylinders = 256;
  AmigaDiskWriter disk(options);
  AmigaPartitionOptions dh0;
  dh0.high_cyl = 255;
  AmigaVolumeWriter& work = disk.AddPartition(dh0, Floppy(true, "Work"));
  work.AddFile("a", 600);
  work.AddFile("big", 1 << 20);
  if (with_late) work.AddFile("late/f", 100);
  if (late_header_byte != nullptr)
    *late_header_byte = disk.PartitionFirstByte(0) + std::uint64_t{work.HeaderBlock("late")} * 512;
  return disk.Bytes();
}

// A packed image that ends early or is damaged is read as far as it is sound, and says so in
// one line of its table line, where the reading comes to the damage: while the table line's
// image is first read, or later, while its volume is walked.
TEST(ImageVolumes, ADamagedGzipImageIsReadAsFarAsItIsSoundAndSaysSo) {
  // A floppy whose last file's header lies in its last 64 KiB, past 400 KiB of bytes that
  // do not pack: the walk that reads it unpacks the image to its end and its check sum.
  AmigaVolumeWriter noisy(Floppy(true, "Noisy"));
  std::string noise(400 * 1024, '\0');
  std::uint32_t state = 2463534242u;
  for (char& byte : noise) {
    state ^= state << 13, state ^= state >> 17, state ^= state << 5;
    byte = static_cast<char>(state);
  }
  noisy.AddFileBytes("noise", noise);
  noisy.AddFile("last", 10);
  std::string floppy_report;
  {
    TempDir plain;
    WriteImageFile(plain / "floppy.adf", noisy.Bytes());
    floppy_report =
        AfterBanner(RunWithTable(plain, VolumeLine("Img", plain / "floppy.adf"), {"Img:"}).out);
  }
  ASSERT_NE(floppy_report.find(" Img:\n"), std::string::npos) << floppy_report;
  ASSERT_GT(std::uint64_t{noisy.HeaderBlock("last")} * 512, 1760 * 512 - 64 * 1024);
  std::string bad_check_sum = Gzip(noisy.Bytes());
  bad_check_sum[bad_check_sum.size() - 8] ^= 1;
  // The disk's second partition begins at cylinder 32 of 32 blocks of 512 bytes.
  const std::string cut_disk = PackedPrefix(Gzip(TwoPartitionDisk()), 32 * 32 * 512);
  std::uint64_t late_header_byte = 0;
  const std::string late = Gzip(DiskWithALateDirectory(true, &late_header_byte));
  const std::string cut_late = PackedPrefix(late, late_header_byte - 64 * 1024);
  std::string without_late;
  {
    TempDir plain;
    WriteImageFile(plain / "disk.hdf", DiskWithALateDirectory(false));
    without_late =
        AfterBanner(RunWithTable(plain, VolumeLine("Img", plain / "disk.hdf"), {"Img:"}).out);
  }
  ASSERT_NE(without_late.find(" Img:\n"), std::string::npos) << without_late;
  const struct {
    const char* what;
    std::string file;
    std::vector<std::string> args;
    std::string problems;  // of the file, each as "FILE: what\n"
    std::string err_after;
    std::string report;
  } cases[] = {
      {"a wrong check sum", bad_check_sum, {"Img:"}, "damaged gzip data\n", "", floppy_report},
      {"cut in the second partition",
       cut_disk,
       {"Img:", "DH1:"},
       "gzip data ends early\npartition DH1: root block 256: cannot be read\n",
       "brix: DH1:: no such device in the device table (TABLE)\n",
       WorkReport("Img:") + SummaryLine(3, 2, 9 * kWorkBlock)},
      {"cut before a directory that the walk reads",
       cut_late,
       {"Img:"},
       "gzip data ends early\n",
       "",
       without_late},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteImageFile(dir / "image.gz", c.file);
    RunResult run = RunWithTable(dir, VolumeLine("Img", dir / "image.gz"), c.args);
    EXPECT_EQ(run.exit_code, 0);
    std::string expected;
    for (std::string_view problem : SplitLines(c.problems))
      expected += TableMessage(dir, 2, dir / "image.gz: " + std::string(problem));
    std::string after = c.err_after;
    if (std::size_t at = after.find("(TABLE)"); at != std::string::npos)
      after.replace(at + 1, 5, dir / "assigns");
    EXPECT_EQ(run.err, expected + after);
    EXPECT_EQ(AfterBanner(run.out), c.report);
  }
}

// Two names that share a slot of the volume's hash tables, with prefix.
std::pair<std::string, std::string> NamesOnOneSlot(const AmigaVolumeWriter& volume,
                                                   const std::string& prefix) {
  const std::string first = prefix + "0";
  for (int i = 1;; ++i) {
    std::string other = prefix + std::to_string(i);
    if (volume.HashSlot(other) == volume.HashSlot(first)) return {first, other};
  }
}

// A damaged volume is read as far as it is sound: what cannot be read counts nothing and
// prints nothing, every loop ends, and the run ends as a clean one does. Each case damages
// the directory Dir of a floppy whose root also holds the file "kept" of 1 byte (2 blocks),
// and gives the lines of Dir and below as they are left.
TEST(ImageVolumes, ADamagedImageIsReadAsFarAsItIsSound) {
  struct Case {
    const char* what;
    void (*damage)(AmigaVolumeWriter& volume);
    std::vector<Line> dir_lines;  // Dir's last
  };
  const Case cases[] = {
      {"a hash chain that leads back to its first entry: both files, each once",
       [](AmigaVolumeWriter& volume) {
         auto [first, second] = NamesOnOneSlot(volume, "Dir/f");
         volume.AddFile(first, 1);
         volume.AddFile(second, 1);
         volume.SetField(volume.HeaderBlock(second), AmigaField::HashChain,
                         volume.HeaderBlock(first));
       },
       {{2, 1 + 2 + 2, "Img:Dir"}}},
      {"a file header with a bad checksum: that file is not there",
       [](AmigaVolumeWriter& volume) {
         volume.AddFile("Dir/good", 1);
         volume.AddFile("Dir/broken", 1);
         volume.BreakChecksum(volume.HeaderBlock("Dir/broken"));
       },
       {{1, 1 + 2, "Img:Dir"}}},
      {"a hash slot that points at the directory's parent, the root: no entry",
       [](AmigaVolumeWriter& volume) {
         volume.AddFile("Dir/good", 1);
         volume.SetHashSlot(volume.HeaderBlock("Dir"), volume.HashSlot("good") + 1,
                            volume.RootBlock());
       },
       {{1, 1 + 2, "Img:Dir"}}},
      {"a hash slot of a subdirectory that points at Dir: the subdirectory is empty",
       [](AmigaVolumeWriter& volume) {
         volume.AddDir("Dir/Sub");
         volume.SetHashSlot(volume.HeaderBlock("Dir/Sub"), 0, volume.HeaderBlock("Dir"));
       },
       {{0, 1, "Img:Dir/Sub"}, {0, 1 + 1, "Img:Dir"}}},
      {"a directory that names itself in its hash table: no entry",
       [](AmigaVolumeWriter& volume) {
         volume.SetHashSlot(volume.HeaderBlock("Dir"), 0, volume.HeaderBlock("Dir"));
       },
       {{0, 1, "Img:Dir"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    AmigaVolumeWriter volume(Floppy(true, "Damaged"));
    volume.AddFile("kept", 1);
    volume.AddDir("Dir");
    c.damage(volume);
    WriteImageFile(dir / "damaged.adf", volume.Bytes());
    RunOptions options;
    options.working_dir = dir.path();
    options.env = {{"BRIX_ASSIGNS", WriteAssigns(dir, VolumeLine("Img", dir / "damaged.adf"))}};
    options.timeout_ms = 30000;
    RunResult run = RunBrix({"Img:"}, options);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, "");
    std::vector<Line> lines = c.dir_lines;
    const Line dir_line = lines.back();
    lines.push_back({dir_line.files + 1, 1 + 2 + dir_line.blocks, "Img:"});
    EXPECT_EQ(AfterBanner(run.out), Lines(lines, kFfsBlock));
  }
}

// A disk image cut short within its first partition: what lies before the cut is read, a
// header past it is not there, and the second partition, wholly past it, cannot be used.
TEST(ImageVolumes, ACutDiskReadsWhatIsThere) {
  TempDir dir;
  std::uint64_t last_header_byte = 0;
  std::string bytes = TwoPartitionDisk(&last_header_byte);
  bytes.resize(last_header_byte);
  WriteImageFile(dir / "cut.hdf", bytes);
  RunOptions options;
  options.working_dir = dir.path();
  options.env = {{"BRIX_ASSIGNS", WriteAssigns(dir, VolumeLine("Img", dir / "cut.hdf"))}};
  options.timeout_ms = 30000;
  RunResult run = RunBrix({"Img:", "DH1:"}, options);
  EXPECT_EQ(run.exit_code, 0);
  // DH1's volume of 512 blocks has its root at (2 + 511) / 2.
  EXPECT_EQ(
      run.err,
      TableMessage(dir, 2, dir / "cut.hdf" + ": partition DH1: root block 256: cannot be read") +
          "brix: DH1:: no such device in the device table (" + (dir / "assigns") + ")\n");
  // d/e/f is gone: d/e counts itself alone.
  EXPECT_EQ(AfterBanner(run.out),
            Lines({{0, 1, "Img:d/e"}, {0, 1 + 1, "Img:d"}, {1, 1 + 3 + 2, "Img:"}}, kWorkBlock) +
                SummaryLine(3, 1, 6 * kWorkBlock));
}

// A BBS whose system, board definition and board areas lie on a disk image, and whose
// QX_Ram: is a host folder. The boards that exist on the image are measured; a missing board
// directory is not made there (the image is read-only, and its bytes stay as they were), and
// the joined board list is written to QX_Ram:.
TEST(ImageVolumes, BoardModeMeasuresTheBoardsOfAnImageAndMakesNothing) {
  TempDir dir;
  AmigaVolumeWriter volume(Floppy(true, "BBS"));
  volume.AddFileBytes("Sys/BrettNummern001", "42\n7\n");
  volume.AddFileBytes("Sys/BrettNummern002", "43\n");
  for (int board : {42, 7, 43}) {
    char name[32];
    std::snprintf(name, sizeof name, "Brt/%05d.DAT", board);
    volume.AddFileBytes(name, BoardFile::Board("AREA_001:", board).bytes());
  }
  volume.AddFile("Areas/One/00042/a", 5000);          // 10 data blocks: 11 blocks
  volume.AddFile("Areas/One/00042/UPLOAD/b", 70000);  // 137 data blocks, 1 extension: 139
  volume.AddDir("Areas/One/00043");                   // no UPLOAD, and none is made
  // Board 7 has no directory on the image.
  WriteImageFile(dir / "bbs.adf", volume.Bytes());
  MakeDirs(dir / "ram");
  const std::string lines = VolumeLine("BBS", dir / "bbs.adf") + "Assign QX_Sys: BBS:Sys\n" +
                            "Assign QX_Brt: BBS:Brt\n" + "Assign AREA_001: BBS:Areas/One\n" +
                            VolumeLine("QX_Ram", dir / "ram");
  const std::string board_42 = Lines(
      {{1, 1 + 139, "AREA_001:00042/UPLOAD"}, {2, 1 + 11 + 140, "AREA_001:00042"}}, kFfsBlock);
  const std::string board_43 = Lines({{0, 1, "AREA_001:00043"}}, kFfsBlock);

  // What cannot be made on the read-only image is said; what is there already is not.
  const std::string board_7_missing =
      "brix: cannot make AREA_001:00007: volume is read-only\n"
      "brix: AREA_001:00007: no such file or directory\n";
  struct Case {
    std::vector<std::string> args;
    std::string report;
    std::string err;
  };
  const Case cases[] = {
      {{"*"},
       board_42 + board_43,
       board_7_missing + "brix: cannot make AREA_001:00043/UPLOAD: volume is read-only\n"},
      {{"-*", "1"}, board_42 + SummaryLine(2, 2, (1 + 11 + 140) * kFfsBlock), board_7_missing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    RunOptions options;
    options.working_dir = dir.path();
    options.env = {{"BRIX_ASSIGNS", WriteAssigns(dir, lines)}};
    RunResult run = RunBrix(c.args, options);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(AfterBanner(run.out), c.report);
    EXPECT_EQ(ReadFile(dir / "bbs.adf"), volume.Bytes());
  }
  // The lists in the order of their names, one after another.
  EXPECT_EQ(ReadFile(dir / "ram/BrettNummern"), "42\n7\n43\n");
}

}  // namespace
}  // namespace brix_test
