// Every format the command reads, through the ways a volume reaches it besides a line of the
// device table: a hardfile imported from an emulator's configuration, bare and with a Rigid
// Disk Block, and board mode over boards that live on an image. The same tree is written by
// each format's own test writer, and the built command's report is compared byte for byte
// with lines worked out here. These ways know no format, so every format gives the same
// report.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/amiga_image_writer.h"
#include "tests/support/board_files.h"
#include "tests/support/expected_report.h"
#include "tests/support/format_images.h"
#include "tests/support/test_support.h"

namespace brix_test {
namespace {

const ImageFormat kFormats[] = {ImageFormat::Ffs, ImageFormat::LongNameFfs, ImageFormat::Pfs3,
                                ImageFormat::Sfs};

// Every volume here has 512 bytes a block, and every format counts a file's blocks of 512
// bytes, so a file counts as it would on FFS.
constexpr std::int64_t kBlock = 512;

std::int64_t BlocksOf(std::uint64_t size_bytes) {
  return FileBlocks(DataBlocks(static_cast<std::int64_t>(size_bytes), kBlock));
}

// A report line's figures: the files below a directory and the blocks it and they take.
struct Counted {
  std::int64_t files = 0;
  std::int64_t blocks = 1;
};

// Counts the objects below the directory dir ("" the root): a file its blocks, a soft link
// one block, a directory one block.
Counted CountBelow(const std::vector<ImageObject>& objects, const std::string& dir) {
  Counted counted;
  const std::string prefix = dir.empty() ? "" : dir + "/";
  for (const ImageObject& object : objects) {
    if (object.path.compare(0, prefix.size(), prefix) != 0) continue;
    if (object.kind == ImageObject::Directory) {
      counted.blocks += 1;
      continue;
    }
    counted.files += 1;
    counted.blocks += object.kind == ImageObject::File ? BlocksOf(object.size_bytes) : 1;
  }
  return counted;
}

// A tree with a file in the root and one in a directory two levels down, a file of more
// than 72 blocks (which counts an extension block), an empty file and a soft link. Each
// directory holds one directory at most, so the order of the lines is the same whatever
// order a format lists a directory in.
const std::vector<ImageObject> kTree = {
    ImageObject::Data("readme", 1000),      ImageObject::Dir("Docs"),
    ImageObject::Data("Docs/big", 40000),   ImageObject::Dir("Docs/Old"),
    ImageObject::Data("Docs/Old/note", 10), ImageObject::Link("Docs/latest", "big"),
    ImageObject::Data("empty", 0),
};

// The lines of the directory dir of kTree ("" the root) reached as typed, innermost first;
// dir's own figures in counted.
std::string DirectoryLines(const std::string& typed, const std::string& dir, Counted& counted) {
  std::string lines;
  for (const std::string tree_dir : {"Docs/Old", "Docs", ""}) {
    if (tree_dir.compare(0, dir.size(), dir) != 0) continue;
    counted = CountBelow(kTree, tree_dir);
    lines += DirectoryLine(counted.files, counted.blocks * kBlock,
                           typed + (dir.empty() ? tree_dir : tree_dir.substr(dir.size())));
  }
  return lines;
}

// The lines of kTree reached as name (a device name with its ":"); the root's figures in root.
std::string TreeLines(const std::string& name, Counted& root) {
  return DirectoryLines(name, "", root);
}

// The report of kTree under each of names, and the summary of them all.
std::string TreeReport(const std::vector<std::string>& names) {
  std::string report;
  std::int64_t files = 0, blocks = 0;
  for (const std::string& name : names) {
    Counted root;
    report += TreeLines(name, root);
    files += root.files;
    blocks += root.blocks;
  }
  const std::int64_t dirs = 3 * static_cast<std::int64_t>(names.size());
  if (names.size() > 1) report += SummaryLine(dirs, files, blocks * kBlock);
  return report;
}

// A bare image of volume Bare and a partitioned one whose DH0 holds volume Part, both with
// kTree, in dir/media.
void WriteImages(const TempDir& dir, ImageFormat format) {
  MakeDirs(dir / "media");
  WriteImageFile(dir / "media/bare.hdf", BareImage(format, "Bare", kTree));
  WriteImageFile(dir / "media/disk.hdf", PartitionedImage(format, "Part", kTree));
}

struct ImportCase {
  const char* what;
  const char* file;  // under emu/
  std::string config;
  std::vector<std::string> args;
};

const ImportCase kImports[] = {
    {"UAE hardfile lines, each written twice as WinUAE writes them",
     "a4000.uae",
     "config_description=A4000\n"
     "hardfile2=rw,DH1:../media/bare.hdf,32,1,2,512,0,,uae0\n"
     "uaehf1=hdf,rw,DH1:../media/bare.hdf,32,1,2,512,0,,uae0\n"
     "hardfile2=ro,DH2:../media/disk.hdf,0,0,0,512,0,,uae0\n"
     "uaehf2=hdf,ro,DH2:../media/disk.hdf,0,0,0,512,0,,uae0\n",
     // DH2: is the image's first partition, which is also its own DH0:.
     {"DH1:", "Bare:", "DH2:", "DH0:", "Part:"}},
    {"FS-UAE hard drives",
     "a1200.fs-uae",
     "[fs-uae]\n"
     "amiga_model = A1200\n"
     "hard_drive_0 = ../media/disk.hdf\n"
     "hard_drive_1 = $CONFIG/../media/bare.hdf\n"
     "hard_drive_1_read_only = 1\n",
     {"DH0:", "Part:", "DH1:", "Bare:"}},
};

TEST(FormatsEverywhere, AnImportedHardfileGivesTheReportOfItsVolumes) {
  for (ImageFormat format : kFormats) {
    TempDir dir;
    WriteImages(dir, format);
    for (const ImportCase& c : kImports) {
      SCOPED_TRACE(FormatName(format) + ", " + c.what);
      WriteFile(dir / (std::string("emu/") + c.file), c.config);
      RunResult run = RunWithTable(dir, std::string("Import emu/") + c.file + "\n", c.args);
      EXPECT_EQ(run.exit_code, 0);
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(AfterBanner(run.out), TreeReport(c.args));
    }
  }
}

// Names typed through an imported hardfile match as the format compares them, without case,
// and one through a soft link reaches the file it names; a file named counts in the summary
// only.
TEST(FormatsEverywhere, NamesThroughAnImportedHardfileReachTheirObjects) {
  Counted old_dir, docs;
  const std::string lines = DirectoryLines("DH2:docs/OLD", "Docs/Old", old_dir) +
                            DirectoryLines("part:DOCS", "Docs", docs);
  const std::int64_t big_blocks = BlocksOf(40000);
  const std::string report =
      lines + SummaryLine(3, old_dir.files + docs.files + 1,
                          (old_dir.blocks + docs.blocks + big_blocks) * kBlock);
  for (ImageFormat format : kFormats) {
    SCOPED_TRACE(FormatName(format));
    TempDir dir;
    WriteImages(dir, format);
    WriteFile(dir / "emu/a3000.uae", "hardfile2=rw,DH2:../media/disk.hdf,0,0,0,512,0,,uae0\n");
    RunResult run = RunWithTable(dir, "Import emu/a3000.uae\n",
                                 {"DH2:docs/OLD", "part:DOCS", "DH0:Docs/latest"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(AfterBanner(run.out), report);
  }
}

// A hardfile of SFS\2, whose layout is not read, is refused by its type at the line of the
// configuration that names it, and the rest of the configuration is used.
TEST(FormatsEverywhere, AnImportedHardfileOfAnUnreadTypeIsNamedByItsType) {
  TempDir dir;
  WriteImages(dir, ImageFormat::Sfs);
  std::string sfs2 = BareImage(ImageFormat::Sfs, "Later", kTree);
  sfs2[3] = 2;  // the first root block says SFS\2
  WriteImageFile(dir / "media/sfs2.hdf", sfs2);
  WriteFile(dir / "emu/a4000.uae",
            "hardfile2=rw,DH1:../media/bare.hdf,32,1,2,512,0,,uae0\n"
            "hardfile2=rw,DH3:../media/sfs2.hdf,32,1,2,512,0,,uae0\n");
  RunResult run = RunWithTable(dir, "Import emu/a4000.uae\n", {"DH1:", "DH3:"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, "brix: emu/a4000.uae:2: " + (dir / "emu/../media/sfs2.hdf") +
                         ": SFS\\x02 is not an OFS or FFS volume\n"
                         "brix: DH3:: no such device in the device table (" +
                         (dir / "assigns") + ", " + (dir / "emu/a4000.uae") + ")\n");
  Counted root;
  const std::string lines = TreeLines("DH1:", root);
  EXPECT_EQ(AfterBanner(run.out), lines + SummaryLine(3, root.files, root.blocks * kBlock));
}

// A board: its definition file's area path and number, its directory as the report names
// it, and what that directory holds (an UPLOAD directory, files with their sizes).
struct Board {
  std::int32_t number;
  std::string area;
  std::string path;
  std::vector<std::pair<std::string, std::uint64_t>> files;  // "UPLOAD/..." or its own
};

// The objects that give board its directory, below the directory at host_dir of an image.
void AddBoardObjects(const Board& board, const std::string& host_dir,
                     std::vector<ImageObject>& objects) {
  objects.push_back(ImageObject::Dir(host_dir));
  objects.push_back(ImageObject::Dir(host_dir + "/UPLOAD"));
  for (const auto& [name, size] : board.files)
    objects.push_back(ImageObject::Data(host_dir + "/" + name, size));
}

// A board's two lines, UPLOAD first, and what they add to the summary.
std::string BoardLines(const Board& board, Counted& whole) {
  Counted upload, own;
  for (const auto& [name, size] : board.files) {
    Counted& part = name.rfind("UPLOAD/", 0) == 0 ? upload : own;
    part.files += 1;
    part.blocks += BlocksOf(size);
  }
  whole.files = upload.files + own.files;
  whole.blocks = upload.blocks + own.blocks;
  return DirectoryLine(upload.files, upload.blocks * kBlock, board.path + "/UPLOAD") +
         DirectoryLine(whole.files, whole.blocks * kBlock, board.path);
}

std::string BoardFileName(std::int32_t number) {
  char name[32];
  std::snprintf(name, sizeof name, "%05d.DAT", number);
  return name;
}

// Board mode over two boards on images of the format: one on the bare volume that is
// AREA_001:, one on the partition of a partitioned image, reached by its volume name. The
// board list and the definition files lie on host folders, or on the bare image too (so
// that board mode reads their bytes from the format); the images are only read.
TEST(FormatsEverywhere, BoardModeMeasuresBoardsOnAnImage) {
  const Board on_bare{42, "AREA_001:", "AREA_001:00042", {{"a", 5000}, {"UPLOAD/b", 3000}}};
  const Board on_partition{
      7, "Part:Boards/", "Part:Boards/00007", {{"UPLOAD/c", 70000}, {"UPLOAD/d", 1}}};
  const std::string list = "42\n7\n";
  std::vector<ImageObject> bare_objects, partition_objects{ImageObject::Dir("Boards")};
  AddBoardObjects(on_bare, "00042", bare_objects);
  AddBoardObjects(on_partition, "Boards/00007", partition_objects);
  std::vector<ImageObject> bbs_objects = bare_objects;
  bbs_objects.push_back(ImageObject::Dir("sys"));
  bbs_objects.push_back(ImageObject::Text("sys/BrettNummern001", list));
  bbs_objects.push_back(ImageObject::Dir("brt"));
  for (const Board& board : {on_bare, on_partition})
    bbs_objects.push_back(ImageObject::Text("brt/" + BoardFileName(board.number),
                                            BoardFile::Board(board.area, board.number).bytes()));

  std::string expected;
  Counted first, second;
  expected += BoardLines(on_bare, first);
  expected += BoardLines(on_partition, second);
  expected += SummaryLine(4, first.files + second.files, (first.blocks + second.blocks) * kBlock);

  for (ImageFormat format : kFormats) {
    for (bool lists_on_image : {false, true}) {
      SCOPED_TRACE(FormatName(format) + (lists_on_image ? ", lists on the image" : ""));
      TempDir dir;
      MakeDirs(dir / "media");
      WriteImageFile(dir / "media/area.hdf",
                     BareImage(format, "Area", lists_on_image ? bbs_objects : bare_objects));
      WriteImageFile(dir / "media/disk.hdf", PartitionedImage(format, "Part", partition_objects));
      std::string table = VolumeLine("AREA_001", dir / "media/area.hdf") +
                          VolumeLine("Disk", dir / "media/disk.hdf");
      if (lists_on_image) {
        table += MakeVolumes(dir, {"QX_Ram", "Work"}) +
                 "Assign QX_Sys: AREA_001:sys\nAssign QX_Brt: Area:brt\n";
      } else {
        table += MakeVolumes(dir, {"QX_Sys", "QX_Ram", "QX_Brt", "Work"});
        WriteFile(dir / "QX_Sys/BrettNummern001", list);
        for (const Board& board : {on_bare, on_partition})
          WriteFile(dir / ("QX_Brt/" + BoardFileName(board.number)),
                    BoardFile::Board(board.area, board.number).bytes());
      }

      RunResult run = RunWithTable(dir, table, {"-*", "1"});
      EXPECT_EQ(run.exit_code, 0);
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(AfterBanner(run.out), expected);
    }
  }
}

}  // namespace
}  // namespace brix_test
